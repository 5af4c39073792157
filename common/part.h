// The two parts the tool set serves, defined once: every program, simulator
// and window reads its sizes and captions from here. The windows bind one
// part when they are built; the command lines take --part.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quell {

struct Part {
    std::string_view name;               // "QUELLARD"
    std::int32_t flash_size;             // bytes of on-chip flash; also the largest image file
    std::string_view uart_caption;       // the serial programmer's window caption
    std::string_view hid_caption;        // the HID programmer's dialog caption
    std::string_view uart_default_info;  // what a serial boot loader answers by default
};

inline constexpr Part QUELLARD{"QUELLARD", 65536, "QUELLARD_uartprog",
                               "QUELLARD USB ISP( Ver 1.15)", "QUELLARD ISP-V1.0 0000"};
inline constexpr Part QUELLINE{"QUELLINE", 32768, "QUELLINE_uartprog",
                               "QUELLINE USB ISP( Ver 1.15)", "QUELLINE ISP-V1.0 0000"};

// The part named, in any letter case ("quellard", "QUELLINE"); nothing for
// other names.
std::optional<Part> find_part(std::string_view name);

}  // namespace quell
