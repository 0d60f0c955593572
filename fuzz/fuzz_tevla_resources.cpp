// The button resource reader: icon and button lines, continuation lines,
// the tree and the panel button lists; the word reader of the text files.
#include "frontend/button_parser.h"
#include "frontend/textfield.h"
#include "frontend/tevla.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        char tmpl[] = "/tmp/fuzz_tevla_res.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    reset_button_resources();
    read_button_resource(1, path.c_str());
    build_icon_button_class();
    get_button_list(1, "Acquire");
    get_button_list(1, "Fuzz");
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *t = get_text_field(text.c_str()); t; t = get_text_field(nullptr)) {
    }
    return 0;
}
