/*
 * Puts a gate before the wrapped transport: each call here asks stopped() first and goes on to
 * inner() only while no stop has been asked for. After a stop the call fails by itself with EINTR,
 * and last_failure() reports that instead of the wrapped transport's own failure.
 */
#include "hidprog/model/stoppable_transport.h"

#include <cerrno>

namespace quell::hid::model {

// A call that is let through clears own_failure_, so that last_failure() asks inner() about it.
bool StoppableTransport::stopped(const char* call) {
    if (!stop_asked()) {
        own_failure_ = false;
        return false;
    }
    own_failure_ = true;
    failure_ = HidFailure{call, EINTR, "stopped"};
    return true;
}

const HidFailure& StoppableTransport::last_failure() const {
    return own_failure_ ? failure_ : inner().last_failure();
}

bool StoppableTransport::enumerate(std::vector<HidInterface>& interfaces) {
    return !stopped("enumerate") && inner().enumerate(interfaces);
}

HidHandle StoppableTransport::open(const HidInterface& interface) {
    // Here a refusal has to be an invalid handle, the result being no bool.
    if (stopped("open")) return INVALID_HANDLE_VALUE;
    return inner().open(interface);
}

bool StoppableTransport::get_attributes(HidHandle handle, HidAttributes& attributes) {
    return !stopped("get attributes") && inner().get_attributes(handle, attributes);
}

bool StoppableTransport::get_caps(HidHandle handle, HidCaps& caps) {
    return !stopped("get capabilities") && inner().get_caps(handle, caps);
}

bool StoppableTransport::get_indexed_string(HidHandle handle, int index, std::u16string& text) {
    return !stopped("get string") && inner().get_indexed_string(handle, index, text);
}

bool StoppableTransport::set_feature(HidHandle handle, const std::uint8_t* report,
                                     std::size_t length) {
    return !stopped("set feature") && inner().set_feature(handle, report, length);
}

bool StoppableTransport::get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) {
    return !stopped("get feature") && inner().get_feature(handle, report, length);
}

}  // namespace quell::hid::model
