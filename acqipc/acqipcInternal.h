// acqipc: the library's own records and helpers, shared by its modules and
// its tests but not installed. Nothing here is exported from libacqipc.so.
#pragma once

#include <csignal>
#include <cstdint>

#include <acqipc/mfileObj.h>
#include <acqipc/shrMLib.h>

// Mapped file. Fields in the order of the object's documented layout.
struct acqipc_mfile {
  char *mapStrtAddr;    // start of the mapping
  char *offsetAddr;     // a cursor into the mapping; the start after mOpen
  uint32_t byteLen;     // the file's size when it was opened
  uint32_t mapLen;      // length of the mapping, a page multiple
  uint32_t newByteLen;  // the length the file must have after close (0 = as mapped)
  int openFlags;        // open(2) flags; O_RDONLY (0) = read-only
  char *filePath;       // owned copy of the path
  void *pExtra;         // owned, freed on close when set
};

// Shared-memory region.
struct acqipc_shrmem {
  char *shrMemStrtAddr;  // start of the region
  char *filePath;        // the mapped file's path (not owned: the mapped file's)
  MFILE_ID pMapFile;     // owned
  int semId;             // semaphore set id, -1 when the region has none
};

namespace acqipc {

// Blocks every signal for its lifetime and restores the previous mask.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock &) = delete;
  SignalBlock &operator=(const SignalBlock &) = delete;

 private:
  sigset_t old_;
};

// Test hooks of errLogLib (hidden; reachable from the static build only).
// The directory logprintf writes into ("/zelt/tmp" unless changed).
void setLogDir(const char *dir);
// The last error and diagnostic message, and the chosen output device.
const char *lastErrMsg();
const char *lastDiagMsg();
const char *outputDevice();

}  // namespace acqipc
