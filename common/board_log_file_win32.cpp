#include <windows.h>
// clang-format off
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <cerrno>

#include "common/board_log_file.h"
#include "common/errno_win32.h"
#include "common/system_error_text.h"

namespace quell::fleet {

namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// In glibc's words for the errno value it stands for, as the Linux program
// says it (the same lines from both, the same tests).
std::string win32_error_words(DWORD error) {
    return quell::errno_text(quell::errno_from_win32_error(error));
}

// Where an open handle really leads, "\\?\" left out; empty when the
// system cannot say.
std::string final_path(HANDLE handle) {
    std::string path(MAX_PATH, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n =
            GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            if (path.rfind("\\\\?\\", 0) == 0) path.erase(0, 4);
            return path;
        }
        path.resize(n);  // n counts the terminating NUL here
    }
    return {};
}

// Whether `handle`, opened by `path`, is the file of that name in that
// folder and not one a link leads to. Wine opens a symbolic link of the Unix
// side as its target whatever the flags say; the path the handle really
// has tells. The folder is compared by where it leads in turn, so a log
// folder that is itself a link is as good as any. Names compare without
// regard to case, as NTFS and FAT take them.
bool is_the_named_file(HANDLE handle, const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const HANDLE folder_handle =
        CreateFileA(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder_handle == INVALID_HANDLE_VALUE) return false;
    std::string expected = final_path(folder_handle);
    CloseHandle(folder_handle);
    const std::string real = final_path(handle);
    if (expected.empty() || real.empty()) return false;
    if (expected.back() != '\\') expected += '\\';
    return _stricmp(real.c_str(), (expected + name).c_str()) == 0;
}

}  // namespace

bool BoardLogFile::open_file(const std::string& path, Existing existing, std::string& error) {
    close();
    error_ = 0;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or a junction
    // itself instead of what it points at, so it is refused below instead of
    // written through. Others may read the log meanwhile, nobody may write it.
    auto open_as = [&path](DWORD disposition) {
        return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    // A new file first: that never goes through a link, not even a dangling
    // one (wine follows a Unix link whatever the flags say, and would make
    // its target). Only a name that exists is opened as it is.
    HANDLE handle = open_as(CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
        existing == Existing::Emptied) {
        handle = open_as(OPEN_EXISTING);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        // A folder refuses the open as access denied; it is said to be a
        // folder, as on Linux.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        const bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        error = "cannot write the log file " + path + ": " +
                (folder ? quell::errno_text(EISDIR) : win32_error_words(why));
        return false;
    }
    // What was opened is looked at, whatever its name said: a pipe, a
    // device, a folder or a link is no log file of its own.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !is_the_named_file(handle, path)) {
        CloseHandle(handle);
        error = "the log file " + path + " exists and is not a regular file";
        return false;
    }
    // A hard link is a second name of one file, which no flag of the open
    // can see: the log would go to the file behind the other name as well.
    if (info.nNumberOfLinks > 1) {
        CloseHandle(handle);
        error = hard_link_refusal(path);
        return false;
    }
    // Emptied only now that it is known to be a file of its own.
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        const DWORD why = GetLastError();
        CloseHandle(handle);
        error = "cannot empty the log file " + path + ": " + win32_error_words(why);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

bool BoardLogFile::write_handle(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits.
        const DWORD ask = bytes.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), bytes.data(), ask, &written, nullptr) || written == 0) {
            note(quell::errno_from_win32_error(GetLastError()));
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool BoardLogFile::close_handle() {
    if (!CloseHandle(as_handle(handle_))) note(quell::errno_from_win32_error(GetLastError()));
    handle_ = kNone;
    return error_ == 0;
}

std::FILE* BoardLogFile::stream_of_handle() {
    // Binary, so the log's line ends stay those of the messages.
    const int fd = _open_osfhandle(handle_, _O_WRONLY | _O_BINARY);
    if (fd == -1) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        // The descriptor took the handle; closing one closes both.
        const int why = errno;
        _close(fd);
        handle_ = kNone;
        errno = why;
    }
    return file;
}

}  // namespace quell::fleet
