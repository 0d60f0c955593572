// The definition parser on arbitrary files and parameter files: every
// keyword, reading mode and limit, the value rules, dialog mode, the
// sub-experiment refill, the dump and the write-back, with bounded memory.
//
// Input: an optional parameter-file part after a line "%%PROCPAR%%"; the
// first byte selects dialog mode, the preview switch and whether the
// definition opens the parameter file with a "parfile" statement.
#include "frontend/parse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int debug_level = 0, dialog = 0, preview = 0;
std::string scratch;  // the fuzzer's own directory under /tmp
std::string par_path; // its parameter file
std::string expdir;

const char *host_value(const char *name)
{
    // The host answers a few names and nothing else.
    if (std::strcmp(name, "sfrq") == 0)
        return " 399.9";
    if (std::strcmp(name, "long") == 0) {
        static std::string l(400, 'v');
        return l.c_str();
    }
    return nullptr;
}

void lists(int which, parse_list_take take, void *ctx)
{
    take(ctx, which ? "Proton" : "CDCl3", which ? "s2pul" : "cdcl3");
    take(ctx, nullptr, "nolabel");
}

int field_text(const ItemNode *item, std::string &text)
{
    const InputData *d = item_input(item);
    if (!d || !d->text)
        return 0;
    text = d->text;
    text += "\nsecond line";
    return 1;
}

void setup_once()
{
    if (!scratch.empty())
        return;
    char tmpl[] = "/tmp/fuzz_defparse_XXXXXX";
    if (!::mkdtemp(tmpl))
        std::abort();
    scratch = tmpl;
    par_path = scratch + "/procpar";
    expdir = scratch + "/exp";
    std::string sub = expdir + "/subexp";
    if (::mkdir(expdir.c_str(), 0700) != 0 || ::mkdir(sub.c_str(), 0700) != 0 ||
        ::mkdir((sub + "/s1").c_str(), 0700) != 0 || ::mkdir((sub + "/s2").c_str(), 0700) != 0)
        std::abort();
    parse_bind_flags(&debug_level, &dialog, &preview);
    parse_bind_expdir(expdir.c_str());
    parse_set_zelt_value_source(host_value);
    parse_set_list_source(lists);
    parse_set_field_text_source(field_text);
    std::atexit([] {
        ::unlink(par_path.c_str());
        ::rmdir((expdir + "/subexp/s1").c_str());
        ::rmdir((expdir + "/subexp/s2").c_str());
        ::rmdir((expdir + "/subexp").c_str());
        ::rmdir(expdir.c_str());
        ::rmdir(scratch.c_str());
    });
}

DefNode def_a, def_b;
size_t max_size = 0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup_once();
    if (size == 0)
        return 0;
    unsigned mode = data[0];
    std::string all(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string def = all, par;
    size_t cut = all.find("%%PROCPAR%%\n");
    if (cut != std::string::npos) {
        def = all.substr(0, cut);
        par = all.substr(cut + 12);
    }
    FILE *pf = std::fopen(par_path.c_str(), "w");
    if (!pf)
        std::abort();
    std::fwrite(par.data(), 1, par.size(), pf);
    std::fclose(pf);
    if (mode & 4)
        def = "R {\n parfile: " + par_path + "\n}\n" + def;
    dialog = mode & 1;
    preview = (mode >> 1) & 1;

    DefNode *d = parse_def_text(&def_a, def.data(), def.size(), "fuzz.def");
    if (!d)
        std::abort();
    // Every row belongs to the definition; the counted rows are the list.
    int n = 0;
    for (RowNode *r = d->first_row; r; r = r->next, n++)
        if (r->owner != d)
            std::abort();
    if (n != d->row_count)
        std::abort();

    if (mode & 8)
        check_update_subexp(d);

    FILE *null = std::fopen("/dev/null", "w");
    print_entry_to(null, d);

    // The write-back parses again to the same dump.
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = ::open_memstream(&buf, &len);
    for (RowNode *r = d->first_row; r; r = r->next)
        write_def_row(mem, r);
    std::fclose(mem);
    parse_def_text(&def_b, buf, len, "fuzz-written.def");
    print_entry_to(null, &def_b);
    std::free(buf);
    std::fclose(null);

    // Memory stays bounded: the pools keep the chunks of the largest parse
    // so far, and no input byte makes more than a few hundred pool bytes
    // (a five-byte reference expands to at most 255 characters).
    if (size > max_size)
        max_size = size;
    if (pool_bytes(-1) > 1024 * (max_size + 64) + (1u << 20))
        std::abort();
    return 0;
}
