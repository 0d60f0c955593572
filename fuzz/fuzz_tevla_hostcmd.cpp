// Host input of the front end: any bytes arriving on the input pipe (replies
// and host commands), and command strings of buttons.
#include "frontend/button_parser.h"
#include "frontend/tevla.h"
#include "frontend/zelt_channel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        tevla_state = TevlaState{};
        return true;
    }();
    (void)once;
    // One read of the input handler holds at most 256 bytes.
    for (size_t off = 0; off < size; off += ZELT_READ_MAX) {
        size_t n = size - off < ZELT_READ_MAX ? size - off : ZELT_READ_MAX;
        std::vector<char> buf(data + off, data + off + n);
        buf.push_back('\0');
        take_zelt_input(buf.data(), n);
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string arg;
    CmdCursor cursor(text.c_str());
    for (int code = cursor.next(arg), k = 0; code != 0 && k < 1000; code = cursor.next(arg), k++) {
    }
    std::vector<char> cmd(text.begin(), text.end());
    cmd.push_back('\0');
    parse_zelt_cmd(cmd.data());
    host_channel = HostChannel{};  // no event loop here: no timer or input handler to remove
    tevla_state.debug = 0;
    return 0;
}
