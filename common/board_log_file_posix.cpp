#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/board_log_file.h"
#include "common/system_error_text.h"

namespace quell::fleet {

bool BoardLogFile::open_file(const std::string& path, Existing existing, std::string& error) {
    close();
    error_ = 0;
    // O_NOFOLLOW: a planted link is refused, not written through;
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting;
    // O_EXCL: only a name nobody has is made, and no link is ever followed.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                              (existing == Existing::Refused ? O_EXCL : 0),
                          0666);
    if (fd < 0) {
        error = "cannot write the log file " + path + ": " + quell::errno_text(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "the log file " + path + " exists and is not a regular file";
        return false;
    }
    // A hard link is a second name of one file, and O_NOFOLLOW cannot see
    // it: the log would go to the file behind the other name as well.
    if (st.st_nlink > 1) {
        ::close(fd);
        error = hard_link_refusal(path);
        return false;
    }
    // Emptied only now that it is known to be a file of its own.
    if (::ftruncate(fd, 0) != 0) {
        error = "cannot empty the log file " + path + ": " + quell::errno_text(errno);
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

bool BoardLogFile::write_handle(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            note(n < 0 ? errno : EIO);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool BoardLogFile::close_handle() {
    // close() reports a write the file system could not keep after all
    // (NFS, a full quota); EINTR leaves the descriptor closed on Linux.
    if (::close(static_cast<int>(handle_)) != 0 && errno != EINTR) note(errno);
    handle_ = kNone;
    return error_ == 0;
}

std::FILE* BoardLogFile::stream_of_handle() { return ::fdopen(static_cast<int>(handle_), "wb"); }

}  // namespace quell::fleet
