/*
 * Writes the bytes to a fresh file beside the target, then moves it over the target as the last
 * step. Once that file is open, writing, flushing and moving go on only while ok holds, so the
 * first failure is the one reported. Closing still happens after a failure, and then the new file
 * is deleted. An empty span skips the write loop and yields an empty file.
 */
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "common/errno_win32.h"
#include "common/whole_file.h"

namespace quell {

namespace {

bool failed(WholeFileFailure& failure, const char* call) {
    failure.call = call;
    // Reads the thread's last error, so call this before another API call can overwrite it.
    failure.error_number = errno_from_win32_error(GetLastError());
    return false;
}

// Hidden by its leading dot on the Linux side and beside the target, so
// that the move never crosses volumes; of this process and this call.
std::string temporary_name(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char tail[48];
    // In process 812 the first call turns C:\roms\a.bin into C:\roms\.a.bin.812.0.part.
    std::snprintf(tail, sizeof tail, ".%lu.%u.part", GetCurrentProcessId(), counter.fetch_add(1));
    return folder + "." + name + tail;
}

}  // namespace

bool write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                      WholeFileFailure& failure) {
    failure = {};
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        // A directory junction carries both attributes and counts as a link.
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        failure.call = "refused";
        failure.error_number = link ? ELOOP : EISDIR;
        failure.what = link ? "a link" : "a folder";
        return false;
    }
    const std::string temporary = temporary_name(path);
    // CREATE_NEW: never a file that is there already, nor one a link leads to.
    const HANDLE handle = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed(failure, "open");
    bool ok = GetFileType(handle) == FILE_TYPE_DISK;
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        failed(failure, "open");
    }
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
        const DWORD ask = left > (1U << 30) ? (1U << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, ask, &written, nullptr)) {
            ok = failed(failure, "write");
        } else if (written == 0) {
            // A successful write of zero bytes would loop forever and leaves no error for failed()
            // to read, so one is set.
            SetLastError(ERROR_HANDLE_DISK_FULL);
            ok = failed(failure, "write");
        } else {
            done += written;
        }
    }
    if (ok && !FlushFileBuffers(handle)) ok = failed(failure, "flush");
    // Closed even after a failure: the handle shares nothing, so the move or delete needs it gone.
    if (!CloseHandle(handle) && ok) ok = failed(failure, "close");
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = failed(failure, "rename");
    }
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

}  // namespace quell
