// Comparing logs: stage times change from run to run; everything else in a
// log must not.
#pragma once

#include <regex>
#include <string>

namespace quell::uart::test {

inline std::string without_times(const std::string& log) {
    static const std::regex time(R"(time : [0-9]+\.[0-9]{3})");
    return std::regex_replace(log, time, "time : #");
}

}  // namespace quell::uart::test
