// The transport the command line hands the session: the machine's or the
// simulator's, with what the command line adds around each call. Once a
// signal came every call fails (close excepted, so the device is still
// released), which sends the operation down its failure path at the next
// report; with -v each call is shown. What the reports did and how many
// went is the session's to say (its result, its report observer), not read
// back out of them here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "hidprog/core/transport.h"

namespace quell::hid::cli {

class GuardedTransport final : public HidTransport {
public:
    // `log`: where -v shows each report; nullptr shows nothing. `prefix`
    // goes before each of those lines (a production line's "board-2: ").
    GuardedTransport(HidTransport& inner, std::FILE* log, std::string prefix = {})
        : inner_(inner), log_(log), prefix_(std::move(prefix)) {}

    bool enumerate(std::vector<HidInterface>& interfaces) override;
    HidHandle open(const HidInterface& interface) override;
    void close(HidHandle handle) override;
    bool get_attributes(HidHandle handle, HidAttributes& attributes) override;
    bool get_caps(HidHandle handle, HidCaps& caps) override;
    bool get_indexed_string(HidHandle handle, int index, std::u16string& text) override;
    bool set_feature(HidHandle handle, const std::uint8_t* report, std::size_t length) override;
    bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) override;
    const HidFailure& last_failure() const override;

private:
    // True (with the failure noted) when a signal has asked us to stop.
    bool Interrupted(const char* call);
    void Show(const char* what, const std::uint8_t* report, std::size_t length, bool ok);

    HidTransport& inner_;
    std::FILE* log_;
    std::string prefix_;
    bool own_failure_ = false;
    HidFailure failure_;
};

}  // namespace quell::hid::cli
