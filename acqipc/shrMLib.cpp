// shrMLib: shared-memory regions, a mapped file guarded by a semaphore.
#include <acqipc/shrMLib.h>

#include <fcntl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <acqipc/semLib.h>

#include "acqipcInternal.h"

namespace {
constexpr int kKeyReadOnly = 24484;   // read-only region, no semaphore
constexpr int kKeyNoSem = 24485;      // writable region, no semaphore
constexpr long kSemKeyOffset = 342500000;
}  // namespace

extern "C" {

SHR_MEM_ID shrmCreate(const char *path, int key, unsigned size) {
  const int flags = key == kKeyReadOnly ? O_RDONLY : O_RDWR | O_CREAT;
  MFILE_ID mf = mOpen(path, size, flags);
  if (mf == nullptr) {
    fprintf(stderr, "shrmCreate: mOpen failed\n");
    return nullptr;
  }
  if (key == kKeyReadOnly && mf->byteLen < size) {
    // Reading past the mapped file would fault: refuse a short file.
    fprintf(stderr, "shrmCreate: %s holds %u bytes, %u expected\n", path, mf->byteLen, size);
    mClose(mf);
    return nullptr;
  }
  // The file is cut back to exactly size bytes when it is closed.
  mf->newByteLen = size;
  auto *o = static_cast<acqipc_shrmem *>(calloc(1, sizeof(acqipc_shrmem)));
  if (o == nullptr) {
    fprintf(stderr, "shrmCreate: SHR_MEM_OBJ malloc error\n");
    mClose(mf);
    return nullptr;
  }
  o->shrMemStrtAddr = mf->mapStrtAddr;
  o->filePath = mf->filePath;
  o->pMapFile = mf;
  o->semId = -1;
  if (key != kKeyReadOnly && key != kKeyNoSem) {
    const long semKey = key + kSemKeyOffset;
    o->semId = semKey <= INT_MAX ? semOpen(static_cast<int>(semKey), 1) : -1;
    if (o->semId == -1) {
      fprintf(stderr, "shrmCreate: semOpen failed\n");
      mClose(mf);
      free(o);
      return nullptr;
    }
  }
  return o;
}

void shrmRelease(SHR_MEM_ID o) {
  if (o == nullptr) return;
  if (o->semId >= 0) {
    mClose(o->pMapFile);
    semClose(o->semId);
  } else {
    // Read-only for the close, so that the file keeps its mapped length.
    o->pMapFile->openFlags = O_RDONLY;
    mClose(o->pMapFile);
  }
  free(o);
}

void *shrmAddr(SHR_MEM_ID o) { return o != nullptr ? o->shrMemStrtAddr : nullptr; }

int shrmTake(SHR_MEM_ID o) {
  if (o == nullptr) return -1;
  return o->semId >= 0 ? semTake(o->semId) : 0;
}

int shrmGive(SHR_MEM_ID o) {
  if (o == nullptr) return -1;
  return o->semId >= 0 ? semGive(o->semId) : 0;
}

void shrmShow(SHR_MEM_ID o) {
  if (o != nullptr) mShow(o->pMapFile);
}

}  // extern "C"
