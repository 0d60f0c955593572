// hhashLib: open-addressing hash table with linear probing.
#include <acqipc/hhashLib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct HashEntry {
  const char *key;  // null marks an empty slot
  long refAddr;
};

unsigned hashCount = 0;  // tables created without an identifier

}  // namespace

struct acqipc_hash_table {
  char *idStr;
  unsigned long (*pHashFunc)(const char *, unsigned long);
  int (*pCmpFunc)(const char *, const char *);
  HashEntry *pHashEntries;
  long numEntries;
  long maxEntries;
  long collisions;
};

namespace {

// The home slot of key, or -1 after the out-of-bounds message of caller.
long homeIndex(HASH_ID t, const char *key, const char *caller) {
  unsigned long index = t->pHashFunc(key, static_cast<unsigned long>(t->maxEntries));
  if (index >= static_cast<unsigned long>(t->maxEntries)) {
    fprintf(stderr, "%s: computed index out-of-bounds: %ld\n", caller, static_cast<long>(index));
    return -1;
  }
  return static_cast<long>(index);
}

// The slot holding key, or -1.
long findSlot(HASH_ID t, const char *key, const char *caller) {
  long index = homeIndex(t, key, caller);
  if (index < 0) return -1;
  for (long tries = 0; tries < t->maxEntries; tries++) {
    const HashEntry &e = t->pHashEntries[index];
    if (e.key == nullptr) return -1;
    if (t->pCmpFunc(key, e.key)) return index;
    index = (index + 1) % t->maxEntries;
  }
  return -1;
}

// True when slot `home` lies cyclically within (from, to].
bool cyclicWithin(long from, long home, long to) {
  if (from <= to) return from < home && home <= to;
  return from < home || home <= to;
}

}  // namespace

extern "C" {

unsigned long hashStrFunc(const char *key, unsigned long size) {
  const long m = static_cast<long>(size);
  long h = 1;
  for (const char *p = key; *p != '\0'; p++) {
    const long c = static_cast<signed char>(*p);
    h = ((h != 0 ? h : 1) * (c % 26 + 1)) % m;
  }
  // Characters above 127 are negative and can make h negative; an empty key
  // keeps the start value 1, which a table of one slot does not have.
  if (h < 0) h += m;
  return static_cast<unsigned long>(h % m);
}

int hashStrCmp(const char *a, const char *b) { return strcmp(a, b) == 0; }

HASH_ID hashCreate(int size, unsigned long (*hash)(const char *key, unsigned long size),
                   int (*cmp)(const char *a, const char *b), const char *id) {
  if (size <= 0) {
    fprintf(stderr, "hashCreate: invalid table size: %d\n", size);
    return nullptr;
  }
  auto *t = static_cast<acqipc_hash_table *>(calloc(1, sizeof(acqipc_hash_table)));
  if (t == nullptr) return nullptr;
  if (id != nullptr) {
    t->idStr = strdup(id);
  } else {
    char name[32];
    snprintf(name, sizeof name, "%s %u", "Hash Table", ++hashCount);
    t->idStr = strdup(name);
  }
  t->pHashEntries = static_cast<HashEntry *>(calloc(static_cast<size_t>(size), sizeof(HashEntry)));
  if (t->idStr == nullptr || t->pHashEntries == nullptr) {
    free(t->idStr);
    free(t->pHashEntries);
    free(t);
    return nullptr;
  }
  t->pHashFunc = hash != nullptr ? hash : hashStrFunc;
  t->pCmpFunc = cmp != nullptr ? cmp : hashStrCmp;
  t->maxEntries = size;
  return t;
}

void hashDelete(HASH_ID t) {
  if (t == nullptr) return;
  free(t->idStr);
  free(t->pHashEntries);
  free(t);
}

int hashPut(HASH_ID t, const char *key, long value) {
  if (t == nullptr || key == nullptr) return -1;
  long index = homeIndex(t, key, "hashPut");
  if (index < 0) return -1;
  long probes = 0;
  while (t->pHashEntries[index].key != nullptr) {
    if (++probes >= t->maxEntries) {
      fprintf(stderr, "hash: ERROR Number of identifiers exceeds hash table\n");
      return -1;
    }
    index = (index + 1) % t->maxEntries;
  }
  t->collisions += probes;
  t->pHashEntries[index].key = key;
  t->pHashEntries[index].refAddr = value;
  if (++t->numEntries > t->maxEntries)
    fprintf(stderr, "hash: ERROR Number of identifiers exceeds hash table\n");
  return 0;
}

long hashGet(HASH_ID t, const char *key) {
  if (t == nullptr || key == nullptr) return -1;
  long index = findSlot(t, key, "hashGet");
  return index < 0 ? -1 : t->pHashEntries[index].refAddr;
}

int hashRemove(HASH_ID t, const char *key) {
  if (t == nullptr || key == nullptr) return -1;
  long hole = findSlot(t, key, "hashRemove");
  if (hole < 0) return -1;
  HashEntry *slots = t->pHashEntries;
  slots[hole] = HashEntry{nullptr, 0};
  t->numEntries--;
  // Repair the probe chain: walk the rest of the cluster and move back every
  // entry whose home slot does not lie between the hole and its place, so no
  // probe from its home stops at the hole.
  long j = hole;
  for (long step = 1; step < t->maxEntries; step++) {
    j = (j + 1) % t->maxEntries;
    if (slots[j].key == nullptr) break;
    unsigned long home = t->pHashFunc(slots[j].key, static_cast<unsigned long>(t->maxEntries));
    if (home < static_cast<unsigned long>(t->maxEntries) &&
        cyclicWithin(hole, static_cast<long>(home), j))
      continue;
    slots[hole] = slots[j];
    slots[j] = HashEntry{nullptr, 0};
    hole = j;
  }
  return 0;
}

void hashShow(HASH_ID t, int level) {
  if (t == nullptr) return;
  printf("Hash Table ID: '%s', 0x%lx\n", t->idStr, reinterpret_cast<unsigned long>(t));
  printf("Hash Stats:\n");
  printf("Hash Table Address:  %ld, 0x%lx\n", reinterpret_cast<long>(t->pHashEntries),
         reinterpret_cast<unsigned long>(t->pHashEntries));
  printf("Entries: %ld, Max Entries: %ld\n", t->numEntries, t->maxEntries);
  printf("Number of Hashing Collisions: %ld\n", t->collisions);
  printf("Hash Func: 0x%lx, Comparison Func: 0x%lx\n",
         reinterpret_cast<unsigned long>(t->pHashFunc),
         reinterpret_cast<unsigned long>(t->pCmpFunc));
  if (level > 0) {
    printf("\n\nHash Table Entries:\n");
    fflush(stdout);
    for (long i = 0; i < t->maxEntries; i++) {
      const HashEntry &e = t->pHashEntries[i];
      if (e.key != nullptr)
        fprintf(stderr, "Hash Index[%ld]: Key: 0x%lx, Reference Addr: 0x%lx\n", i,
                reinterpret_cast<unsigned long>(e.key), static_cast<unsigned long>(e.refAddr));
    }
  }
}

}  // extern "C"
