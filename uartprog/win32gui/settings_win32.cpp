#include "uartprog/win32gui/settings_win32.h"

#include <shlobj.h>
#include <windows.h>

#include <vector>

namespace quell::uart::win32gui {

std::string WindowsProfile::read_string(const std::string& path, std::string_view section,
                                        std::string_view key, std::string_view fallback) const {
    const std::string s(section);
    const std::string k(key);
    const std::string f(fallback);
    // The call cuts a value to the buffer and says so only by its length:
    // grow until there is room to spare.
    std::vector<char> buffer(256);
    for (;;) {
        const DWORD n = GetPrivateProfileStringA(s.c_str(), k.c_str(), f.c_str(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()), path.c_str());
        if (n + 1 < buffer.size() || buffer.size() >= (1u << 20))
            return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 4);
    }
}

bool WindowsProfile::write_string(const std::string& path, std::string_view section,
                                  std::string_view key, std::string_view value) const {
    // The call makes the file but not its folder (the user's own, the first
    // time).
    const std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos && slash > 0) {
        CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
    }
    return WritePrivateProfileStringA(std::string(section).c_str(), std::string(key).c_str(),
                                      std::string(value).c_str(), path.c_str()) != 0;
}

bool WindowsFolders::exists(const std::string& path) const {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WindowsFolders::can_write(const std::string& path) const {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Read-only is the file's own word, whoever could write it anyway
        // (an administrator; root under wine).
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }
    // A folder's access list says what only trying shows: a file of our own,
    // gone again when closed.
    const std::string probe =
        path + "\\~" + program_name_ + "-" + std::to_string(GetCurrentProcessId()) + ".probe";
    const HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

std::string WindowsFolders::user_folder() const {
    char folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return {};
    }
    return std::string(folder) + "\\" + program_name_;
}

std::string executable_path() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string program_name(const std::string& executable) {
    const std::size_t slash = executable.find_last_of("\\/");
    std::string name = slash == std::string::npos ? executable : executable.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

}  // namespace quell::uart::win32gui
