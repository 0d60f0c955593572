/* A caller written in C: compiles against the public headers alone, links
 * libacqipc.so and uses every family once. Exits 0 when every check holds,
 * else prints the failed checks and exits 1. Uses the semaphore key given as
 * its first argument (default 0x7a13c001) and files under the directory
 * given as its second argument (default /tmp). */
#include <acqipc/convertapbout.h>
#include <acqipc/errLogLib.h>
#include <acqipc/fdmask.h>
#include <acqipc/hhashLib.h>
#include <acqipc/listObj.h>
#include <acqipc/mfileObj.h>
#include <acqipc/semLib.h>
#include <acqipc/shrMLib.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

/* Counts failed checks; the exit status depends on it alone. */
static int failures = 0;

/* Reports the source line and the text of the condition and carries on, so every later check still
   runs. */
#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "c_api_test:%d: failed: %s\n", __LINE__, #cond); \
      failures++;                                                    \
    }                                                                \
  } while (0)

/* Comparator for searchItem and deleteItem: 0 means the item matches the key. */
static int cmp_long(long item, long key) { return item == key ? 0 : 1; }

/* Outside a private namespace the record file is the machine's: take out
 * the records of the set this program made. */
static int had_record_file = 1;
/* Treats the record file as 50-byte slots, each beginning with a pid and a set id, and drops the
   slots of this process for set id. The file is rewritten only when one read took it whole with
   room to spare and a slot was dropped; an emptied file is removed only if it was absent when main
   began. */
static void drop_own_records(int id) {
  const char *ns = getenv("ACQIPC_PRIVATE_NS");
  if (ns != NULL && strcmp(ns, "1") == 0) return;
  int fd = open("/tmp/IPC_V_SEM_DBM", O_RDWR);
  if (fd < 0) return;
  /* Static so the 204800-byte buffer is not on the stack. */
  static char all[50 * 4096];
  ssize_t n = read(fd, all, sizeof all);
  if (n > 0 && n < (ssize_t)sizeof all) {
    size_t kept = 0;
    for (size_t at = 0; at + 50 <= (size_t)n; at += 50) {
      long pid = 0, sid = -1;
      if (sscanf(all + at, "%ld %ld", &pid, &sid) == 2 && sid == id && pid == (long)getpid())
        continue;
      memmove(all + kept, all + at, 50);
      kept += 50;
    }
    if (kept != (size_t)n && ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0)
      CHECK(write(fd, all, kept) == (ssize_t)kept);
    if (kept == 0 && !had_record_file) unlink("/tmp/IPC_V_SEM_DBM");
  }
  close(fd);
}

int main(int argc, char **argv) {
  int key = argc > 1 ? (int)strtol(argv[1], NULL, 0) : 0x7a13c001;
  const char *dir = argc > 2 ? argv[2] : "/tmp";
  char path[512];
  /* Sampled before any semaphore call can create the file. */
  had_record_file = access("/tmp/IPC_V_SEM_DBM", F_OK) == 0;

  /* logging */
  CHECK(DebugLevel == 0);
  CHECK(ErrLogOp == 2);
  CHECK(strcmp(fileNline("x.c", 12), "'x.c' line: 12, ") == 0);
  errno = 0;
  /* With errno 0 no text is expected; with ENOENT the system message in parentheses. */
  CHECK(strcmp(sysErrStr(), "") == 0);
  errno = ENOENT;
  CHECK(strcmp(sysErrStr(), "(No such file or directory)") == 0);
  CHECK(errPrtMsg() == 0);

  /* semaphores */
  CHECK(semCreate(0, 1) == -1);
  int id = semOpen(key, 1);
  CHECK(id >= 0);
  /* Take, give and close each return the set id on success. */
  CHECK(semTake(id) == id);
  CHECK(semGive(id) == id);
  CHECK(semClose(id) == id);
  drop_own_records(id);
  /* semClean is only called when ACQIPC_PRIVATE_NS is set to any value. */
  if (getenv("ACQIPC_PRIVATE_NS") != NULL) CHECK(semClean(7) == 7);

  /* mapped files */
  snprintf(path, sizeof path, "%s/c_api_test.map", dir);
  unlink(path);
  MFILE_ID m = mOpen(path, 100, O_RDWR | O_CREAT);
  CHECK(m != NULL);
  if (m != NULL) {
    /* The mapping is at least the requested 100 bytes, rounded up to whole pages. */
    CHECK(mfileMapLen(m) >= 100 && mfileMapLen(m) % (unsigned)sysconf(_SC_PAGESIZE) == 0);
    /* Seven bytes carry the terminating zero, so the shared-memory check below can compare it as a
       string. */
    memcpy(mfileAddr(m), "mapped", 7);
    CHECK(mAdvise(m, 0) == 0);
    /* Setting the size before closing is what the stat check expects to leave the file at exactly
       100 bytes. */
    mfileSetNewSize(m, 100);
    CHECK(mClose(m) == 0);
    struct stat st;
    CHECK(stat(path, &st) == 0 && st.st_size == 100);
  }
  CHECK(mClose(NULL) == -1);

  /* shared memory */
  SHR_MEM_ID r = shrmCreate(path, key & 0xffff, 100);
  CHECK(r != NULL);
  if (r != NULL) {
    CHECK(shrmTake(r) >= 0);
    CHECK(strcmp((const char *)shrmAddr(r), "mapped") == 0);
    CHECK(shrmGive(r) >= 0);
    /* The set id is looked up before release so that its records can be dropped afterwards. */
    int sid = semget((key & 0xffff) + 342500000, 3, 0);
    shrmRelease(r);
    drop_own_records(sid);
  }
  unlink(path);

  /* hash table */
  HASH_ID t = hashCreate(11, NULL, NULL, NULL);
  CHECK(t != NULL);
  CHECK(hashPut(t, "alpha", 1) == 0);
  CHECK(hashPut(t, "beta", 2) == 0);
  CHECK(hashGet(t, "beta") == 2);
  CHECK(hashRemove(t, "alpha") == 0);
  CHECK(hashGet(t, "alpha") == -1);
  hashDelete(t);

  /* lists */
  LIST_ID l = appendItem(NULL, 10);
  l = appendItem(l, 20);
  CHECK(getItem(l, 1) == 20);
  /* Index 2 is past the two items, so 0 comes back with errno set to ENOENT. */
  CHECK(getItem(l, 2) == 0 && errno == ENOENT);
  CHECK(searchItem(l, 20, cmp_long) == 1);
  l = deleteItem(l, 10, cmp_long, NULL);
  /* After 10 is deleted, 20 moves to index 0. */
  CHECK(getItem(l, 0) == 20);
  CHECK(destroyList(l, NULL) == 0);

  /* descriptor masks */
  uint32_t mask[32] = {0};
  CHECK(is_fdmask_clear(mask) == 131071);
  mask[1] = 1u << 3;
  /* Bit 3 of word 1 is descriptor 35, and the expected result is one past it. */
  CHECK(find_maxfd(mask) == 36);

  /* bus codes */
  unsigned short in[] = {0xA123, 0xB011, 0xB022, 0xB033};
  unsigned short out[13];
  /* Four input codes are expected to produce five output words, checked one by one below. */
  CHECK(gen_apbcout(out, in, 4) == 5);
  CHECK(out[0] == 32 && out[1] == 3 && out[2] == 0x1123 && out[3] == 0x1122 && out[4] == 0x3300);

  if (failures == 0) printf("c_api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
