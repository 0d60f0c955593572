// spirecon: spiral raw data to images.
//
// One run: the command line and the 24-line header give the run parameters
// (`spiral_params`); `init` builds the trajectory and gridding tables once;
// the 2D or 3D driver then reads the views of every selected slice, echo and
// repetition, grids, transforms, corrects and writes them. All tables live
// in one `spirecon_ctx`, built once per run and reused image after image.
//
// Every function that can fail returns -1 (or 0 where its documented result
// is a success flag) after printing its message; nothing exits the process.
// The program exits with status 0 whatever happened.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

// Capacities of the data model.
inline constexpr int SPIRAL_MAX_NL = 128;          // interleaves
inline constexpr int SPIRAL_MAX_NSAMP = 16390;     // complex samples per interleave
inline constexpr int SPIRAL_MAX_GRAD = 32780;      // gradient waveform points
inline constexpr int SPIRAL_MAX_NPIX = 256;        // reconstruction size
inline constexpr int SPIRAL_MAX_SLICES = 512;      // per-slice geometry records
inline constexpr int SPIRAL_MAX_FFT = 4096;        // transform length
inline constexpr int SPIRAL_MAX_NAME = 119;        // characters of a file name
inline constexpr long SPIRAL_3D_SKIP = 39984;      // bytes before the first 3D view
inline constexpr const char *SPIRAL_REVISION = "qk: 12/15/99";

// Header values, option values, fixed settings and derived values.
struct spiral_params {
    // Header, in line order.
    int nslc = 0, necho = 0, nsamp = 0, nl = 0, reps = 0, rawimsize = 0;
    int imrot = 0, imtran = 0;
    float xoff = 0, yoff = 0, dts = 0;
    int bmapflag = 0;
    float mapdt = 0, gfov = 0;
    int N = 0, recotype = 0;
    float gamp = 0, gslew = 0;
    int bline = 0;
    float frcvr = 0;
    int etl = 0, zres = 0, zpat = 0;
    float B0 = 0;
    int rhnecho = 0, rhfrsize = 0;
    long nbpi = 0;

    // Options.
    int isl1 = 0, isl2 = 0, nf2do = 0;
    float foffin = 0, foff = 0;
    int navc = 1, imgtyp = 1, npix = 0;
    float zoomf = 1.0f;
    int domaxwell = 0, printflag = 2, subkn = 0, outfloat = 0;
    float outscale = 1.0f;

    // Fixed settings.
    float gain = 1.0f, dwin = 2.0f, b = 8.0f;
    float Gamma = 26747.51953125f;
    float w0 = 0, wx = 0, wy = 0;
    int loopmode = 1, nprep = 1, mode3d = 0;
    float rotmat[6] = {0, 1, -1, 0, 0, 0};

    // Derived.
    int ngrid = 0, npixo2 = 0;

    std::string pfile, hfile, outfile;
};

using cfloat = std::complex<float>;

struct spirecon_ctx {
    spiral_params p;
    FILE *out = stdout;   // progress and header echo
    FILE *err = stderr;   // failures

    // Trajectory (genspiral, init, set_traj).
    std::vector<float> gx, gy;        // SPIRAL_MAX_GRAD + 2
    std::vector<float> Kx, Ky, Dens;  // SPIRAL_MAX_NSAMP + 2
    int designed = 0;                 // samples of the designed interleave
    std::vector<float> kx0, ky0, dens, kx, ky;  // nl x nsamp
    std::vector<cfloat> pbuf;         // nsamp
    std::vector<float> phim, cosbf;   // nsamp
    float fermir = 0, fermiw = 0;
    std::vector<float> datab;         // SPIRAL_MAX_SLICES x 10, kept zero

    // One view.
    std::vector<unsigned char> ibuf;  // rhfrsize x 4 bytes
    std::vector<int32_t> subkbuf;     // nl x rhfrsize x 2, views subtracted by -subk
    std::vector<float> fbuf;          // nsamp x 2
    std::vector<cfloat> dbuf;         // nsamp

    // Gridding and transform.
    std::vector<float> gf, igf;
    std::vector<cfloat> raw;          // ngrid x ngrid, row index from x
    std::vector<float> ws;            // ngrid x ngrid
    std::vector<cfloat> img;          // npix x npix
    std::vector<double> work;         // fftc work array

    // Navigator.
    float refr[SPIRAL_MAX_NL] = {};
    float refi[SPIRAL_MAX_NL] = {};
    int refpt[SPIRAL_MAX_NL] = {};

    // Raw data.
    int fd = -1;
    long long pos = 0;                // read position in the raw file, bytes
    std::vector<cfloat> fbuf3d;       // 3D: reps x nzp x nl x rhfrsize
    size_t fbufptr = 0;               // 3D read position, complex values
    int nzp = 1;

    // Loop state.
    int isl = 0, iech = 0, ifr = 0;
    bool subk_loaded = false;

    spirecon_ctx() = default;
    spirecon_ctx(const spirecon_ctx &) = delete;
    spirecon_ctx &operator=(const spirecon_ctx &) = delete;
    ~spirecon_ctx();
};

// ---- command line and header (cli.cpp) -----------------------------------

// The usage text.
void instructions(FILE *f, const char *argv0);

// Scans the options. With assign zero only counts the arguments consumed;
// otherwise stores the values into p. Returns the count, or -1 after the
// usage text when an option's value is missing.
int parsearg(char **argv, int argc, int assign, spiral_params &p, FILE *out);

// Reads the 24 header lines of the header file's text into p: each line (a
// piece of at most 511 bytes) gives its first number; a missing line, or one
// that does not start with a number, repeats the previous value. Integers
// are truncated.
void read_header_text(const std::string &text, spiral_params &p);

// The defaults that follow the header, the options (assigning pass) and
// the values derived from both.
void apply_options(spiral_params &p, int argc, char **argv, FILE *out);

// Takes the names, reads the header, parses the options and derives the
// run values. Returns 1 on success and 0 on any failure (message printed).
int open_files(spirecon_ctx &c, int argc, char **argv);

// Checks header and option values against the capacities and the ranges
// the reconstruction needs. Returns 0, or -1 after a one-line message.
int check_params(spirecon_ctx &c);

// ---- trajectory (traj.cpp) -----------------------------------------------

int genspiral(spirecon_ctx &c, float D, int N, float Tmax, float dt);
int init(spirecon_ctx &c);
void set_traj(spirecon_ctx &c);
void maxwell(spirecon_ctx &c);
// Reads the view of interleave il (2D: at the raw file position; 3D: at
// fbufptr) and leaves it corrected and demodulated in dbuf.
int load_view(spirecon_ctx &c, int il);

// ---- gridding (grid.cpp, calcden.cpp, bessi0.cpp, fftc.cpp) --------------

void calcden(int n, const float *Kx, const float *Ky, float *Dens);
float bessi0(double x);
void kernel_tables(spirecon_ctx &c);
int load_ft(spirecon_ctx &c, int nav);
void ft2d(spirecon_ctx &c);
// Grids the view in dbuf, interleave il, into raw/ws.
void grid_view(spirecon_ctx &c, int il);
void fftc(float *data, int n, int stride, int isign, std::vector<double> &work);
void four1(double *data, unsigned long nn, int isign);

// ---- corrections (correct.cpp) -------------------------------------------

int b0map(spirecon_ctx &c);
int navcor(spirecon_ctx &c, int il);

// ---- output (output.cpp) -------------------------------------------------

// The name of the file of one image type (1, 2, 4 or 8) under the naming rules.
std::string image_name(const spiral_params &p, const std::string &base, int type_bit,
                       int imgtyp, int echo, int slice, int frame);
// One output value as stored: truncation toward zero, saturation to the
// 32-bit range, then the low 16 bits.
int16_t image_int16(double v);
int write_image(spirecon_ctx &c, const std::string &base, int echo, int slice, int frame,
                int type);

// ---- drivers (driver.cpp) ------------------------------------------------

// Reads n bytes at offset, retrying partial reads; returns the count read
// (short only at the end of the file) or -1.
ssize_t pread_full(int fd, void *buf, size_t n, long long offset);
int storesubk(spirecon_ctx &c, int echo);
int spiral2d(spirecon_ctx &c);
int spiral3d(spirecon_ctx &c);
int spirecon_main(int argc, char **argv);
int spirecon_run(int argc, char **argv, FILE *out, FILE *err);
