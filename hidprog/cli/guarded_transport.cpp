#include "hidprog/cli/guarded_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "hidprog/cli/interruption.h"
#include "hidprog/core/interface_survey.h"
#include "hidprog/core/isp_reports.h"

namespace quell::hid::cli {

namespace {
// Report ID, command and address fit in the first dozen bytes; the data
// after them would only bury those in a terminal.
constexpr std::size_t kBytesShown = 16;
}  // namespace

bool GuardedTransport::Interrupted(const char* call) {
    const int signal = interrupting_signal();
    if (signal == 0) return false;
    own_failure_ = true;
    failure_ = HidFailure{call, EINTR, "stopped by " + signal_name(signal)};
    return true;
}

const HidFailure& GuardedTransport::last_failure() const {
    return own_failure_ ? failure_ : inner_.last_failure();
}

bool GuardedTransport::enumerate(std::vector<HidInterface>& interfaces) {
    if (Interrupted("enumerate")) return false;
    // Cleared only after the check has passed and before the call, here and in the methods below,
    // so that last_failure again answers with what inner_ reports.
    own_failure_ = false;
    return inner_.enumerate(interfaces);
}

HidHandle GuardedTransport::open(const HidInterface& interface) {
    if (Interrupted("open")) return INVALID_HANDLE_VALUE;
    own_failure_ = false;
    const HidHandle handle = inner_.open(interface);
    if (log_ != nullptr) {
        std::fprintf(
            log_, "%shidprog-cli: open %s#%d: %s\n", prefix_.c_str(), interface.path.c_str(),
            interface.collection,
            handle == INVALID_HANDLE_VALUE ? DescribeFailure(inner_.last_failure()).c_str() : "ok");
    }
    return handle;
}

// Not refused after a signal: handles must still be released while the session winds down.
void GuardedTransport::close(HidHandle handle) {
    if (log_ != nullptr && handle != INVALID_HANDLE_VALUE)
        std::fprintf(log_, "%shidprog-cli: close\n", prefix_.c_str());
    inner_.close(handle);
}

bool GuardedTransport::get_attributes(HidHandle handle, HidAttributes& attributes) {
    if (Interrupted("get attributes")) return false;
    own_failure_ = false;
    return inner_.get_attributes(handle, attributes);
}

bool GuardedTransport::get_caps(HidHandle handle, HidCaps& caps) {
    if (Interrupted("get capabilities")) return false;
    own_failure_ = false;
    return inner_.get_caps(handle, caps);
}

bool GuardedTransport::get_indexed_string(HidHandle handle, int index, std::u16string& text) {
    if (Interrupted("get string")) return false;
    own_failure_ = false;
    return inner_.get_indexed_string(handle, index, text);
}

bool GuardedTransport::set_feature(HidHandle handle, const std::uint8_t* report,
                                   std::size_t length) {
    if (Interrupted("set feature")) return false;
    own_failure_ = false;
    const bool ok = inner_.set_feature(handle, report, length);
    Show("set feature", report, length, ok);
    return ok;
}

bool GuardedTransport::get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) {
    if (Interrupted("get feature")) return false;
    own_failure_ = false;
    const bool ok = inner_.get_feature(handle, report, length);
    Show("get feature", report, length, ok);
    return ok;
}

void GuardedTransport::Show(const char* what, const std::uint8_t* report, std::size_t length,
                            bool ok) {
    if (log_ == nullptr) return;
    std::string line = prefix_ + "hidprog-cli: " + what + " " + std::to_string(length) + " bytes:";
    // A space, two hex digits and the terminating null.
    char hex[4];
    for (std::size_t i = 0; i < length && i < kBytesShown; ++i) {
        std::snprintf(hex, sizeof hex, " %02x", report[i]);
        line += hex;
    }
    if (length > kBytesShown) line += " ...";
    // Asks inner_ directly, as a report shown here did reach it. This must come before another
    // call on inner_ can replace the failure.
    line += ok ? ": ok\n" : ": failed: " + DescribeFailure(inner_.last_failure()) + "\n";
    std::fputs(line.c_str(), log_);
}

}  // namespace quell::hid::cli
