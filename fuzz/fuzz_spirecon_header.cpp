// spirecon's header reader, option scanner and parameter checks on arbitrary
// input; what they accept (at small sizes) goes on through the trajectory
// design, the gridding of one image from the remaining bytes as raw data,
// the transform and the corrections.
//
// Input: header text, a NUL byte, options separated by newlines, a NUL
// byte, raw data.
#include "spiral/spirecon.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *devnull = std::fopen("/dev/null", "w");
    if (!devnull)
        return 0;
    const std::string in(reinterpret_cast<const char *>(data), size);
    const size_t a = in.find('\0');
    const std::string header = in.substr(0, a);
    std::string opts, raw;
    if (a != std::string::npos) {
        const size_t b = in.find('\0', a + 1);
        opts = in.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (b != std::string::npos)
            raw = in.substr(b + 1);
    }

    std::vector<std::string> args = {"spirecon"};
    size_t at = 0;
    while (at <= opts.size() && args.size() < 24) {
        size_t nl = opts.find('\n', at);
        if (nl == std::string::npos)
            nl = opts.size();
        if (nl > at)
            args.push_back(opts.substr(at, nl - at));
        at = nl + 1;
    }
    for (const char *n : {"raw", "hdr", "out"})
        args.push_back(n);
    std::vector<char *> argv;
    for (std::string &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    spirecon_ctx c;
    c.out = devnull;
    c.err = devnull;
    if (parsearg(argv.data(), argc, 0, c.p, devnull) < 0)
        return 0;
    read_header_text(header, c.p);
    apply_options(c.p, argc, argv.data(), devnull);
    c.p.hfile = "hdr";
    if (check_params(c) < 0)
        return 0;
    // Small runs only: the design, one image and its corrections.
    if (static_cast<long>(c.p.nl) * c.p.nsamp > 2048 || c.p.npix > 32 || c.p.N > 64 ||
        c.p.dts < 0.5f)
        return 0;
    if (init(c) < 0)
        return 0;
    c.fd = memfd_create("raw", 0);
    if (c.fd < 0)
        return 0;
    if (!raw.empty() && write(c.fd, raw.data(), raw.size()) != static_cast<ssize_t>(raw.size()))
        return 0;
    c.p.printflag = 0;
    c.p.isl1 = 0;
    c.pos = 0;
    if (c.p.navc && navcor(c, -1) < 0)
        return 0;
    c.pos = 0;
    if (load_ft(c, c.p.navc) < 0)
        return 0;
    ft2d(c);
    return 0;
}
