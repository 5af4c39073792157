// The HID transport on the platform's own services: SetupDi lists the HID
// interfaces, CreateFileA opens them, and hid.dll answers the attributes,
// the capabilities (HidP_GetCaps, not our descriptor parser), the indexed
// strings and the feature reports.
#pragma once

#include <memory>

#include "hidprog/core/transport.h"

namespace quell::hid {

std::unique_ptr<HidTransport> make_win32_transport();

}  // namespace quell::hid
