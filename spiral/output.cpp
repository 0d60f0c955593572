// Image files: magnitude, phase, real and imaginary part of the image as
// headerless big-endian rasters of 16-bit integers or 32-bit floats.
#include "spiral/spirecon.h"

#include "common/bigendian.h"
#include "common/fileops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The image types in the order they are written. Names: with two or more
// echoes "<base><s4>.EE.SS.FFFF"; with one echo "<base><s1>.SS.FFFF" (2D) or
// "<base><s1>.SSS.FFFF" (3D), the phase with a trailing "p".
struct type_entry {
    // Bit in the type mask given to write_image that selects this image type.
    int bit;
    const char *s4;
    const char *s1;
};

// The bits are distinct, so image_name matches at most one row per bit; row 0 is also what it
// falls back to when nothing matches.
const type_entry types[] = {
    {1, "", ""},
    {2, "_p", ""},
    {4, "_i", "_i"},
    {8, "_q", "_q"},
};

// Maps one complex pixel to its stored value: magnitude, real or imaginary part times scale, or
// for bit 2 the phase in radians times 1000 with no scale; e.g. v=(1,1) gives 785.4 as phase and
// 1.414*scale as magnitude.
double pixel_value(int bit, cfloat v, float scale)
{
    switch (bit) {
    case 1:
        return std::hypot(static_cast<double>(v.real()), static_cast<double>(v.imag())) * scale;
    case 2:
        // A zero real part bypasses atan2 and yields a fixed 3142 or -3142, chosen by the sign of
        // the imaginary part.
        if (v.real() == 0)
            return v.imag() >= 0 ? 3142.0 : -3142.0;
        return std::atan2(static_cast<double>(v.imag()), static_cast<double>(v.real())) * 1000.0;
    case 4:
        return static_cast<double>(v.real()) * scale;
    default:
        return static_cast<double>(v.imag()) * scale;
    }
}

} // namespace

std::string image_name(const spiral_params &p, const std::string &base, int type_bit,
                       int imgtyp, int echo, int slice, int frame)
{
    int row = 0;
    for (int k = 0; k < 4; k++)
        if (types[k].bit == type_bit)
            row = k;
    // Bit 16 in the type mask makes the real-part image take the unsuffixed names of row 0.
    if (type_bit == 4 && (imgtyp & 16))
        row = 0;
    const type_entry &t = types[row];
    char num[64];
    // With necho=2, type bit 2, echo 1, slice 3, frame 12 and base "img" this gives
    // "img_p.01.03.0012"; with one echo in 2D the same image is "img.03.0012p", and in 3D
    // "img.003.0012p".
    if (p.necho >= 2) {
        std::snprintf(num, sizeof num, ".%02d.%02d.%04d", echo, slice, frame);
        return base + t.s4 + num;
    }
    if (p.mode3d)
        std::snprintf(num, sizeof num, ".%03d.%04d", slice, frame);
    else
        std::snprintf(num, sizeof num, ".%02d.%04d", slice, frame);
    return base + t.s1 + num + (t.bit == 2 ? "p" : "");
}

// Truncates toward zero, clamps to the 32-bit range and keeps the low 16 bits, so values wrap
// rather than saturate: 40000 gives -25536, 70000.9 gives 4464, and NaN gives 0.
int16_t image_int16(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::trunc(v);
    int64_t i;
    if (v >= 2147483647.0)
        i = 2147483647;
    else if (v <= -2147483648.0)
        i = -2147483648LL;
    else
        i = static_cast<int64_t>(v);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(i) & 0xffffu));
}

// Writes one file per bit set in type, in table order, refilling one shared buffer each time;
// returns 1 when all succeed and 0 at the first failure, leaving files already written in place.
int write_image(spirecon_ctx &c, const std::string &base, int echo, int slice, int frame, int type)
{
    const spiral_params &p = c.p;
    if (p.printflag > 1) {
        if (p.necho < 2)
            std::fprintf(c.out, "Writing image %s.%02d.%04d .. ", p.outfile.c_str(), slice, frame);
        else
            std::fprintf(c.out, "Writing image %s.%02d.%02d.%04d .. ", p.outfile.c_str(), echo,
                         slice, frame);
        std::fflush(c.out);
    }
    const int n = p.npix;
    const size_t vbytes = p.outfloat ? 4 : 2;
    std::vector<unsigned char> data(static_cast<size_t>(n) * n * vbytes);
    for (const type_entry &t : types) {
        if (!(type & t.bit))
            continue;
        const std::string name = image_name(p, base, t.bit, type, echo, slice, frame);
        // Both maxima start at zero, so an image with no positive pixel reports 0.
        float fmax = 0;
        int imax = 0;
        unsigned char *o = data.data();
        // Without imrot 3, output row r is image row n-r and output row 0 is zero; imrot 3 takes
        // the transpose instead. For n=4, output row 1 comes from image row 3, and image row 0 is
        // never stored.
        for (int r = 0; r < n; r++) {
            for (int k = 0; k < n; k++) {
                cfloat v;
                if (p.imrot == 3)
                    v = c.img[static_cast<size_t>(k) * n + r];
                else if (r >= 1)
                    v = c.img[static_cast<size_t>(n - r) * n + k];
                else
                    v = cfloat(0, 0);
                const double x = pixel_value(t.bit, v, p.outscale);
                if (p.outfloat) {
                    const float f = static_cast<float>(x);
                    be::store_f32(o, f);
                    if (f > fmax)
                        fmax = f;
                } else {
                    const int16_t s = image_int16(x);
                    be::store_i16(o, s);
                    if (s > imax)
                        imax = s;
                }
                o += vbytes;
            }
        }

        // The image goes to a temporary beside its name and replaces it only
        // when complete.
        const std::string part = name + ".partial";
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(c.err, "Can't open %s!\n", name.c_str());
            return 0;
        }
        int e = 0;
        if (write_all(fd, data.data(), data.size()) < 0) {
            // errno is taken before close so that close cannot overwrite it.
            e = errno;
            ::close(fd);
        } else if (close_checked(fd) < 0 || std::rename(part.c_str(), name.c_str()) != 0) {
            e = errno;
        }
        if (e != 0) {
            ::unlink(part.c_str());
            std::fprintf(c.err, "Can't write file!\n");
            std::fprintf(c.err, "spirecon: %s: %s\n", name.c_str(), std::strerror(e));
            return 0;
        }
        // Only the magnitude image reports its maximum, and only after its file has been renamed
        // into place.
        if (t.bit == 1 && p.printflag > 1) {
            if (p.outfloat)
                std::fprintf(c.out, "max = %5.1f", fmax);
            else
                std::fprintf(c.out, "max = %3d", imax);
        }
    }
    return 1;
}
