// A hidraw node's kernel side: the hidraw ioctls answered by the simulated
// boot loader's model, so that the emulated device behaves exactly as the
// simulated one. Decoys are the same device with another descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "hidprog/linux/tests/testbed.h"
#include "hidprog/sim/boot_loader_model.h"

namespace quell::hid::emul {

class HidrawHandler final : public IoctlHandler {
public:
    HidrawHandler(std::vector<std::uint8_t> report_descriptor, std::uint16_t vendor,
                  std::uint16_t product, std::uint32_t flash_size = 65536);

    // The device goes away while the `set`-th feature report is on its way
    // (counted from 1): that report and every later call get ENODEV, as
    // from an unplugged device; `unplugged` runs once, on umockdev's thread,
    // while the program still waits for the call.
    void unplug_at_set(int set, std::function<void()> unplugged);

    // Hostile answers: feature reports fetched come back `bytes` long, and
    // HIDIOCGRDESCSIZE claims `size` whatever the descriptor holds.
    void answer_short(std::size_t bytes);
    void claim_descriptor_size(int size);

    std::vector<std::uint8_t> flash() const;
    bool exited() const;
    // Feature reports the model received, in order.
    std::vector<std::vector<std::uint8_t>> received() const;
    bool unplugged() const;

protected:
    void on_ioctl(UMockdevIoctlClient* client) override;

private:
    // The result and errno of one ioctl.
    struct Outcome {
        long result;
        int error;
    };
    Outcome answer(unsigned long request, UMockdevIoctlClient* client);

    const std::vector<std::uint8_t> descriptor_;
    const std::uint16_t vendor_;
    const std::uint16_t product_;
    mutable std::mutex mutex_;
    hidsim::BootLoaderModel model_;
    std::optional<std::size_t> answer_length_;
    std::optional<int> claimed_size_;
    int sets_ = 0;
    int unplug_at_ = 0;
    bool unplugged_ = false;
    std::function<void()> on_unplug_;
};

}  // namespace quell::hid::emul
