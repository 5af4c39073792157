#include "common/system_error_text.h"

#include <cerrno>

namespace quell {

namespace {

struct ErrnoWords {
    int error;
    const char* words;
};

// Every errno value mingw-w64's errno.h names, with glibc's words for it.
// Keyed by the names, so each platform's own numbers are met; where two
// names share a number on one platform (EAGAIN and EWOULDBLOCK on Linux)
// their words are the same.
constexpr ErrnoWords kGlibcWords[] = {
    {0, "Success"},
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {ESRCH, "No such process"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Bad file descriptor"},
    {ECHILD, "No child processes"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Invalid cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate ioctl for device"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {EDOM, "Numerical argument out of domain"},
    {EDEADLK, "Resource deadlock avoided"},
    {ENAMETOOLONG, "File name too long"},
    {ENOLCK, "No locks available"},
    {ENOSYS, "Function not implemented"},
    {ENOTEMPTY, "Directory not empty"},
    {EINVAL, "Invalid argument"},
    {ERANGE, "Numerical result out of range"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    {EDEADLOCK, "Resource deadlock avoided"},
    {ENOTSUP, "Operation not supported"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
    {EADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {EISCONN, "Transport endpoint is already connected"},
    {ENOBUFS, "No buffer space available"},
    {ECONNABORTED, "Software caused connection abort"},
    {EALREADY, "Operation already in progress"},
    {ECONNREFUSED, "Connection refused"},
    {ECONNRESET, "Connection reset by peer"},
    {EDESTADDRREQ, "Destination address required"},
    {EHOSTUNREACH, "No route to host"},
    {EMSGSIZE, "Message too long"},
    {ENETDOWN, "Network is down"},
    {ENETRESET, "Network dropped connection on reset"},
    {ENETUNREACH, "Network is unreachable"},
    {ENOPROTOOPT, "Protocol not available"},
    {ENOTSOCK, "Socket operation on non-socket"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {ECANCELED, "Operation canceled"},
    {EINPROGRESS, "Operation now in progress"},
    {EOPNOTSUPP, "Operation not supported"},
    {EWOULDBLOCK, "Resource temporarily unavailable"},
    {EOWNERDEAD, "Owner died"},
    {EPROTO, "Protocol error"},
    {EPROTONOSUPPORT, "Protocol not supported"},
    {EBADMSG, "Bad message"},
    {EIDRM, "Identifier removed"},
    {ENODATA, "No data available"},
    {ENOLINK, "Link has been severed"},
    {ENOMSG, "No message of desired type"},
    {ENOSR, "Out of streams resources"},
    {ENOSTR, "Device not a stream"},
    {ENOTRECOVERABLE, "State not recoverable"},
    {ETIME, "Timer expired"},
    {ETXTBSY, "Text file busy"},
    {ETIMEDOUT, "Connection timed out"},
    {ELOOP, "Too many levels of symbolic links"},
    {EPROTOTYPE, "Protocol wrong type for socket"},
    {EOVERFLOW, "Value too large for defined data type"},
};

}  // namespace

const char* glibc_errno_words(int error) {
    for (const ErrnoWords& entry : kGlibcWords) {
        if (entry.error == error) return entry.words;
    }
    return nullptr;
}

FailureKind classify_errno(int error) {
    switch (error) {
        case ENOENT:
            return FailureKind::Missing;
        case ENODEV:
        case ENXIO:
            return FailureKind::Gone;
        case EBUSY:
            return FailureKind::Busy;
        case EACCES:
        case EPERM:
            return FailureKind::Denied;
        case ETIMEDOUT:
            return FailureKind::TimedOut;
        // A stalled request (EPIPE), a reply the USB stack could not take
        // (EPROTO, EILSEQ), or a transfer that failed on the way (EIO).
        case EIO:
        case EPIPE:
        case EPROTO:
        case EILSEQ:
            return FailureKind::Transfer;
        default:
            return FailureKind::Other;
    }
}

std::string failure_code_text(std::string_view call, int code) {
    return keeps_system_code(call) ? system_error_text(static_cast<unsigned long>(code))
                                   : errno_text(code);
}

FailureKind classify_failure(std::string_view call, int code) {
    return keeps_system_code(call) ? classify_system_error(static_cast<unsigned long>(code))
                                   : classify_errno(code);
}

}  // namespace quell
