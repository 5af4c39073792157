#include "uartprog/cli/port_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "common/fleet.h"
#include "uartprog/cli/command_line.h"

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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open --ports-from " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "--ports-from " + path + " is not a regular file";
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read --ports-from " + path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked as it is read, not from the size at open: the file may grow.
        if (text.size() > limit) {
            error = "--ports-from " + path + " is larger than " + std::to_string(limit) +
                    " bytes: no list of ports";
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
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
        bool exists = false;
        bool is_device = false;
        dev_t device = 0;
        dev_t file_system = 0;
        ino_t node = 0;
    };
    std::vector<Seen> seen;
    std::map<std::string, std::string> log_owner;
    for (const std::string& port : ports) {
        Seen now{port};
        struct stat st {};
        // stat() opens nothing: a port is never touched before its board's burn.
        now.exists = ::stat(port.c_str(), &st) == 0;
        if (now.exists) {
            now.is_device = S_ISCHR(st.st_mode);
            now.device = st.st_rdev;
            now.file_system = st.st_dev;
            now.node = st.st_ino;
        }
        for (const Seen& earlier : seen) {
            if (earlier.port == port) return "port " + port + " given twice";
            if (!now.exists || !earlier.exists) continue;
            const bool same_device =
                now.is_device && earlier.is_device && now.device == earlier.device;
            const bool same_node =
                now.file_system == earlier.file_system && now.node == earlier.node;
            if (same_device || same_node) {
                return "ports " + earlier.port + " and " + port + " are one device";
            }
        }
        const std::string log = quell::fleet::log_file_name(port);
        const auto [owner, added] = log_owner.emplace(log, port);
        if (!added) {
            return "ports " + owner->second + " and " + port + " would share the log file " + log;
        }
        seen.push_back(now);
    }
    return std::nullopt;
}

}  // namespace quell::uart::cli
