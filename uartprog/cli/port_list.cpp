#include "uartprog/cli/port_list.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <string_view>

#include "common/regular_file.h"
#include "common/system_error_text.h"
#include "uartprog/cli/command_line.h"
#include "uartprog/cli/platform.h"

namespace quell::uart::cli {

namespace {

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The bytes of a regular file of at most `limit` bytes.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit,
                                           std::string& error) {
    quell::RegularFile file;
    if (!file.open(path)) {
        const int why = file.error_number();
        error = why == EISDIR || why == EINVAL
                    ? "--ports-from " + path + " is not a regular file"
                    : "cannot open --ports-from " + path + ": " + quell::errno_text(why);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const std::int64_t n = file.read_at(buffer, sizeof buffer, text.size());
        if (n < 0) {
            error =
                "cannot read --ports-from " + path + ": " + quell::errno_text(file.error_number());
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked as it is read, not from the size at open: the file may grow.
        if (text.size() > limit) {
            error = "--ports-from " + path + " is larger than " + std::to_string(limit) +
                    " bytes: no list of ports";
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace

std::optional<std::vector<std::string>> read_ports_file(const std::string& path,
                                                        std::string& error) {
    const std::optional<std::string> text = read_small_file(path, kMaxPortsFileBytes, error);
    if (!text) return std::nullopt;
    std::vector<std::string> ports;
    std::string_view rest = *text;
    for (std::size_t number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // No path holds a NUL: the file is not what it was said to be.
        if (line.find('\0') != std::string_view::npos) {
            error =
                "--ports-from " + path + ": line " + std::to_string(number) + " holds a NUL byte";
            return std::nullopt;
        }
        const std::string_view port = trimmed(line);
        if (port.empty() || port.front() == '#') continue;
        ports.emplace_back(port);
    }
    return ports;
}

std::optional<std::string> conflicting_ports(const std::vector<std::string>& ports) {
    struct Seen {
        std::string port;
        std::optional<std::string> identity;
    };
    std::vector<Seen> seen;
    std::map<std::string, std::string> log_owner;
    for (const std::string& port : ports) {
        Seen now{port, port_identity(port)};
        for (const Seen& earlier : seen) {
            if (earlier.port == port) return "port " + port + " given twice";
            if (now.identity && earlier.identity && *now.identity == *earlier.identity) {
                return "ports " + earlier.port + " and " + port + " are one device";
            }
        }
        const std::string log = board_log_file_name(port);
        const auto [owner, added] = log_owner.emplace(log_file_key(log), port);
        if (!added) {
            return "ports " + owner->second + " and " + port + " would share the log file " + log;
        }
        seen.push_back(now);
    }
    return std::nullopt;
}

}  // namespace quell::uart::cli
