// What starting a Windows process from a test takes, shared by RunProcess
// and the window driver.
#pragma once

#include <string>
#include <vector>

namespace quell::testing {

// argv as one command line that the C runtime's parser reads back as
// argv: an argument with a blank or a quote quoted, a quote escaped with
// a backslash, the backslashes before a quote (or the closing one) doubled.
std::string QuotedCommandLine(const std::vector<std::string>& argv);

// This process's environment with the extra NAME=VALUE entries after it,
// as the block CreateProcess takes.
std::string EnvironmentBlock(const std::vector<std::string>& extra);

}  // namespace quell::testing
