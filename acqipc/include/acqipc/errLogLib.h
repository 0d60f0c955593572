/* errLogLib: error and diagnostic logging of the acqipc library.
 *
 * A message goes to a terminal device ("/dev/tty", else "/dev/console") or,
 * at level 1 or when no device can be opened, to the system log (passed as
 * data, never as a format). Every message is cut at its buffer's size: 254
 * characters for error and diagnostic messages, 123 for logprintf.
 * The message buffers are per-process module state, not thread-safe. */
#ifndef ACQIPC_ERRLOGLIB_H
#define ACQIPC_ERRLOGLIB_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

/* Verbosity for the whole library (default 0). */
ACQIPC_API extern int DebugLevel;
/* The level the library's own modules pass to the errLog calls (default 2:
 * prefer the terminal device). */
ACQIPC_API extern int ErrLogOp;

/* For daemons: closes descriptors 0 to 19 (standard input, output and error
 * among them), opens the system log under name with the given facility and
 * chooses the output device. Keeps the first 9 characters of name as the
 * program name used by logprintf. Returns name. */
ACQIPC_API char *logSysInit(const char *name, int facility);
/* Closes the system log. */
ACQIPC_API void logSysClose(void);

/* Appends the formatted text (at most 123 characters, no newline added) to
 * "/zelt/tmp/<program name>.log"; a file that cannot be opened loses the
 * line silently. */
ACQIPC_API void logprintf(const char *fmt, ...) ACQIPC_PRINTF(1, 2);
/* pos (may be null) followed by the formatted text, to the chosen output
 * device, else to the system log at priority error. */
ACQIPC_API void diagPrint(const char *pos, const char *fmt, ...) ACQIPC_PRINTF(2, 3);

/* pos (may be null) followed by the formatted text; level 1 sends it to the
 * system log, any other level to the terminal device when one can be opened.
 * Returns level. The Sys variants append " " and sysErrStr() for the errno
 * the call was entered with. The Quit variants then exit with status 1,
 * errLogSysDump aborts (core dump). errno is left as it was on entry. */
ACQIPC_API int errLogRet(int level, const char *pos, const char *fmt, ...) ACQIPC_PRINTF(3, 4);
ACQIPC_API int errLogSysRet(int level, const char *pos, const char *fmt, ...) ACQIPC_PRINTF(3, 4);
ACQIPC_API void errLogQuit(int level, const char *pos, const char *fmt, ...)
    ACQIPC_PRINTF(3, 4) ACQIPC_NORETURN;
ACQIPC_API void errLogSysQuit(int level, const char *pos, const char *fmt, ...)
    ACQIPC_PRINTF(3, 4) ACQIPC_NORETURN;
ACQIPC_API void errLogSysDump(int level, const char *pos, const char *fmt, ...)
    ACQIPC_PRINTF(3, 4) ACQIPC_NORETURN;

/* Appends " " and sysErrStr() to the last error message. Returns 0. */
ACQIPC_API int errPrtMsg(void);
/* Text for the current errno: "" for 0, "(message)" for a known error,
 * "(errno = N)" otherwise. Points to a static buffer. */
ACQIPC_API char *sysErrStr(void);
/* "'file' line: N, " in a static buffer of 80 bytes, for the pos argument
 * of the calls above. */
ACQIPC_API char *fileNline(const char *file, int line);

ACQIPC_END_DECLS

#endif
