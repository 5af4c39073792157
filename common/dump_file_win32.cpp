#include <windows.h>

#include <cerrno>

#include "common/dump_file.h"
#include "common/errno_win32.h"

namespace quell {

namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

void DumpFile::abandon() {
    if (fd_ != -1) CloseHandle(as_handle(fd_));
    fd_ = -1;
}

bool DumpFile::fail(const char* call) {
    error_number_ = errno_from_win32_error(GetLastError());
    failed_call_ = call;
    return false;
}

bool DumpFile::create(const std::string& path) {
    // CREATE_ALWAYS replaces an existing file, as O_TRUNC does; NUL is
    // accepted as /dev/null is. A named pipe never blocks the open: without
    // a free instance it fails at once.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail("open");
    regular_ = GetFileType(handle) == FILE_TYPE_DISK;
    fd_ = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

bool DumpFile::append(std::span<const std::uint8_t> data) {
    if (fd_ == -1) {
        SetLastError(ERROR_INVALID_HANDLE);
        error_number_ = EBADF;
        failed_call_ = "write";
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t left = data.size() - done;
        const DWORD ask = left > (1U << 30) ? (1U << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(as_handle(fd_), data.data() + done, ask, &written, nullptr)) {
            return fail("write");
        }
        if (written == 0) {
            SetLastError(ERROR_HANDLE_DISK_FULL);
            return fail("write");
        }
        done += written;
    }
    return true;
}

bool DumpFile::finish() {
    if (fd_ == -1) {
        error_number_ = EBADF;
        failed_call_ = "close";
        return false;
    }
    // A full disk or a network share may report a failed write only when
    // the data goes out; devices and pipes have nothing to flush.
    bool ok = true;
    if (regular_ && !FlushFileBuffers(as_handle(fd_))) ok = fail("flush");
    const HANDLE handle = as_handle(fd_);
    fd_ = -1;
    if (!CloseHandle(handle) && ok) ok = fail("close");
    return ok;
}

}  // namespace quell
