#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "common/errno_win32.h"
#include "common/regular_file.h"

namespace quell {

namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool starts_with_device_prefix(const std::string& path) {
    return path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && path[2] == '.' &&
           path[3] == '\\';
}

// Windows turns a reserved name (NUL, CON, COM1, LPT1, ... in any folder)
// into the device's own path, \\.\NUL, and a pipe or a device is named
// that way to begin with (\\.\pipe\x, \\.\COM10). Knowing that before the
// open spares a serial port the open's side effects (DTR raised).
bool names_a_device(const std::string& path) {
    std::string full(MAX_PATH, '\0');
    for (;;) {
        const DWORD n =
            GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return false;  // the open that follows says what is wrong
        if (n < full.size()) {
            full.resize(n);
            return starts_with_device_prefix(full);
        }
        full.resize(n);  // n counts the terminating NUL here
    }
}

}  // namespace

RegularFile::~RegularFile() { close(); }

bool RegularFile::open(const std::string& path) {
    close();
    if (names_a_device(path)) {
        error_number_ = EINVAL;
        return false;
    }
    // A folder cannot be opened as a file: said as such rather than as the
    // access error the open would give.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error_number_ = errno_from_win32_error(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error_number_ = EISDIR;
        return false;
    }
    // Others may read it meanwhile, nobody may write it: the bytes read are
    // the bytes of one version of the file.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error_number_ = errno_from_win32_error(GetLastError());
        return false;
    }
    // What was opened is looked at too, whatever the name said: a path
    // swapped in between, or a device under a name Windows did not map.
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(handle, &size) ||
        size.QuadPart < 0) {
        error_number_ = EINVAL;
        CloseHandle(handle);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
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
        // ReadFile counts in 32 bits.
        const std::size_t left = length - done;
        const DWORD ask = left > (1U << 30) ? (1U << 30) : static_cast<DWORD>(left);
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFU);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(as_handle(handle_), bytes + done, ask, &got, &where)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            error_number_ = errno_from_win32_error(error);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

std::FILE* RegularFile::release_to_stdio() {
    if (!is_open()) {
        error_number_ = EBADF;
        return nullptr;
    }
    // The C runtime's descriptor owns the handle from here on.
    const int fd = _open_osfhandle(handle_, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error_number_ = EMFILE;
        close();
        return nullptr;
    }
    handle_ = kNone;
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        error_number_ = errno;
        _close(fd);
    }
    return file;
}

void RegularFile::close() {
    if (is_open()) CloseHandle(as_handle(handle_));
    handle_ = kNone;
}

std::FILE* open_regular_file(const char* path) {
    RegularFile file;
    if (!file.open(path)) return nullptr;
    return file.release_to_stdio();
}

}  // namespace quell
