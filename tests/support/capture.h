// What a piece of code writes to a descriptor (standard output, say),
// through the C library or straight to the descriptor: the descriptor points
// at a scratch file while the code runs and is put back afterwards.
#pragma once

#include <functional>
#include <string>

namespace zwtest {

// Runs f with fd sent to a scratch file and returns what reached it. C stdio
// buffers are flushed before and after. Empty when the file could not be
// made (f does not run then, and ok, when given, says false).
std::string capture_fd(int fd, const std::function<void()> &f, bool *ok = nullptr);

} // namespace zwtest
