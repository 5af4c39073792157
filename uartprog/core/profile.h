// A part is a profile: its name, the size of its flash as the programmer
// sees it, and the largest image file it accepts. The windows bind one at
// build time; the command line takes --part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quell::uart {

// Both parts are driven with a 64 KB address space: the image buffer, the
// checksum range, the end of flash for clipping and for the page erase.
inline constexpr std::int32_t FLASH_SIZE = 65536;

struct PartProfile {
    std::string_view name;         // "QUELLARD"
    std::int32_t max_file_size;    // MAX_FILE_SIZE
    std::string_view caption;      // the window's caption, "QUELLARD_uartprog"
};

inline constexpr PartProfile QUELLARD{"QUELLARD", 65536, "QUELLARD_uartprog"};
inline constexpr PartProfile QUELLINE{"QUELLINE", 32768, "QUELLINE_uartprog"};

// "quellard" / "QUELLINE" in any case; nothing for other names.
std::optional<PartProfile> find_part(std::string_view name);

}  // namespace quell::uart
