// Memory pools of the definitions: one pool per definition entry, a chain of
// chunks that a new parse of the same entry empties and reuses, so parsing a
// definition again does not grow memory.
//
// A request that does not fit in the rest of the current chunk moves on to
// the next chunk of the chain (kept from an earlier parse) when that one can
// hold it, else a new chunk is linked in right there: 1024 bytes, or as many
// as the request needs when it is larger. The same sequence of requests
// therefore walks the same chain on every parse.
#include "frontend/parse.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

DefPool *mem_pool = nullptr;

namespace {

DefPool *cur_pool = nullptr;

// Records hold pointers: they are aligned for the platform's widest scalar
// (the original machine needed 4, ours needs 8).
constexpr int word_bound = alignof(std::max_align_t);

PoolChunk *new_chunk(size_t size)
{
    if (size < static_cast<size_t>(DEF_CHUNK_SIZE))
        size = DEF_CHUNK_SIZE;
    // Chunk storage is aligned for any record: operator new gives max_align_t.
    auto *c = new PoolChunk{};
    c->data = static_cast<unsigned char *>(::operator new(size));
    std::memset(c->data, 0, size);
    c->size = static_cast<int>(size);
    c->used = 0;
    c->next = nullptr;
    if (parse_debug() >= 2)
        std::fprintf(stderr, " alloc mem %d\n", c->size);
    return c;
}

DefPool *find_pool(int entry_num)
{
    for (DefPool *p = mem_pool; p; p = p->next)
        if (p->entry_num == entry_num)
            return p;
    return nullptr;
}

} // namespace

PoolChunk *get_memory_allocation(int entry_num)
{
    DefPool *p = find_pool(entry_num);
    if (!p) {
        p = new DefPool{};
        p->entry_num = entry_num;
        p->first = new_chunk(DEF_CHUNK_SIZE);
        p->current = p->first;
        p->next = nullptr;
        DefPool **tail = &mem_pool;
        while (*tail)
            tail = &(*tail)->next;
        *tail = p;
    }
    cur_pool = p;
    return p->first;
}

void pool_reset(int entry_num)
{
    get_memory_allocation(entry_num);
    for (PoolChunk *c = cur_pool->first; c; c = c->next) {
        // Only the bytes handed out can be non-zero.
        std::memset(c->data, 0, static_cast<size_t>(c->used));
        c->used = 0;
    }
    cur_pool->current = cur_pool->first;
}

void *mem_allocate(int aligned, size_t size)
{
    if (!cur_pool)
        get_memory_allocation(0);
    PoolChunk *c = cur_pool->current;
    auto fits = [&](const PoolChunk *k, size_t start) { return start <= static_cast<size_t>(k->size) &&
                                                               size <= static_cast<size_t>(k->size) - start; };
    auto start_of = [&](const PoolChunk *k) {
        size_t u = static_cast<size_t>(k->used);
        if (aligned)
            u = (u + word_bound - 1) / word_bound * word_bound;
        return u;
    };
    size_t start = start_of(c);
    if (!fits(c, start)) {
        PoolChunk *n = c->next;
        if (!n || !fits(n, start_of(n))) {
            PoolChunk *made = new_chunk(size);
            made->next = n;
            c->next = made;
            n = made;
        }
        c = n;
        cur_pool->current = c;
        start = start_of(c);
    }
    c->used = static_cast<int>(start + size);
    return c->data + start;
}

size_t pool_bytes(int entry_num)
{
    size_t total = 0;
    for (DefPool *p = mem_pool; p; p = p->next) {
        if (entry_num >= 0 && p->entry_num != entry_num)
            continue;
        for (PoolChunk *c = p->first; c; c = c->next)
            total += sizeof(PoolChunk) + static_cast<size_t>(c->size);
    }
    return total;
}

void pool_release_all()
{
    while (mem_pool) {
        DefPool *p = mem_pool;
        mem_pool = p->next;
        while (p->first) {
            PoolChunk *c = p->first;
            p->first = c->next;
            ::operator delete(c->data);
            delete c;
        }
        delete p;
    }
    cur_pool = nullptr;
}
