// errLogLib: error and diagnostic logging.
#include <acqipc/errLogLib.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acqipcInternal.h"

int DebugLevel = 0;
// The level the queue functions pass to every error call; any level other than 1 tries the output
// device before syslog.
int ErrLogOp = 2;

namespace {

// Holds the last error message; with 255 bytes, text past 254 characters is cut, and errPrtMsg
// appends to it in place.
char ErrMsgStr[255];
char DiagMsgStr[255];
// fileNline writes here and returns this buffer, so each call overwrites the text of the previous
// one.
char infoStr[80];
char outputDeviceStr[32];
// logSysInit copies the name cut to 9 characters; logprintf builds "<logDir>/<programName>.log"
// from it.
char programName[10];
char sysErrBuf[160];
// openlog keeps the pointer it is given, so the identity lives here.
char logIdent[64];
char logDir[256] = "/zelt/tmp";

// pos (if any) followed by the formatted text, cut at size - 1 characters.
__attribute__((format(printf, 4, 0))) void buildMessage(char *buf, size_t size, const char *pos, const char *fmt, va_list ap) {
  size_t used = 0;
  buf[0] = '\0';
  // A pos of 300 characters into a 255-byte buffer copies 254, leaves used == size - 1, and the
  // format is then never run.
  if (pos != nullptr) {
    used = strnlen(pos, size - 1);
    memcpy(buf, pos, used);
    buf[used] = '\0';
  }
  if (fmt != nullptr && used < size - 1)
    vsnprintf(buf + used, size - used, fmt, ap);
}

void appendText(char *buf, size_t size, const char *text) {
  // When buf is already full, used is size - 1 and n becomes 0, so nothing is appended.
  size_t used = strnlen(buf, size - 1);
  size_t n = strnlen(text, size - 1 - used);
  memcpy(buf + used, text, n);
  buf[used + n] = '\0';
}

// Chooses the output device afresh: "/dev/tty", else "/dev/console", else none.
void initOutputDevice() {
  static const char *const devices[] = {"/dev/tty", "/dev/console"};
  // Cleared first, so when neither device opens, writeDevice finds an empty name and returns
  // false.
  outputDeviceStr[0] = '\0';
  for (const char *dev : devices) {
    // Opened only to test that it can be opened; O_NOCTTY keeps the probe from making the terminal
    // the controlling one.
    int fd = open(dev, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      snprintf(outputDeviceStr, sizeof outputDeviceStr, "%s", dev);
      return;
    }
  }
}

// Writes text unchanged to the device; false when it cannot be opened.
bool writeDevice(const char *text) {
  if (outputDeviceStr[0] == '\0') return false;
  FILE *f = fopen(outputDeviceStr, "a+e");
  if (f == nullptr) return false;
  fputs(text, f);
  fclose(f);
  return true;
}

void route(int level, const char *text) {
  initOutputDevice();
  // Level 1 always goes to syslog; other levels reach syslog only when the device cannot be
  // opened.
  if (level != 1 && writeDevice(text)) return;
  syslog(LOG_ERR, "%s", text);
}

}  // namespace

namespace acqipc {
void setLogDir(const char *dir) { snprintf(logDir, sizeof logDir, "%s", dir); }
const char *lastErrMsg() { return ErrMsgStr; }
const char *lastDiagMsg() { return DiagMsgStr; }
const char *outputDevice() { return outputDeviceStr; }
}  // namespace acqipc

namespace {
// The error calls' common part: the message into ErrMsgStr, the system's
// error text after it when withSys, then to where level sends it; errno is
// left as the caller had it.
__attribute__((format(printf, 4, 0))) void logError(int level, bool withSys, const char *pos, const char *fmt, va_list ap) {
  // vsnprintf may change errno, so it is put back before errPrtMsg reads it through sysErrStr, and
  // again after routing.
  int saved = errno;
  buildMessage(ErrMsgStr, sizeof ErrMsgStr, pos, fmt, ap);
  errno = saved;
  if (withSys) errPrtMsg();
  route(level, ErrMsgStr);
  errno = saved;
}
}  // namespace

extern "C" {

char *logSysInit(const char *name, int facility) {
  // Descriptors 0 to 19 are closed first, standard input, output and error included.
  for (int fd = 0; fd < 20; fd++) close(fd);
  const char *n = name != nullptr ? name : "";
  snprintf(logIdent, sizeof logIdent, "%s", n);
  int options = LOG_PID | LOG_CONS;
#ifdef LOG_NOWAIT
  options |= LOG_NOWAIT;
#endif
  openlog(logIdent, options, facility);
  initOutputDevice();
  snprintf(programName, sizeof programName, "%s", n);
  // A null name gives an empty identity and program name, but the original pointer, null included,
  // is returned.
  return const_cast<char *>(name);
}

void logSysClose(void) { closelog(); }

void logprintf(const char *fmt, ...) {
  int saved = errno;
  // Formatted output longer than 123 characters is cut.
  char line[124];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Room for both names plus the "/" and ".log" and the terminator: 6 bytes of the 8 spare.
  char path[sizeof logDir + sizeof programName + 8];
  snprintf(path, sizeof path, "%s/%s.log", logDir, programName);
  FILE *f = fopen(path, "a+e");
  if (f != nullptr) {
    fputs(line, f);
    fclose(f);
  }
  errno = saved;
}

void diagPrint(const char *pos, const char *fmt, ...) {
  int saved = errno;
  va_list ap;
  va_start(ap, fmt);
  buildMessage(DiagMsgStr, sizeof DiagMsgStr, pos, fmt, ap);
  va_end(ap);
  // Uses the device chosen by the last initOutputDevice call without probing again; with none
  // chosen it goes to syslog.
  if (!writeDevice(DiagMsgStr)) syslog(LOG_ERR, "%s", DiagMsgStr);
  errno = saved;
}

int errLogRet(int level, const char *pos, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logError(level, false, pos, fmt, ap);
  va_end(ap);
  // Returns the level unchanged, so errLogRet(2, ...) yields 2 for the caller to return.
  return level;
}

int errLogSysRet(int level, const char *pos, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logError(level, true, pos, fmt, ap);
  va_end(ap);
  return level;
}

void errLogQuit(int level, const char *pos, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logError(level, false, pos, fmt, ap);
  va_end(ap);
  exit(1);
}

void errLogSysQuit(int level, const char *pos, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logError(level, true, pos, fmt, ap);
  va_end(ap);
  exit(1);
}

void errLogSysDump(int level, const char *pos, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logError(level, true, pos, fmt, ap);
  va_end(ap);
  abort();
}

int errPrtMsg(void) {
  // With errno 0 the text is empty, leaving only the added space.
  const char *text = sysErrStr();
  appendText(ErrMsgStr, sizeof ErrMsgStr, " ");
  appendText(ErrMsgStr, sizeof ErrMsgStr, text);
  return 0;
}

char *sysErrStr(void) {
  int e = errno;
  if (e == 0) {
    sysErrBuf[0] = '\0';
  } else if (const char *desc = strerrordesc_np(e); desc != nullptr) {
    // For example, errno 2 gives "(No such file or directory)"; numbers the C library has no
    // description for give "(errno = N)".
    snprintf(sysErrBuf, sizeof sysErrBuf, "(%s)", desc);
  } else {
    snprintf(sysErrBuf, sizeof sysErrBuf, "(errno = %d)", e);
  }
  return sysErrBuf;
}

char *fileNline(const char *file, int line) {
  // fileNline("a.c", 12) yields "'a.c' line: 12, ", suited as the pos prefix of the error calls.
  snprintf(infoStr, sizeof infoStr, "'%s' line: %d, ", file != nullptr ? file : "", line);
  return infoStr;
}

}  // extern "C"
