// hidprog-cli's platform pieces on Windows: the C runtime's streams in
// binary, the console, the HID transport on SetupDi and hid.dll with the
// walk on the hub drivers, device paths and file names as Windows compares
// and forbids them, and the system's error codes in the hints.

// Our headers first: windows.h defines macros (INVALID_HANDLE_VALUE,
// interface) that the transport's header would otherwise meet.
#include "common/errno_win32.h"
#include "common/fleet.h"
#include "hidprog/cli/platform.h"
#include "hidprog/win32/hid_win32_transport.h"
#include "hidprog/win32/hub_driver_win32.h"

// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <cstring>
#include <vector>

namespace quell::hid::cli {

namespace {

// Whether standard error is a console that takes the bar's ANSI escapes.
bool g_console_with_escapes = false;

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string meaning_of(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return "busy: another program holds the boot loader; close it and try again";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
            return "the boot loader went away (unplugged, or it left its boot loader); plug it "
                   "in again and retry";
        case ERROR_GEN_FAILURE:
        case ERROR_CRC:
        case ERROR_IO_DEVICE:
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            return "the boot loader refused the report or the USB transfer failed; check the "
                   "cable, plug it in again and retry";
        case ERROR_SEM_TIMEOUT:
        case ERROR_TIMEOUT:
            return "the boot loader did not answer in time; plug it in again and retry";
        default:
            return "retry; if it fails again, plug the boot loader in again";
    }
}

// Where an open handle really leads, "\\?\" left out, in capitals (Windows
// compares names without regard to case); empty when the system cannot say.
std::string final_path(HANDLE handle) {
    std::string path(MAX_PATH, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n =
            GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            if (path.starts_with(R"(\\?\)")) path.erase(0, 4);
            return ascii_upper(path);
        }
        path.resize(n);  // too small: n counts the terminating NUL
    }
    return {};
}

// Whether `handle`, opened by `path`, is the file of that name in that
// folder and not one a link leads to: wine opens a symbolic link of the Unix
// side as its target whatever FILE_FLAG_OPEN_REPARSE_POINT says, and the
// path the handle really has tells. The folder is compared by where it
// leads in turn, so a log folder that is itself a link is as good as any.
bool is_the_named_file(HANDLE handle, const std::string& path) {
    const std::size_t slash = path.find_last_of(R"(\/)");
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
    return real == expected + ascii_upper(name);
}

}  // namespace

void PrepareStandardStreams() {
    // The messages keep their own line ends ("Get HID PREPARED DATA fail! \n"
    // included): in text mode the C runtime would write CR LF for each LF,
    // and a script comparing bytes would differ from the Linux program's.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Nothing to fill in for a missing standard handle: the C runtime keeps
    // descriptors 0 to 2 for the standard streams whether or not they have
    // a handle, and the dump, the devices and the log files are handles of
    // their own, so nothing opened later takes a standard stream's place.
    // Writing to a missing standard output fails, and the exit status says so.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode) != 0) {
        // Windows 10 and later draw the escapes once asked to; an older
        // console would print them, so it gets no bar at all.
        g_console_with_escapes =
            (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
            SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
}

// A console, not merely a character device: _isatty says yes to NUL and to
// a COM port as well.
bool StandardErrorIsTerminal() { return g_console_with_escapes; }

std::size_t TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<std::size_t>(columns);
    }
    return 80;
}

// SetupDi and hid.dll keep no state between callers that one board could
// spoil for another: each board's transport lists for itself. Permission is
// no matter of nodes here (the devices open without access rights), so there
// are no nodes denied to name.
BoardPlatform MachinePlatform() {
    BoardPlatform p;
    p.transport = make_win32_transport();
    p.walk = make_win32_chip_walk();
    return p;
}

// Device paths compare without regard to case, and \\.\ and \\?\ lead to the
// same device namespace.
std::string NodeKey(std::string_view node) {
    std::string key = ascii_upper(node);
    if (key.starts_with(R"(\\.\)")) key[2] = '?';
    return key;
}

// The listing's own spelling of the path, which the session's filter meets.
std::string ListedNode(const std::string& device, HidTransport& transport) {
    std::vector<HidInterface> interfaces;
    if (!transport.enumerate(interfaces)) return device;
    const std::string key = NodeKey(device);
    for (const HidInterface& listed : interfaces) {
        if (NodeKey(listed.path) == key) return listed.path;
    }
    return device;
}

std::string BoardLogFileName(std::string_view board) {
    return quell::fleet::windows_log_file_name(board);
}

// NTFS and FAT take names without regard to case.
std::string LogFileKey(std::string_view file_name) { return ascii_upper(file_name); }

std::FILE* CreateLogFile(const std::string& path, std::string& why) {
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
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
        handle = open_as(OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder refuses the open as access denied; it is said to be one,
        // as on Linux.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        const bool folder = error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        why = std::strerror(folder ? EISDIR : quell::errno_from_win32_error(error));
        return nullptr;
    }
    // What was opened is looked at, whatever its name said: a pipe, a device
    // or a link is no log file of its own.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !is_the_named_file(handle, path)) {
        CloseHandle(handle);
        why = "it exists and is not a regular file";
        return nullptr;
    }
    // Emptied only now that it is known to be a file of its own.
    if (SetEndOfFile(handle) == 0) {
        why = std::strerror(quell::errno_from_win32_error(GetLastError()));
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
        why = std::strerror(errno);
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        why = std::strerror(errno);
        _close(fd);  // closes the handle too
    }
    return file;
}

std::optional<std::string> SystemFailureHint(const HidFailure& failure) {
    // The Win32 layer names its calls as the platform does ("CreateFileA",
    // "HidD_SetFeature") and records GetLastError()'s code, for which the C
    // runtime's strerror has no words (31 would read "Too many links"); the
    // simulator and the files name theirs in lower case with an errno value.
    if (failure.call.empty() || failure.call.front() < 'A' || failure.call.front() > 'Z')
        return std::nullopt;
    const auto error = static_cast<DWORD>(failure.error_number);
    std::string line = failure.call;
    if (error != 0) line += ": error " + std::to_string(error);
    if (!failure.detail.empty()) line += " (" + failure.detail + ")";
    return line + ": " + meaning_of(error);
}

const char* ChipCountAccess() {
    return "it opens the USB host controllers and hubs; the update does not";
}

const HelpWords& Help() {
    static const HelpWords words{
        "  device prints them, go to DIR/NAME.log, NAME being the node with \\ / : ?\n"
        "  and the other characters Windows forbids in a name made _, and _ put before\n"
        "  a device name (COM1, NUL, ...), or board-K. What the single update\n",
        "  130, 149  interrupted by Ctrl-C or Ctrl-Break, 129 by closing the console,\n"
        "     143 by the system's shutdown: the operation stopped at the next report\n"
        "     and is not done\n",
        "130 interrupted-SIGINT, 143 interrupted-SIGTERM, 149 interrupted-SIGBREAK.\n",
    };
    return words;
}

}  // namespace quell::hid::cli
