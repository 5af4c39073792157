// Every present HID interface examined the way the boot loader search
// examines it, each with the reason it would be passed over: what
// `hidprog-cli list` prints. Read-only: each handle is closed again.
#pragma once

#include <string>
#include <vector>

#include "hidprog/core/caps.h"
#include "hidprog/core/transport.h"

namespace quell::hid {

struct InterfaceSurvey {
    HidInterface interface;
    bool attributes_read = false;
    HidAttributes attributes;
    bool caps_read = false;
    HidCaps caps;
    bool string_read = false;
    std::u16string string1;
    bool matches = false;
    // "matches", or the first step the search would fail at:
    // "cannot open: ...", "NumberFeatureButtonCaps is 1, not 2", ...
    std::string verdict;
};

// False when the transport gives no list at all.
bool SurveyInterfaces(HidTransport& transport, std::vector<InterfaceSurvey>& surveys);

// "open /dev/hidraw3: Permission denied", "HidD_SetFeature: General failure
// (error 31)", from a transport's failure record: its code read as the layer
// that made it meant it (common/system_error_text.h).
std::string DescribeFailure(const HidFailure& failure);

}  // namespace quell::hid
