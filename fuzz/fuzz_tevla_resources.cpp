// The button resource reader: icon and button lines, continuation lines,
// the tree and the panel button lists; the word reader of the text files.
#include "frontend/button_parser.h"
#include "frontend/textfield.h"
#include "frontend/tevla.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One scratch file for the whole run, removed when the fuzzer exits.
    static char path[] = "/tmp/fuzz_tevla_res.XXXXXX";
    static bool made = [] {
        int fd = mkstemp(path);
        if (fd < 0)
            return false;
        close(fd);
        std::atexit([] { unlink(path); });
        return true;
    }();
    if (!made)
        return 0;
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    button_resources = ButtonResources{};
    read_button_resource(1, path);
    build_icon_button_class();
    get_button_list(1, "Acquire");
    get_button_list(1, "Fuzz");
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *t = get_text_field(text.c_str()); t; t = get_text_field(nullptr)) {
    }
    return 0;
}
