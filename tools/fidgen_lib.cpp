/*
 * Builds a fid file and a procpar file from a fidgen_spec and writes both into an experiment
 * directory. fidgen_experiment creates the directory, then fidgen_write_fid derives the file
 * header with fidgen_head, fills one block at a time from spec.fvalue, spec.value or the
 * fidgen_ramp fallback and hands each block to a FidWriter, finished after the last. The procpar
 * text is a series of entries from fidgen_procpar_entry, built with fidgen_real, fidgen_reals and
 * fidgen_string, with the given parameters placed between optional unrelated ones.
 */
#include "tools/fidgen.h"

#include "common/report.h"
#include "formats/procpar.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

fidgen_param fidgen_real(const std::string &name, double v)
{
    return fidgen_reals(name, {v});
}

fidgen_param fidgen_reals(const std::string &name, const std::vector<double> &v)
{
    fidgen_param p;
    p.name = name;
    // Each value is written with up to ten significant digits, so 0.064 stays "0.064".
    for (double x : v)
        p.values.push_back(strprintf("%.10g", x));
    return p;
}

fidgen_param fidgen_string(const std::string &name, const std::string &v)
{
    fidgen_param p;
    p.name = name;
    p.is_string = true;
    p.values.push_back(v);
    return p;
}

// Example: block 2, trace 3, index 5 gives 2000 + 30 + 2 = 2032, stored as -2032 because the odd
// index marks an imaginary value.
int32_t fidgen_ramp(int32_t block, int32_t trace, int32_t index)
{
    // Block in the thousands, trace in the tens, index in the units; the
    // imaginary values negative. Wraps inside int16.
    int32_t v = (block * 1000 + trace * 10 + index / 2) % 30000;
    return (index & 1) ? -v : v;
}

datafilehead fidgen_head(const fidgen_spec &s)
{
    datafilehead h;
    h.nblocks = s.nblocks;
    h.ntraces = s.ntraces;
    h.np = s.np;
    h.ebytes = s.ebytes;
    // np 64 of 2 bytes make tbytes 128, and a block is its headers plus ntraces such traces.
    h.tbytes = s.np * s.ebytes;
    h.bbytes = static_cast<int32_t>(BLOCKHEAD_SIZE) * s.nbheaders + s.ntraces * h.tbytes;
    h.vers_id = s.vers_id;
    h.status = s.status;
    // The processed mark shares the nbheaders field with the header count.
    h.nbheaders = s.nbheaders | (s.processed ? FID_PROCESSED : 0);
    return h;
}

std::string fidgen_procpar_entry(const fidgen_param &p)
{
    // name subtype basictype maxvalue minvalue stepsize Ggroup Dgroup protection active intptr
    std::string s = p.is_string ? strprintf("%s 2 2 8 0 0 1 1 0 1 64\n", p.name.c_str())
                                : strprintf("%s 1 1 1e+30 -1e+30 0 1 1 0 1 64\n", p.name.c_str());
    // After the attribute line come the value count and the values, strings in double quotes:
    // fidgen_real("gain", 30) yields "1 30" there.
    s += std::to_string(p.values.size());
    for (const auto &v : p.values)
        s += p.is_string ? " \"" + v + "\"" : " " + v;
    s += "\n0\n";
    return s;
}

std::string fidgen_procpar_text(const fidgen_spec &spec)
{
    std::string s;
    if (spec.unrelated) {
        s += fidgen_procpar_entry(fidgen_real("at", 0.064));
        s += fidgen_procpar_entry(fidgen_string("comment", "synthetic phantom, fidgen"));
        s += fidgen_procpar_entry(fidgen_real("gain", 30));
    }
    // The given parameters appear in command order between at, comment, gain and sw, tn, tof,
    // neither sorted nor checked for duplicates.
    for (const auto &p : spec.params)
        s += fidgen_procpar_entry(p);
    if (spec.unrelated) {
        s += fidgen_procpar_entry(fidgen_real("sw", 100000));
        s += fidgen_procpar_entry(fidgen_string("tn", "H1"));
        s += fidgen_procpar_entry(fidgen_real("tof", -120.5));
    }
    return s;
}

int fidgen_write_fid(const std::string &path, const fidgen_spec &s, std::string *err)
{
    auto fail = [&](const std::string &m) {
        if (err)
            *err = m;
        return -1;
    };
    datafilehead h = fidgen_head(s);
    std::string bad = fid_check_head(h, -1);
    if (!bad.empty())
        return fail(path + ": " + bad);
    if (s.fvalue && s.ebytes != 4)
        return fail(path + ": float data need ebytes 4");

    FidWriter w;
    if (w.create(path, h, true, 0644) < 0)
        return fail(w.error());
    // One buffer of ntraces * np values is filled anew for each block, of floats when fvalue is
    // set and of integers otherwise.
    size_t n = static_cast<size_t>(s.ntraces) * static_cast<size_t>(s.np);
    std::vector<int32_t> data;
    std::vector<float> fdata;
    if (s.fvalue)
        fdata.resize(n);
    else
        data.resize(n);
    auto value = s.value ? s.value : fidgen_ramp;
    datablockhead bh;
    bh.lvl = s.lvl;
    bh.tlt = s.tlt;
    bh.ctcount = 1;
    bh.status = 0x11;
    hypercmplxbhead bh2;
    for (int32_t b = 0; b < s.nblocks; b++) {
        for (int32_t t = 0; t < s.ntraces; t++)
            for (int32_t v = 0; v < s.np; v++) {
                size_t at = static_cast<size_t>(t) * static_cast<size_t>(s.np) + static_cast<size_t>(v);
                if (s.fvalue)
                    fdata[at] = s.fvalue(b, t, v);
                else
                    data[at] = value(b, t, v);
            }
        int rc = s.fvalue ? w.write_block_f(bh, fdata, &bh2) : w.write_block(bh, data, &bh2);
        if (rc < 0)
            return fail(w.error());
    }
    // finish is called once after the last block, and its failure fails the whole write.
    if (w.finish() < 0)
        return fail(w.error());
    return 0;
}

int fidgen_experiment(const std::string &dir, const fidgen_spec &spec, std::string *err)
{
    std::error_code ec;
    // create_directories also succeeds on an existing directory, so an experiment can be written
    // over.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (err)
            *err = dir + ": " + ec.message();
        return -1;
    }
    // On failure err already holds the message from fidgen_write_fid.
    if (fidgen_write_fid(dir + "/fid", spec, err) < 0)
        return -1;
    if (procpar_write_file(dir + "/procpar", fidgen_procpar_text(spec)) < 0) {
        if (err)
            *err = dir + "/procpar: " + std::strerror(errno);
        return -1;
    }
    return 0;
}
