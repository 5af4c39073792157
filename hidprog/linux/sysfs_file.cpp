#include "hidprog/linux/sysfs_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace quell::hid {

namespace {

// Up to `count` bytes from the start of a regular file; *longer says
// whether the file held more.
std::optional<std::vector<std::uint8_t>> read_bounded(const std::string& path, std::size_t count,
                                                      bool* longer, int* error_number) {
    auto fail = [error_number](int e) -> std::optional<std::vector<std::uint8_t>> {
        if (error_number != nullptr) *error_number = e;
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(EINVAL);
    }
    // One byte more than asked for, to tell a file of that size from a longer one.
    std::vector<std::uint8_t> bytes(count + 1);
    std::size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int e = errno;
            ::close(fd);
            return fail(e);
        }
    }
    ::close(fd);
    *longer = used > count;
    bytes.resize(used > count ? count : used);
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_small_file(const std::string& path, std::size_t limit,
                                                         int* error_number) {
    bool longer = false;
    auto bytes = read_bounded(path, limit, &longer, error_number);
    if (bytes && longer) {
        if (error_number != nullptr) *error_number = EFBIG;
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> read_file_head(const std::string& path, std::size_t count,
                                                        int* error_number) {
    bool longer = false;
    return read_bounded(path, count, &longer, error_number);
}

std::optional<std::string> hidraw_device_dir(const std::string& node_path) {
    const auto slash = node_path.rfind('/');
    const std::string name = slash == std::string::npos ? node_path : node_path.substr(slash + 1);
    constexpr std::string_view prefix = "hidraw";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    }
    return "/sys/class/hidraw/" + name + "/device";
}

std::optional<unsigned> read_decimal_file(const std::string& path, unsigned max) {
    const auto bytes = read_small_file(path, 32);
    if (!bytes) return std::nullopt;
    std::size_t end = bytes->size();
    if (end > 0 && (*bytes)[end - 1] == '\n') --end;
    if (end == 0) return std::nullopt;
    unsigned long value = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t c = (*bytes)[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > max) return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

}  // namespace quell::hid
