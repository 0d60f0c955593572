// Command strings of buttons, panel rows and host commands: the walk ends,
// every code is a command word's or -1, and every argument is text of the
// string (at most its 255 characters).
#include "frontend/button_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string kept = text.substr(0, text.find('\0')).substr(0, CMD_STRING_MAX);
    std::string arg;
    size_t steps = 0;
    CmdCursor cursor(text.c_str());
    for (int code = cursor.next(arg); code != 0; code = cursor.next(arg)) {
        if (code != -1 && (code < CMD_CLOSE || code > CMD_PREVIEW))
            std::abort();
        if (!arg.empty() && kept.find(arg) == std::string::npos)
            std::abort();
        if (++steps > kept.size() + 1)
            std::abort();  // each command uses at least one character
    }
    return 0;
}
