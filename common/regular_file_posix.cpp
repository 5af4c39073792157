#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/regular_file.h"

namespace quell {

namespace {

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

RegularFile::~RegularFile() { close(); }

bool RegularFile::open(const std::string& path) {
    close();
    // Looking before opening spares a device the side effects of an open
    // (a terminal, a serial port); the fstat afterwards catches a path that
    // was swapped in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error_number_ = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error_number_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // O_NONBLOCK: a FIFO put in place after the stat must not hang the open.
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
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    error_number_ = 0;
    return true;
}

std::int64_t RegularFile::read_at(void* buffer, std::size_t length, std::uint64_t offset) {
    if (!is_open()) {
        error_number_ = EBADF;
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(descriptor(handle_), bytes + done, length - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_number_ = errno;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::FILE* RegularFile::release_to_stdio() {
    if (!is_open()) {
        error_number_ = EBADF;
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor(handle_), "rb");
    if (file == nullptr) {
        error_number_ = errno;
        close();
        return nullptr;
    }
    handle_ = kNone;
    return file;
}

void RegularFile::close() {
    if (is_open()) ::close(descriptor(handle_));
    handle_ = kNone;
}

std::FILE* open_regular_file(const char* path) {
    RegularFile file;
    if (!file.open(path)) return nullptr;
    return file.release_to_stdio();
}

}  // namespace quell
