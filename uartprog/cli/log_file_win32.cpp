#include <windows.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/errno_win32.h"
#include "uartprog/cli/log_file.h"

namespace quell::uart::cli {

namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string system_error_text(DWORD error) {
    return std::strerror(quell::errno_from_win32_error(error));
}

}  // namespace

LogFile::~LogFile() { close(); }

LogFile::LogFile(LogFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), error_(other.error_) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNone);
        error_ = other.error_;
    }
    return *this;
}

bool LogFile::open(const std::string& path, std::string& error) {
    close();
    error_ = 0;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or a junction
    // itself instead of what it points at, so it is refused below instead of
    // written through. Others may read the log meanwhile, nobody may write it.
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        error = "cannot write the log file " + path + ": " + system_error_text(why);
        return false;
    }
    // What was opened is looked at, whatever its name said: a pipe, a
    // device, a folder or a link is no log file of its own.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        error = "the log file " + path + " exists and is not a regular file";
        return false;
    }
    // Emptied only now that it is known to be a file of its own.
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        const DWORD why = GetLastError();
        CloseHandle(handle);
        error = "cannot empty the log file " + path + ": " + system_error_text(why);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

bool LogFile::write(std::string_view bytes) {
    if (handle_ == kNone) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits.
        const DWORD ask = bytes.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), bytes.data(), ask, &written, nullptr) || written == 0) {
            if (error_ == 0) error_ = quell::errno_from_win32_error(GetLastError());
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool LogFile::close() {
    if (handle_ == kNone) return error_ == 0;
    if (!CloseHandle(as_handle(handle_)) && error_ == 0) {
        error_ = quell::errno_from_win32_error(GetLastError());
    }
    handle_ = kNone;
    return error_ == 0;
}

}  // namespace quell::uart::cli
