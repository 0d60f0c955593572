// mfileObj: files mapped into memory.
#include <acqipc/mfileObj.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acqipcInternal.h"

namespace {

uint64_t pageSize() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

// For example, n = 5000 with a page of 4096 gives 8192, and n = 0 gives 0.
uint64_t roundUp(uint64_t n, uint64_t page) { return (n + page - 1) / page * page; }

// The process's file-size limit (unlimited: the largest size).
uint64_t fileSizeLimit() {
  rlimit rl;
  // A failed getrlimit is treated like no limit.
  if (getrlimit(RLIMIT_FSIZE, &rl) == -1 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return rl.rlim_cur;
}

// When the real user is the superuser, runs with effective user 0 for its
// lifetime and restores the previous effective user.
class RootEffective {
 public:
  RootEffective() {
    if (getuid() == 0) {
      saved_ = geteuid();
      // saved_ holds the effective user from before the switch, and active_ records whether
      // seteuid(0) succeeded.
      active_ = seteuid(0) == 0;
    }
  }
  ~RootEffective() {
    // An effective user that was already 0 needs no restore.
    if (active_ && saved_ != 0) {
      if (seteuid(saved_) != 0) perror("mfileObj: seteuid");
    }
  }
  RootEffective(const RootEffective &) = delete;
  RootEffective &operator=(const RootEffective &) = delete;

 private:
  uid_t saved_ = 0;
  bool active_ = false;
};

bool writable(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

}  // namespace

extern "C" {

MFILE_ID mOpen(const char *path, unsigned size, int flags) {
  if (path == nullptr) return nullptr;
  const uint64_t limit = fileSizeLimit();
  const uint64_t page = pageSize();
  if (size > limit) {
    fprintf(stderr, "mOpen: %ud is beyond maximum OS System File size: %lud\n", size,
            static_cast<unsigned long>(limit));
    return nullptr;
  }
  RootEffective root;
  // With a mask of 0, a created file gets mode 0666 exactly; the previous mask is restored right
  // after.
  mode_t oldMask = umask(0);
  int fd = open(path, flags | O_CLOEXEC, 0666);
  umask(oldMask);
  if (fd == -1) {
    fprintf(stderr, "mOpen: open of %s failed (%s)\n", path, strerror(errno));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) == -1) {
    fprintf(stderr, "mOpen: stat of %s failed (%s)\n", path, strerror(errno));
    close(fd);
    return nullptr;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  // Every length of the object is a 32-bit field.
  const uint64_t maxLen = UINT32_MAX / page * page;
  if (fileSize > maxLen) {
    fprintf(stderr, "mOpen: %s is too large to map (%llu bytes)\n", path,
            static_cast<unsigned long long>(fileSize));
    close(fd);
    return nullptr;
  }
  auto *o = static_cast<acqipc_mfile *>(calloc(1, sizeof(acqipc_mfile)));
  char *pathCopy = strdup(path);
  if (o == nullptr || pathCopy == nullptr) {
    fprintf(stderr, "mOpen: malloc of Object struct failed\n");
    free(o);
    free(pathCopy);
    close(fd);
    return nullptr;
  }
  o->byteLen = static_cast<uint32_t>(fileSize);
  o->openFlags = flags;
  o->filePath = pathCopy;
  // Releases everything taken so far on a failure after the object exists: the descriptor, the
  // path copy and the object.
  auto fail = [&]() -> MFILE_ID {
    close(fd);
    free(o->filePath);
    free(o);
    return nullptr;
  };

  int prot;
  if (writable(flags)) {
    uint64_t want = size;
    if (want == 0) {
      // As large as the file-size limit allows.
      if (limit < fileSize + page) {
        fprintf(stderr, "mOpen: %ud is beyond maximum OS System File size: %lud\n", size,
                static_cast<unsigned long>(limit));
        return fail();
      }
      // A size of 0 asks for the file-size limit less the file's size and one page. With no limit,
      // this is capped at maxLen.
      want = limit - fileSize - page;
      if (want > maxLen) want = maxLen;
    }
    // For example, a size of 100 with 4096-byte pages maps 4096 bytes.
    const uint64_t mapLen = roundUp(want, page);
    if (mapLen == 0 || mapLen > maxLen) {
      fprintf(stderr, "mOpen: sizing failed for %s (%s)\n", path, strerror(EFBIG));
      return fail();
    }
    // The file is resized to mapLen when the requested size is not a page multiple or the file is
    // shorter than mapLen. A page-multiple request smaller than a longer file leaves the file as
    // it is.
    if (want % page != 0 || fileSize < mapLen) {
      if (ftruncate(fd, static_cast<off_t>(mapLen)) == -1) {
        fprintf(stderr, "mOpen: sizing failed for %s (%s)\n", path, strerror(errno));
        return fail();
      }
    }
    o->mapLen = static_cast<uint32_t>(mapLen);
    // A writable file's new size starts at 0, so mClose leaves the file at the mapped length
    // unless mfileSetNewSize set one.
    o->newByteLen = 0;
    prot = PROT_READ | PROT_WRITE;
  } else {
    // An empty read-only file gives a mapLen of 0, which is reported below as EINVAL.
    o->mapLen = static_cast<uint32_t>(roundUp(fileSize, page));
    o->newByteLen = static_cast<uint32_t>(fileSize);
    prot = PROT_READ;
  }
  void *addr = o->mapLen == 0 ? MAP_FAILED : mmap(nullptr, o->mapLen, prot, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) {
    fprintf(stderr, "mOpen: mmap of %s failed (%s)\n", path,
            strerror(o->mapLen == 0 ? EINVAL : errno));
    return fail();
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  o->mapStrtAddr = static_cast<char *>(addr);
  o->offsetAddr = o->mapStrtAddr;
  return o;
}

int mClose(MFILE_ID o) {
  if (o == nullptr || o->filePath == nullptr) return -1;
  int rc = 0;
  RootEffective root;
  if (o->mapStrtAddr != nullptr) munmap(o->mapStrtAddr, o->mapLen);
  // A new size of 0 leaves the file as mapped.
  if (writable(o->openFlags) && o->newByteLen != 0 && o->mapLen != o->newByteLen) {
    // O_CREAT and O_TRUNC are dropped, so the reopen neither creates nor empties the file before
    // it is resized.
    int fd = open(o->filePath, (o->openFlags & ~(O_CREAT | O_TRUNC)) | O_CLOEXEC);
    if (fd == -1) {
      fprintf(stderr, "mClose: failed for %s (%s)\n", o->filePath, strerror(errno));
      rc = -1;
    } else {
      if (ftruncate(fd, static_cast<off_t>(o->newByteLen)) == -1) {
        fprintf(stderr, "mClose: sizing failed for %s (%s)\n", o->filePath, strerror(errno));
        rc = -1;
      }
      close(fd);
    }
  }
  free(o->pExtra);
  free(o->filePath);
  free(o);
  return rc;
}

int mAdvise(MFILE_ID o, int advice) {
  if (o == nullptr) return -1;
  return madvise(o->mapStrtAddr, o->mapLen, advice);
}

void mShow(MFILE_ID o) {
  if (o == nullptr) return;
  const long page = static_cast<long>(pageSize());
  fprintf(stderr, "File Mapped: %s\n", o->filePath);
  fprintf(stderr, "File Size on Open: %d\n", static_cast<int>(o->byteLen));
  fprintf(stderr, "Mapped Address and Size: 0x%lx, 0x%lx (%ld)\n",
          reinterpret_cast<unsigned long>(o->mapStrtAddr), static_cast<unsigned long>(o->mapLen),
          static_cast<long>(o->mapLen));
  fprintf(stderr, "Present Location with file: 0x%lx, Page: %ld\n",
          reinterpret_cast<unsigned long>(o->offsetAddr),
          static_cast<long>(o->offsetAddr - o->mapStrtAddr) / page);
  fprintf(stderr, "New File Size: %d\n", static_cast<int>(o->newByteLen));
}

void *mfileAddr(MFILE_ID o) { return o != nullptr ? o->mapStrtAddr : nullptr; }
unsigned mfileMapLen(MFILE_ID o) { return o != nullptr ? o->mapLen : 0; }
unsigned mfileOpenSize(MFILE_ID o) { return o != nullptr ? o->byteLen : 0; }
void mfileSetNewSize(MFILE_ID o, unsigned size) {
  if (o != nullptr) o->newByteLen = size;
}

}  // extern "C"
