#include "common/dump_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quell {

void DumpFile::abandon() {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = -1;
}

bool DumpFile::fail(const char* call) {
    error_number_ = errno;
    failed_call_ = call;
    return false;
}

bool DumpFile::create(const std::string& path) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return fail("open");
    // Non-blocking was for the open only. A pipe with a slow reader must
    // take every block, not refuse one with EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail("fcntl");
        ::close(fd);
        return false;
    }
    struct stat st {};
    regular_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    fd_ = fd;
    return true;
}

bool DumpFile::append(std::span<const std::uint8_t> data) {
    if (fd_ < 0) {
        errno = EBADF;
        return fail("write");
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(static_cast<int>(fd_), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool DumpFile::finish() {
    if (fd_ < 0) {
        errno = EBADF;
        return fail("close");
    }
    // Some file systems (NFS, a full quota) report a failed write only when
    // the data goes out; devices and pipes have nothing to flush.
    bool ok = true;
    if (regular_ && ::fdatasync(static_cast<int>(fd_)) != 0) ok = fail("fdatasync");
    const int fd = static_cast<int>(fd_);
    fd_ = -1;
    if (::close(fd) != 0 && ok) ok = fail("close");
    return ok;
}

}  // namespace quell
