#include "uartprog/cli/windows_names.h"

#include <algorithm>
#include <array>

namespace quell::uart::cli {

namespace {

bool forbidden_in_name(unsigned char c) {
    return c < 0x20 ||
           std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_device_name(std::string_view base) {
    // Windows drops trailing spaces (and dots, which the base cannot hold)
    // before it compares.
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    const std::string upper = ascii_upper(base);
    constexpr std::array kNames{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(kNames.begin(), kNames.end(), upper) != kNames.end()) return true;
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) {
        return false;
    }
    const std::string_view number = std::string_view(upper).substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    // The superscripts 1, 2 and 3 count as digits here: one byte each in
    // the ANSI code page (Latin-1's B9, B2, B3), two in UTF-8.
    for (const std::string_view superscript :
         {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
        if (number == superscript) return true;
    }
    return false;
}

}  // namespace

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string windows_log_file_name(std::string_view board) {
    std::string name(board);
    for (char& c : name) {
        if (forbidden_in_name(static_cast<unsigned char>(c))) c = '_';
    }
    const bool device = is_device_name(std::string_view(name).substr(0, name.find('.')));
    return (device ? "_" : "") + name + ".log";
}

}  // namespace quell::uart::cli
