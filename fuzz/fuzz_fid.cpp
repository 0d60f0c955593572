// The fid reader on arbitrary bytes: the header is checked against the file
// size before anything is allocated from it, and every block is read.
#include "formats/fid.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = memfd_create("fid", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);

    FidReader rd;
    if (rd.open_fd(fd, "fuzz/fid") == 0) {
        const datafilehead &h = rd.head();
        // The checks guarantee that the blocks lie inside the input.
        if (32 + static_cast<long long>(h.nblocks) * h.bbytes > static_cast<long long>(size))
            std::abort();
        datablockhead bh;
        hypercmplxbhead bh2;
        std::vector<int32_t> values;
        int r;
        while ((r = rd.read_block(bh, values, &bh2)) == 1) {
            if (values.size() != static_cast<size_t>(h.ntraces) * static_cast<size_t>(h.np))
                std::abort();
        }
        if (r < 0 || rd.blocks_read() != h.nblocks)
            std::abort();
    }
    return 0;
}
