#include "hidprog/core/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/crc16.h"

namespace quell::hid {

ImageFile::~ImageFile() { close(); }

bool ImageFile::open(const std::string& path) {
    close();
    // Looking before opening spares a device the side effects of an open;
    // fstat afterwards catches a path swapped in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error_number_ = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error_number_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error_number_ = errno;
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_number_ = errno != 0 ? errno : EINVAL;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    error_number_ = 0;
    return true;
}

bool ImageFile::read(std::span<std::uint8_t> buffer) {
    if (fd_ < 0) {
        error_number_ = EBADF;
        return false;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n =
            ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_number_ = errno;
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ImageFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::uint16_t ChecksumImageCrc(std::span<const std::uint8_t, CRC_SPAN> buffer) {
    return ComputeCrc16(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0xFFFF, 0x0000);
}

std::string FormatCrcText(std::uint16_t crc) {
    char text[8];
    std::snprintf(text, sizeof text, "%4X", static_cast<unsigned>(crc));
    return std::string(text) + "h";
}

}  // namespace quell::hid
