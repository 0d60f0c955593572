// Runs a program with its arguments as given (no shell between), its output
// and error output thrown away.
#pragma once

#include <string>
#include <vector>

namespace zwtest {

// The program's exit status; -1 when it could not be started or did not exit.
int run_quiet(const std::vector<std::string> &argv);

} // namespace zwtest
