#include "uartprog/model/settings.h"

namespace quell::uart {

std::string settings_path_for(std::string_view executable, const PathStyle& style) {
    const std::size_t slash = executable.find_last_of(style.separators);
    const std::size_t name_begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = executable.rfind('.');
    std::string path(executable);
    if (dot != std::string_view::npos && dot >= name_begin) path.resize(dot);
    path += ".INI";
    return path;
}

SettingsFiles settings_files_for(const std::string& executable, const SettingsFolders& folders) {
    const PathStyle& style = folders.style();
    const std::string beside = settings_path_for(executable, style);
    const std::size_t slash = beside.find_last_of(style.separators);
    const std::string folder = slash == std::string::npos ? std::string() : beside.substr(0, slash);
    const std::string name = slash == std::string::npos ? beside : beside.substr(slash + 1);

    const std::string asked = folders.exists(beside) ? beside : folder;
    if (folders.can_write(asked)) return {beside, beside};

    const std::string own_folder = folders.user_folder();
    if (own_folder.empty()) return {beside, beside};
    std::string own = own_folder;
    if (style.separators.find(own.back()) == std::string_view::npos) own += style.separator;
    own += name;
    return {folders.exists(own) ? own : beside, own};
}

std::string read_com_name(const Profile& profile, const SettingsFiles& files) {
    return profile.read_string(files.read, kSettingsSection, kComNameKey, kComNameDefault);
}

bool save_com_name(const Profile& profile, const SettingsFiles& files, const std::string& current) {
    if (current == read_com_name(profile, files)) return false;
    if (current.find_first_of("\r\n") != std::string::npos) return false;
    return profile.write_string(files.write, kSettingsSection, kComNameKey, current);
}

}  // namespace quell::uart
