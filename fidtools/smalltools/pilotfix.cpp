// pilotfix: the procpar of a pilot scan rewritten as a three-element array
// of single slices. The new procpar is written as procpar.new and flushed;
// then the old one is kept as procpar.orig and the new one takes its place.
#include "smalltools/smalltools.h"

#include "common/fileops.h"
#include "common/report.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

// Most keys get fixed text; arrayelem goes up by one, ni becomes nv and arraydim nv * 3, so nv 64
// gives arraydim 192. array gets pss appended: an empty "" becomes "pss", and "ne" becomes
// "ne,pss".
std::string pilotfix_rewrite(const ProcparText &pp, int nv)
{
    using fn = std::function<void(const std::string &, const std::string &, std::string &, std::string &)>;
    // Wraps a text as a callback that replaces the value with it.
    auto fixed = [](std::string t) -> fn {
        return [t](const std::string &, const std::string &, std::string &, std::string &v) { v = t; };
    };
    std::vector<pp_rewrite_key> keys;
    keys.push_back({"seqcon", PP_WHOLE_KEY, fixed("1 \"nscnn\" \n")});
    keys.push_back({"ne", PP_WHOLE_KEY, fixed("1 1 \n")});
    keys.push_back({"pss", PP_WHOLE_KEY, fixed("3 0 0 0 \n")});
    keys.push_back({"ni", PP_WHOLE_KEY, fixed(strprintf("1 %d \n", nv))});
    keys.push_back({"nf", PP_WHOLE_KEY, fixed("1 1 \n")});
    keys.push_back({"celem", PP_WHOLE_KEY, fixed("1 3 \n")});
    keys.push_back({"arrayelem", PP_WHOLE_KEY, [](const std::string &, const std::string &val, std::string &, std::string &v) {
                        int old;
                        if (pp_scan_count_int(val, old))
                            v = strprintf("1 %d \n", old + 1);
                    }});
    keys.push_back({"arraydim", PP_WHOLE_KEY, fixed(strprintf("1 %d \n", nv * 3))});
    keys.push_back({"array ", PP_WHOLE_KEY, [](const std::string &, const std::string &val, std::string &, std::string &v) {
                        std::string tok;
                        if (!pp_scan_count_token(val, tok))
                            return;
                        if (tok == "\"\"") {
                            v = "1 \"pss\"\n";
                            return;
                        }
                        tok.pop_back();
                        v = strprintf("1 %s,pss\" \n", tok.c_str());
                    }});
    return procpar_rewrite(pp, keys);
}

int pilotfix_main(int argc, char **argv)
{
    const reporter out{"", stdout};
    if (argc != 2) {
        report(out, "\nUSAGE: pilotfix fid_filename\n\n");
        return SMALLTOOLS_USAGE;
    }
    // argv[1] is taken as the directory holding procpar.
    const std::string dir = argv[1], path = dir + "/procpar", new_path = dir + "/procpar.new";
    ProcparText pp;
    if (procpar_read(path, pp) < 0) {
        report_sys(out, "Open", errno, "PILOTFIX: Can't open input procpar file %s.\n", path.c_str());
        return PILOTFIX_FAIL;
    }
    // nv starts at 0 before the lookup and goes to pilotfix_rewrite as it then stands.
    int nv = 0;
    procpar_get_int(pp, "nv ", nv);
    std::string text = pilotfix_rewrite(pp, nv);
    if (procpar_write_file(new_path, text) < 0) {
        report_sys(out, "Open", errno, "PILOTFIX: Can't open output procpar file %s.\n", new_path.c_str());
        return PILOTFIX_FAIL;
    }
    std::string failed;
    // procpar.new takes the place of procpar and the old file is kept as procpar.orig; failed
    // receives the path that went wrong.
    if (commit_swaps({{new_path, path, path + ".orig"}}, &failed) < 0) {
        // errno is saved first, since remove may change it.
        int e = errno;
        // procpar.new is removed only when the failure involved procpar or procpar.orig; otherwise
        // it is left in place.
        if (failed == path || failed == path + ".orig")
            ::remove(new_path.c_str());
        report_sys(out, "mv", e, "PILOTFIX: unable to replace %s.\n", path.c_str());
        return PILOTFIX_FAIL;
    }
    return 0;
}
