// The settings rule's questions and the profile calls on Windows' own
// calls: GetPrivateProfileStringA and WritePrivateProfileStringA, the file
// beside the executable or the user's application data folder.
#pragma once

#include <string>

#include "uartprog/model/settings.h"

namespace quell::uart::win32gui {

class WindowsProfile final : public Profile {
public:
    std::string read_string(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view fallback) const override;
    bool write_string(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value) const override;
};

class WindowsFolders final : public SettingsFolders {
public:
    // The user's folder is APPDATA's folder named after the program.
    explicit WindowsFolders(std::string program_name) : program_name_(std::move(program_name)) {}
    const PathStyle& style() const override { return kWindowsPaths; }
    bool exists(const std::string& path) const override;
    // A file that opens for writing; a folder in which a file can be made.
    bool can_write(const std::string& path) const override;
    std::string user_folder() const override;

private:
    std::string program_name_;
};

// This program's full path, and its name without folder and extension.
std::string executable_path();
std::string program_name(const std::string& executable);

}  // namespace quell::uart::win32gui
