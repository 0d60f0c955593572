// A new header, and the getters and setters of its fields. Setters change
// only the header in memory; AvwClose writes it (mode 1 only).
#include "analyze/avwio.h"

#include <cstring>

namespace {

// Copies text into a fixed-width character field, NUL-padded.
template <size_t N>
void set_chars(char (&field)[N], const char *text)
{
    // Zeroing first pads the field with NULs; strnlen caps the copy at N, so a text of N or more
    // characters fills the whole field and leaves no terminator.
    std::memset(field, 0, N);
    if (text)
        std::memcpy(field, text, strnlen(text, N));
}

} // namespace

void AvwInitHeader(AVW *avw, short datatype, short x, short y, short z, short t, float vx, float vy,
                   float vz, float vt, int dimensionality, const char *units)
{
    // Every field is set here but glmin and glmax of the data types that
    // have no defaults, and bitpix of a code outside the table: those keep
    // what the handle held (zero in a handle that AvwOpen made).
    dsr &h = avw->header;
    // A new header is held in machine order, so AvwClose writes it back without reversal.
    avw->sameorder = 1;

    h.hk.sizeof_hdr = static_cast<int32_t>(AVW_HDR_SIZE);
    set_chars(h.hk.data_type, "");
    set_chars(h.hk.db_name, "");
    h.hk.extents = 16384;
    h.hk.session_error = 0;
    h.hk.regular = 'r';
    h.hk.hkey_un0 = ' ';
    set_chars(h.dime.cal_units, "");
    h.dime.unused1 = 0;
    h.dime.dim_un0 = 0;
    h.dime.vox_offset = 0;
    h.dime.funused1 = 1.0f;
    h.dime.funused2 = h.dime.funused3 = 0;
    h.dime.cal_max = h.dime.cal_min = 0;
    h.dime.compressed = h.dime.verified = 0;
    set_chars(h.hist.descrip, "Externally created avw->header");
    set_chars(h.hist.aux_file, "");
    h.hist.orient = 0;
    std::memset(h.hist.originator, 0, sizeof h.hist.originator);
    set_chars(h.hist.generated, "");
    set_chars(h.hist.scannum, "");
    set_chars(h.hist.patient_id, "");
    set_chars(h.hist.exp_date, "");
    set_chars(h.hist.exp_time, "");
    set_chars(h.hist.hist_un0, "");
    h.hist.views = h.hist.vols_added = h.hist.start_field = h.hist.field_skip = 0;
    h.hist.omax = h.hist.omin = h.hist.smax = h.hist.smin = 0;

    // The defaults depend on the code: for example AVW_COMPLEX takes the signed short range -32767
    // to 32767, and AVW_FLOAT takes -10 to 10.
    switch (datatype) {
    case AVW_UNSIGNED_CHAR:
        h.dime.glmin = 0;
        h.dime.glmax = 255;
        break;
    case AVW_SIGNED_SHORT:
    case AVW_COMPLEX:
        h.dime.glmin = -32767;
        h.dime.glmax = 32767;
        break;
    case AVW_FLOAT:
        h.dime.glmin = -10;
        h.dime.glmax = 10;
        break;
    default:
        break;
    }

    // The setters run last and complete the numeric fields: they zero dim[5..7], pixdim[0] and
    // pixdim[5..7], cut units to 3 characters, and take bitpix from the data type table.
    AvwSetDim(avw, x, y, z, t);
    AvwSetDimensionality(avw, dimensionality);
    AvwSetVoxDim(avw, vx, vy, vz, vt);
    AvwSetVoxUnits(avw, units);
    AvwSetDataType(avw, datatype);
}

long AvwGetVolSize(const AVW *avw)
{
    const short *d = avw->header.dime.dim;
    // The product is formed in long, not short or int; for example 256 x 256 x 64 gives 4194304
    // voxels.
    return static_cast<long>(d[1]) * d[2] * d[3];
}

void AvwSetDim(AVW *avw, short x, short y, short z, short t)
{
    short *d = avw->header.dime.dim;
    d[1] = x;
    d[2] = y;
    d[3] = z;
    d[4] = t;
    d[5] = d[6] = d[7] = 0;
}

void AvwGetDim(const AVW *avw, short *x, short *y, short *z, short *t)
{
    const short *d = avw->header.dime.dim;
    *x = d[1];
    *y = d[2];
    *z = d[3];
    *t = d[4];
}

void AvwSetDimensionality(AVW *avw, int n)
{
    // n is narrowed to short when it is stored.
    avw->header.dime.dim[0] = static_cast<short>(n);
}

int AvwGetDimensionality(const AVW *avw)
{
    return avw->header.dime.dim[0];
}

void AvwSetVoxDim(AVW *avw, float vx, float vy, float vz, float vt)
{
    float *p = avw->header.dime.pixdim;
    p[0] = 0;
    p[1] = vx;
    p[2] = vy;
    p[3] = vz;
    p[4] = vt;
    p[5] = p[6] = p[7] = 0;
}

void AvwGetVoxDim(const AVW *avw, float *vx, float *vy, float *vz, float *vt)
{
    const float *p = avw->header.dime.pixdim;
    *vx = p[1];
    *vy = p[2];
    *vz = p[3];
    *vt = p[4];
}

void AvwSetMinMax(AVW *avw, int min, int max)
{
    avw->header.dime.glmin = min;
    avw->header.dime.glmax = max;
}

void AvwGetMinMax(const AVW *avw, int *min, int *max)
{
    *min = avw->header.dime.glmin;
    *max = avw->header.dime.glmax;
}

void AvwSetVoxUnits(AVW *avw, const char *units)
{
    char *f = avw->header.dime.vox_units;
    std::memset(f, 0, sizeof avw->header.dime.vox_units);
    // At most 3 characters are copied, so the 4-byte field always ends in a NUL: "mm" becomes m,
    // m, 0, 0 and "micron" becomes "mic".
    if (units)
        std::memcpy(f, units, strnlen(units, sizeof avw->header.dime.vox_units - 1));
}

void AvwGetVoxUnits(const AVW *avw, char *units)
{
    // The field need not be terminated in a file: at most 3 characters.
    const char *f = avw->header.dime.vox_units;
    size_t n = 0;
    while (n < sizeof avw->header.dime.vox_units - 1 && f[n])
        n++;
    // The terminator is written at units[n], with n at most 3.
    std::memcpy(units, f, n);
    units[n] = '\0';
}

void AvwSetDataType(AVW *avw, short code)
{
    avw->header.dime.datatype = code;
    // A code outside the table still sets datatype but leaves bitpix as it was, so the two can
    // disagree.
    if (const avw_type_info *t = AvwTypeInfo(code))
        avw->header.dime.bitpix = t->bitpix;
}

int AvwGetDataType(const AVW *avw, short *code)
{
    *code = avw->header.dime.datatype;
    // The return is bitpix; the code itself comes back through code.
    return avw->header.dime.bitpix;
}

void AvwSetOrientation(AVW *avw, char code)
{
    avw->header.hist.orient = code;
}

char AvwGetOrientation(const AVW *avw)
{
    return avw->header.hist.orient;
}

void AvwSetOriginator(AVW *avw, const char *originator)
{
    // Exactly 10 bytes are copied whatever they hold, NULs included; no terminator is looked for
    // or added.
    std::memcpy(avw->header.hist.originator, originator, sizeof avw->header.hist.originator);
}

void AvwGetOriginator(const AVW *avw, char *originator)
{
    // Likewise 10 bytes go out, with no terminator appended.
    std::memcpy(originator, avw->header.hist.originator, sizeof avw->header.hist.originator);
}
