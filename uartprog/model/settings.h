// The window's one remembered setting, the port, in an INI file beside the
// executable: which file, and when it is read and written. The reading and
// writing themselves are the platform's profile calls (Profile); where the
// executable's folder cannot be written, the questions about files go to
// the platform too (SettingsFolders), and the answer is the same rule on
// both systems.
#pragma once

#include <string>
#include <string_view>

namespace quell::uart {

inline constexpr std::string_view kSettingsSection = "Form";
inline constexpr std::string_view kComNameKey = "ComName";
inline constexpr std::string_view kComNameDefault = "COM1";

// How a system writes paths: the characters that end a folder's name, and
// the one to join a folder and a name with.
struct PathStyle {
    std::string_view separators;
    char separator;
};
inline constexpr PathStyle kPosixPaths{"/", '/'};
inline constexpr PathStyle kWindowsPaths{"\\/", '\\'};

// The executable's path with its extension replaced by ".INI", appended
// when its name has none: C:\tools\prog.exe gives C:\tools\prog.INI.
std::string settings_path_for(std::string_view executable, const PathStyle& style);

// Where the remembered port is read from and written to.
struct SettingsFiles {
    std::string read;   // at start-up, and again when the window goes
    std::string write;  // when the window goes with another port selected
    bool operator==(const SettingsFiles&) const = default;
};

// What the settings' rule asks of the file system.
class SettingsFolders {
public:
    virtual ~SettingsFolders() = default;
    virtual const PathStyle& style() const = 0;
    virtual bool exists(const std::string& path) const = 0;
    // Whether the file, or the folder, can be written.
    virtual bool can_write(const std::string& path) const = 0;
    // The user's own folder for this program's settings; empty when the
    // system gives none.
    virtual std::string user_folder() const = 0;
};

// The file beside the executable, unless that file (or the folder, when the
// file does not exist) cannot be written: then the same name in the user's
// own folder is written instead, and read too once it exists. Until then
// the file beside the executable still gives the remembered port (an
// installed program's file, which the user cannot change).
SettingsFiles settings_files_for(const std::string& executable, const SettingsFolders& folders);

// The platform's profile calls on one file.
class Profile {
public:
    virtual ~Profile() = default;
    // The value of `key` in `section` of the file at `path` (names matched
    // without regard to case), or `fallback` when the file, the section or
    // the key is missing or cannot be read.
    virtual std::string read_string(const std::string& path, std::string_view section,
                                    std::string_view key, std::string_view fallback) const = 0;
    // Sets `key` in `section` of the file at `path`, making the file (and
    // its folder) when missing; false when nothing was written.
    virtual bool write_string(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view value) const = 0;
};

// "ComName" of section "Form" in the file read; "COM1" when it is missing.
std::string read_com_name(const Profile& profile, const SettingsFiles& files);

// Writes `current` as "ComName" when it differs (exactly) from what
// read_com_name gives now, so no file is made for a selection equal to the
// default. A name holding a line end is never written: it would end the
// line and begin another of its own making. True when it wrote.
bool save_com_name(const Profile& profile, const SettingsFiles& files, const std::string& current);

}  // namespace quell::uart
