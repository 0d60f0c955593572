// Generator of experiment directories (fid and procpar) for tests, demos and
// people who have no spectrometer at hand.
#pragma once

#include "formats/fid.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One procpar parameter: a real (values written as given, e.g. "64",
// "-1.25") or a string (values written in double quotes).
struct fidgen_param {
    std::string name;
    bool is_string = false;
    std::vector<std::string> values;
};

fidgen_param fidgen_real(const std::string &name, double v);
fidgen_param fidgen_reals(const std::string &name, const std::vector<double> &v);
fidgen_param fidgen_string(const std::string &name, const std::string &v);

struct fidgen_spec {
    int32_t nblocks = 1;
    int32_t ntraces = 1;
    int32_t np = 64;
    int32_t ebytes = 2;
    int32_t nbheaders = 1;   // 1 or 2 block headers
    bool processed = false;  // set the processed mark in nbheaders
    int16_t vers_id = 0;
    int16_t status = 0;
    float lvl = 0;           // DC offsets written in every block header
    float tlt = 0;
    // Integer data: the value at (block, trace, index within the trace).
    // When unset, fidgen_ramp is used.
    std::function<int32_t(int32_t, int32_t, int32_t)> value;
    // Float data (ebytes 4): used instead of value when set.
    std::function<float(int32_t, int32_t, int32_t)> fvalue;
    // The procpar parameters of the experiment, in this order.
    std::vector<fidgen_param> params;
    // Surround them with parameters no tool reads.
    bool unrelated = true;
};

// The default pattern: distinct values that show where a value came from,
// wrapping inside the int16 range.
int32_t fidgen_ramp(int32_t block, int32_t trace, int32_t index);

// The header that a spec gives.
datafilehead fidgen_head(const fidgen_spec &spec);

// A procpar entry (name line, value line, enumeration line) and a whole file.
std::string fidgen_procpar_entry(const fidgen_param &p);
std::string fidgen_procpar_text(const fidgen_spec &spec);

// Writes spec as a fid file. Returns 0, or -1 with *err naming the problem.
int fidgen_write_fid(const std::string &path, const fidgen_spec &spec, std::string *err);
// Creates dir (and its parents) and writes dir/fid and dir/procpar.
int fidgen_experiment(const std::string &dir, const fidgen_spec &spec, std::string *err);
