// Runs a program with its arguments as given (no shell between), its output
// thrown away; its error output too, or into err_file when one is named.
#pragma once

#include <string>
#include <vector>

namespace zwtest {

// The program's exit status; -1 when it could not be started or did not exit.
// env: "NAME=value" settings added to this process's environment.
int run_quiet(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
              const std::string &err_file = "");

} // namespace zwtest
