// The procpar reader and rewrite pass on arbitrary text: lookups in every
// value format, and a rewrite whose unmatched lines must come out unchanged.
#include "formats/procpar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Each input is parsed once, and every lookup below reads that same parsed text; nothing checks
// lookup results, only that none crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    ProcparText pp = procpar_parse(text);

    int i = 0;
    double d = 0;
    std::string s;
    // The keys are used exactly as written: with and without a trailing space, one holding a digit
    // after a space, and the empty string.
    static const char *const keys[] = {"nv ", "ns", "seqcon", "petable", "esp 3", "array ", "pss ", ""};
    for (const char *k : keys) {
        procpar_get_int(pp, k, i);
        procpar_get_real(pp, k, d);
        procpar_get_string(pp, k, s);
        procpar_get_string(pp, k, s, 5);
        // The count scanners run only when a value line was returned (non-null).
        if (const std::string *v = procpar_value_line(pp, k)) {
            float f;
            pp_scan_count_int(*v, i);
            pp_scan_count_float(*v, f);
            pp_scan_count_token(*v, s);
        }
    }

    // Each callback gets the key's line, its old value, and the new line and value to fill in.
    const pp_rewrite_key rw[] = {
        {"ns", PP_WHOLE_KEY,
         [](const std::string &, const std::string &, std::string &, std::string &nv) { nv = "1 1 \n"; }},
        {"pss ", PP_WHOLE_KEY,
         [](const std::string &n, const std::string &, std::string &nn, std::string &) {
             nn = pp_set_char_after_spaces(n, 6, '2');
         }},
        {"array ", PP_WHOLE_KEY,
         [](const std::string &, const std::string &old, std::string &, std::string &nv) {
             std::string tok;
             // For an old token "nv", the substr drops the closing quote and gives 1 "nv,pss" with
             // a newline.
             if (pp_scan_count_token(old, tok) && !tok.empty())
                 nv = "1 " + tok.substr(0, tok.size() - 1) + ",pss\" \n";
         }},
    };
    std::string out = procpar_rewrite(pp, rw);

    // With no keys the pass is the identity.
    if (procpar_rewrite(pp, {}) != text)
        std::abort();
    (void)out;
    return 0;
}
