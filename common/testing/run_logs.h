// A production line's outputs as tests read them: the logs a run leaves
// (DIR/NAME-<UTC time>-<run id>.log, a new file each run) and the summary
// under its header line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace quell::testing {

// Every run's log of the board whose log name (as the platform makes it,
// without ".log") is `name`, oldest run first only as far as the names sort
// so (their times); nothing else in `dir` counts.
inline std::vector<std::string> run_logs(const std::string& dir, const std::string& name) {
    static const std::regex kRunPart(R"(-[0-9]{8}T[0-9]{6}\.[0-9]{3}Z-[0-9a-f]{16}\.log)");
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string file = entry.path().filename().string();
        if (file.size() > name.size() && file.compare(0, name.size(), name) == 0 &&
            std::regex_match(file.substr(name.size()), kRunPart)) {
            found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The one run's log of `name` in `dir`; "" (and a failure of the test) when
// there is none or more than one.
inline std::string run_log(const std::string& dir, const std::string& name) {
    const std::vector<std::string> found = run_logs(dir, name);
    if (found.size() == 1) return found.front();
    ADD_FAILURE() << found.size() << " logs of " << name << " in " << dir;
    return {};
}

inline constexpr const char* kSummaryHeader = "board\tstatus\tbytes\tcrc\tseconds\n";

// A summary's lines below its header; the header must be its first line.
inline std::string summary_body(const std::string& out) {
    const std::string header = kSummaryHeader;
    if (out.compare(0, header.size(), header) != 0) {
        ADD_FAILURE() << "the summary does not begin with its header:\n" << out;
        return out;
    }
    return out.substr(header.size());
}

}  // namespace quell::testing
