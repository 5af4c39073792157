// The dialog's transport around the real one, which a stop asked from the
// dialog's thread ends at the next report: from then on every call fails at
// once (close excepted, so the device is still released), and the
// operation leaves through its own failure path, which releases the device.
// The command line's guarded transport does the same on a signal's record
// (hidprog/cli/guarded_transport.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hidprog/core/transport.h"

namespace quell::hid::model {

class StoppableTransport final : public ForwardingTransport {
public:
    using ForwardingTransport::ForwardingTransport;

    // From any thread; for good.
    void stop() { stop_asked_.store(true, std::memory_order_release); }
    bool stop_asked() const { return stop_asked_.load(std::memory_order_acquire); }

    bool enumerate(std::vector<HidInterface>& interfaces) override;
    HidHandle open(const HidInterface& interface) override;
    bool get_attributes(HidHandle handle, HidAttributes& attributes) override;
    bool get_caps(HidHandle handle, HidCaps& caps) override;
    bool get_indexed_string(HidHandle handle, int index, std::u16string& text) override;
    bool set_feature(HidHandle handle, const std::uint8_t* report, std::size_t length) override;
    bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) override;
    const HidFailure& last_failure() const override;

private:
    // True, the failure noted, once the stop has been asked for.
    bool stopped(const char* call);

    std::atomic<bool> stop_asked_{false};
    // The operation's thread only.
    bool own_failure_ = false;
    HidFailure failure_;
};

}  // namespace quell::hid::model
