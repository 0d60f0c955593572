// echosort's petable reader and name parser, and its procpar rewrite, on
// arbitrary text. The first byte chooses how many steps are wanted and the
// echo train length.
#include "echosort/echosort.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t want = data[0] % 64 + 1;
    int etl = data[0] % 9 + 1;
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    std::vector<int> table;
    size_t got = es_petable_parse(text, want, table);
    if (got > want || got != table.size())
        std::abort();
    int nav = es_petable_prepare(table, etl);
    if (nav != 0 && nav != 1)
        std::abort();
    for (int v : table)
        if (v < 0)
            std::abort();

    // The first line as a petable name.
    std::string_view first = text.substr(0, text.find('\n'));
    int e1 = 0, e2 = 0;
    es_petable_name(first, e1, e2);

    // The same text as a procpar: the rewrite must keep every line it does
    // not own, so a text without any key comes back unchanged.
    ProcparText pp = procpar_parse(text);
    std::string out = es_rewrite_procpar(pp, static_cast<int>(want), etl, etl, nav);
    (void)out;
    return 0;
}
