#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "crcsum/standard_output.h"

namespace crcsum {

bool PrepareStandardOutput() {
    // A reader that went away, or a file at the size limit (ulimit -f),
    // shows as a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // With standard output closed, the image would be opened as descriptor
    // 1 and the report aimed at it; /dev/null holds the place instead, and
    // the report counts as lost.
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return true;
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && fd != STDOUT_FILENO) close(fd);
    return false;
}

}  // namespace crcsum
