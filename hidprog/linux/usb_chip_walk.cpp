// The attached-chip walk on libusb. First form: counts nothing until the
// real walk lands.
#include <memory>

#include "hidprog/linux/linux_hid.h"

namespace quell::hid {
namespace {

class EmptyWalk final : public ChipWalk {
public:
    void CountAttachedChips(int* count) override { *count = 0; }
};

}  // namespace

std::unique_ptr<ChipWalk> make_libusb_chip_walk() { return std::make_unique<EmptyWalk>(); }

}  // namespace quell::hid
