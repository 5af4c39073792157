// The hub driver interface on the platform's own calls, and the chip walk
// on it, for the Windows build of the HID programmer.
#pragma once

#include <memory>

#include "hidprog/core/chip_walk.h"
#include "hidprog/win32/hub_chip_walk.h"

namespace quell::hid {

// CreateFileA and DeviceIoControl. Paths are converted to the ANSI code page.
std::unique_ptr<HubDriver> make_win32_hub_driver();

// The attached-chip walk over the machine's host controllers, owning its driver.
std::unique_ptr<ChipWalk> make_win32_chip_walk();

}  // namespace quell::hid
