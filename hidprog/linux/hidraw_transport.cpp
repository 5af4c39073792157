// The hidraw transport. First form: lists nothing until the real layer lands.
#include <memory>
#include <string>
#include <vector>

#include "hidprog/linux/linux_hid.h"

namespace quell::hid {
namespace {

class EmptyHidraw final : public HidrawTransport {
public:
    bool enumerate(std::vector<HidInterface>& interfaces) override {
        interfaces.clear();
        return true;
    }
    HidHandle open(const HidInterface&) override { return INVALID_HANDLE_VALUE; }
    void close(HidHandle) override {}
    bool get_attributes(HidHandle, HidAttributes&) override { return false; }
    bool get_caps(HidHandle, HidCaps&) override { return false; }
    bool get_indexed_string(HidHandle, int, std::u16string&) override { return false; }
    bool set_feature(HidHandle, const std::uint8_t*, std::size_t) override { return false; }
    bool get_feature(HidHandle, std::uint8_t*, std::size_t) override { return false; }
    const HidFailure& last_failure() const override { return failure_; }
    std::vector<std::string> nodes_denied() const override { return {}; }

private:
    HidFailure failure_;
};

}  // namespace

std::unique_ptr<HidrawTransport> make_hidraw_transport() { return std::make_unique<EmptyHidraw>(); }

}  // namespace quell::hid
