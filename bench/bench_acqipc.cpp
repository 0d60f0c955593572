// libacqipc: the cost of a semaphore take/give pair against a bare semop
// pair on the same set (the difference is the signal-mask calls that block
// every signal inside each call), and hashPut/hashGet of 100,000 string keys
// in a table of 200,003 slots with the default hash, against
// std::unordered_map on the same keys.
//
// usage: bench_acqipc [PAIRS] [RUNS]   (default 200000 pairs, 7 runs; medians)
// Best run in a private IPC namespace (tests/acqipc/run_private_ns.sh
// build/bench/bench_acqipc); elsewhere it removes its set and its record.
#include <acqipc/hhashLib.h>
#include <acqipc/semLib.h>

#include <fcntl.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Seconds on the steady clock as a double; only the difference between two calls means anything,
// so every timing below subtracts two of them.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sorts a copy, so the caller's vector keeps its order, and takes the element at size / 2: with 7
// runs that is index 3, the true median, and with an even count it is the upper of the two middle
// values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Takes this run's record out of the machine's record file again.
void dropRecord(int id, bool hadFile) {
  // The record file holds fixed 50-byte records, each starting with a process id and a semaphore
  // set id in decimal.
  const char *path = "/tmp/IPC_V_SEM_DBM";
  FILE *f = fopen(path, "r+");
  if (f == nullptr) return;
  std::string all, kept;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  // Only whole 50-byte records are examined; the one whose pid is this process and whose set id is
  // id is skipped, and every other record is copied into kept unchanged.
  for (size_t at = 0; at + 50 <= all.size(); at += 50) {
    long pid = 0, sid = -1;
    if (sscanf(all.c_str() + at, "%ld %ld", &pid, &sid) == 2 && pid == getpid() && sid == id)
      continue;
    kept.append(all, at, 50);
  }
  fclose(f);
  // The file is removed only when nothing is left and it did not exist before this run; otherwise
  // it is rewritten only when a record was actually dropped, so an unchanged file is not touched.
  if (kept.empty() && !hadFile) {
    unlink(path);
  } else if (kept.size() != all.size()) {
    f = fopen(path, "w");
    if (f != nullptr) {
      fwrite(kept.data(), 1, kept.size(), f);
      fclose(f);
    }
  }
}

// A caller's own hash (FNV-1a), to show the table apart from the default hash.
unsigned long fnv1a(const char *key, unsigned long size) {
  // The 64-bit FNV-1a offset basis and prime; the final modulo turns the hash into a slot index, 0
  // to 200002 for the 200,003-slot table.
  unsigned long h = 14695981039346656037ul;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; p++)
    h = (h ^ *p) * 1099511628211ul;
  return h % size;
}

}  // namespace

int main(int argc, char **argv) {
  // A non-numeric argument parses as 0 and is then rejected by the check below, like a negative
  // one.
  const long pairs = argc > 1 ? atol(argv[1]) : 200000;
  const int runs = argc > 2 ? atoi(argv[2]) : 7;
  if (pairs <= 0 || runs <= 0) {
    fprintf(stderr, "usage: bench_acqipc [PAIRS] [RUNS]\n");
    return 2;
  }

  // Semaphores.
  const bool hadFile = access("/tmp/IPC_V_SEM_DBM", F_OK) == 0;
  // The low 20 bits of the pid go into the low bits of a fixed high part, so the key depends on
  // this process's id.
  const int key = 0x7B000000 | (getpid() & 0xFFFFF);
  int id = semOpen(key, 1);
  if (id < 0) {
    fprintf(stderr, "bench_acqipc: semOpen failed\n");
    return 1;
  }
  std::vector<double> lib, bare;
  for (int r = 0; r < runs; r++) {
    double t0 = now();
    for (long i = 0; i < pairs; i++) {
      semTake(id);
      semGive(id);
    }
    double t1 = now();
    // The same set and semaphore 0, with SEM_UNDO, so the only difference from the loop above is
    // the library's own work around semop.
    sembuf take = {0, -1, SEM_UNDO}, give = {0, 1, SEM_UNDO};
    for (long i = 0; i < pairs; i++) {
      semop(id, &take, 1);
      semop(id, &give, 1);
    }
    double t2 = now();
    // Nanoseconds per pair, e.g. 0.04 s over 200,000 pairs gives 200 ns.
    lib.push_back((t1 - t0) / pairs * 1e9);
    bare.push_back((t2 - t1) / pairs * 1e9);
  }
  // The set is closed first and this run's record dropped afterwards; hadFile was taken before
  // semOpen could create the record file.
  semClose(id);
  dropRecord(id, hadFile);
  printf("semaphores: %ld take+give pairs, median of %d runs\n", pairs, runs);
  printf("  semTake+semGive     %8.1f ns/pair\n", median(lib));
  printf("  bare semop pair     %8.1f ns/pair\n", median(bare));
  // A ratio above 1 means semTake+semGive costs more than the bare pair.
  printf("  ratio               %8.2f (the signal-mask calls around each call)\n",
         median(lib) / median(bare));

  // Hash table.
  const int nkeys = 100000, slots = 200003;
  std::vector<std::string> keys;
  keys.reserve(nkeys);
  // Keys "param_0" to "param_99999"; the value stored for each key is its index.
  for (int i = 0; i < nkeys; i++) keys.push_back("param_" + std::to_string(i));
  std::vector<double> put, get, refPut, refGet, fnvPut, fnvGet;
  long collisions = 0;
  for (int r = 0; r < runs; r++) {
    // A null hash argument selects the default hash; a new table each run makes every hashPut an
    // insertion into an empty table.
    HASH_ID t = hashCreate(slots, nullptr, nullptr, "bench");
    double t0 = now();
    for (int i = 0; i < nkeys; i++) hashPut(t, keys[static_cast<size_t>(i)].c_str(), i);
    double t1 = now();
    long sum = 0;
    for (int i = 0; i < nkeys; i++) sum += hashGet(t, keys[static_cast<size_t>(i)].c_str());
    double t2 = now();
    // The values 0..99,999 sum to 99,999 × 100,000 / 2 = 4,999,950,000, so any missing or wrong
    // lookup changes the sum.
    if (sum != static_cast<long>(nkeys) * (nkeys - 1) / 2) {
      fprintf(stderr, "bench_acqipc: hash table lost keys\n");
      return 1;
    }
    if (r == 0) {
      // hashShow writes to stdout, so stdout is pointed at a memory stream for the call; flushing
      // first keeps earlier buffered output out of the captured text, and text and len are valid
      // only after the fclose.
      fflush(stdout);
      FILE *saved = stdout;
      char *text = nullptr;
      size_t len = 0;
      stdout = open_memstream(&text, &len);
      hashShow(t, 0);
      fclose(stdout);
      stdout = saved;
      const char *at = text != nullptr ? strstr(text, "Collisions: ") : nullptr;
      // 12 is the length of "Collisions: ", so atol reads the number right after the label; -1
      // marks a report without that label.
      collisions = at != nullptr ? atol(at + 12) : -1;
      free(text);
    }
    hashDelete(t);
    t = hashCreate(slots, fnv1a, nullptr, "bench fnv");
    double f0 = now();
    for (int i = 0; i < nkeys; i++) hashPut(t, keys[static_cast<size_t>(i)].c_str(), i);
    double f1 = now();
    long fsum = 0;
    for (int i = 0; i < nkeys; i++) fsum += hashGet(t, keys[static_cast<size_t>(i)].c_str());
    double f2 = now();
    hashDelete(t);
    // A sum differing from the default-hash run ends the program with status 1 and no message, as
    // at the map check below.
    if (fsum != sum) return 1;
    // Operations per second, e.g. 100,000 keys in 0.02 s gives 5,000,000, printed as 5.00 M ops/s.
    fnvPut.push_back(nkeys / (f1 - f0));
    fnvGet.push_back(nkeys / (f2 - f1));
    std::unordered_map<std::string, long> ref;
    // Reserving room for as many elements as the table has slots means the map does not rehash
    // during the timed inserts.
    ref.reserve(slots);
    double t3 = now();
    for (int i = 0; i < nkeys; i++) ref.emplace(keys[static_cast<size_t>(i)], i);
    double t4 = now();
    long sum2 = 0;
    for (int i = 0; i < nkeys; i++) sum2 += ref.find(keys[static_cast<size_t>(i)])->second;
    double t5 = now();
    if (sum2 != sum) return 1;
    put.push_back(nkeys / (t1 - t0));
    get.push_back(nkeys / (t2 - t1));
    refPut.push_back(nkeys / (t4 - t3));
    refGet.push_back(nkeys / (t5 - t4));
  }
  printf("hash table: %d string keys in %d slots, median of %d runs\n", nkeys, slots, runs);
  printf("  hashPut             %8.2f M ops/s   (std::unordered_map %8.2f M ops/s, ratio %.2f)\n",
         median(put) / 1e6, median(refPut) / 1e6, median(put) / median(refPut));
  printf("  hashGet             %8.2f M ops/s   (std::unordered_map %8.2f M ops/s, ratio %.2f)\n",
         median(get) / 1e6, median(refGet) / 1e6, median(get) / median(refGet));
  printf("  with a caller's FNV-1a hash: hashPut %.2f M ops/s, hashGet %.2f M ops/s\n",
         median(fnvPut) / 1e6, median(fnvGet) / 1e6);
  // Collisions come from the first run only, divided by the 100,000 keys.
  printf("  probe collisions    %ld (%.1f per key, default hash)\n", collisions,
         static_cast<double>(collisions) / nkeys);
  return 0;
}
