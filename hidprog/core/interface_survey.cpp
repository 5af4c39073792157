#include "hidprog/core/interface_survey.h"

#include "common/system_error_text.h"
#include "hidprog/core/signature.h"

namespace quell::hid {

std::string DescribeFailure(const HidFailure& failure) {
    std::string text = failure.call.empty() ? "failed" : failure.call;
    if (failure.error_number != 0)
        text += ": " + quell::failure_code_text(failure.call, failure.error_number);
    if (!failure.detail.empty()) text += " (" + failure.detail + ")";
    return text;
}

namespace {

void examine(HidTransport& transport, HidHandle handle, InterfaceSurvey& s) {
    s.attributes_read = transport.get_attributes(handle, s.attributes);
    if (!s.attributes_read) {
        s.verdict = "attributes unreadable: " + DescribeFailure(transport.last_failure());
        return;
    }
    s.caps_read = transport.get_caps(handle, s.caps);
    if (!s.caps_read) {
        s.verdict = "capabilities unreadable: " + DescribeFailure(transport.last_failure());
        return;
    }
    if (const SignatureCondition* failed = FirstFailingCondition(s.caps)) {
        s.verdict = DescribeFailedCondition(*failed, s.caps);
        // String 1 is still worth showing: it tells the devices apart.
        s.string_read = transport.get_indexed_string(handle, kIspStringIndex, s.string1);
        return;
    }
    s.string_read = transport.get_indexed_string(handle, kIspStringIndex, s.string1);
    if (!s.string_read) {
        s.verdict = "string 1 unreadable: " + DescribeFailure(transport.last_failure());
    } else if (s.string1 != kIspString) {
        s.verdict = "string 1 is not \"USB ISP\"";
    } else {
        s.matches = true;
        s.verdict = "matches";
    }
}

}  // namespace

bool SurveyInterfaces(HidTransport& transport, std::vector<InterfaceSurvey>& surveys) {
    surveys.clear();
    std::vector<HidInterface> interfaces;
    if (!transport.enumerate(interfaces)) return false;
    for (const HidInterface& interface : interfaces) {
        InterfaceSurvey& s = surveys.emplace_back();
        s.interface = interface;
        const HidHandle handle = transport.open(interface);
        if (handle == INVALID_HANDLE_VALUE) {
            s.verdict = "cannot open: " + DescribeFailure(transport.last_failure());
            continue;
        }
        examine(transport, handle, s);
        transport.close(handle);
    }
    return true;
}

}  // namespace quell::hid
