#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "common/whole_file.h"

namespace quell {

namespace {

bool failed(WholeFileFailure& failure, const char* call, int error_number) {
    failure.call = call;
    failure.error_number = error_number;
    return false;
}

// The temporary file's name: hidden, beside the target (a rename never
// crosses a file system), and of this process and this call, so that
// boards writing side by side never meet.
std::string temporary_name(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char tail[48];
    std::snprintf(tail, sizeof tail, ".%ld.%u.part", static_cast<long>(::getpid()),
                  counter.fetch_add(1));
    return folder + "." + name + tail;
}

}  // namespace

bool write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                      WholeFileFailure& failure) {
    failure = {};
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        failure.call = "refused";
        failure.error_number = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        failure.what = S_ISLNK(st.st_mode)   ? "a link"
                       : S_ISDIR(st.st_mode) ? "a folder"
                                             : "not a regular file";
        return false;
    }
    const std::string temporary = temporary_name(path);
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return failed(failure, "open", errno);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = failed(failure, "write", n < 0 ? errno : EIO);
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // Some file systems (NFS, a full quota) report a failed write only when
    // the data goes out.
    if (ok && ::fdatasync(fd) != 0) ok = failed(failure, "fdatasync", errno);
    if (::close(fd) != 0 && ok && errno != EINTR) ok = failed(failure, "close", errno);
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = failed(failure, "rename", errno);
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace quell
