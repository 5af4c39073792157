#include "hidprog/linux/tests/hidraw_handler.h"

#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quell::hid::emul {
namespace {

// The pointed-to memory of the ioctl's argument, `size` bytes, or null.
std::uint8_t* argument(UMockdevIoctlClient* client, std::size_t size) {
    GError* error = nullptr;
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
    if (data == nullptr) {
        if (error != nullptr) g_error_free(error);
        return nullptr;
    }
    return data->data;
}

constexpr unsigned long kFeatureType = 'H';
constexpr unsigned long kSetFeatureNumber = 0x06;
constexpr unsigned long kGetFeatureNumber = 0x07;

}  // namespace

HidrawHandler::HidrawHandler(std::vector<std::uint8_t> report_descriptor, std::uint16_t vendor,
                             std::uint16_t product, std::uint32_t flash_size)
    : descriptor_(std::move(report_descriptor)),
      vendor_(vendor),
      product_(product),
      model_(flash_size) {}

void HidrawHandler::unplug_at_set(int set, std::function<void()> unplugged) {
    std::lock_guard lock(mutex_);
    unplug_at_ = set;
    on_unplug_ = std::move(unplugged);
}

void HidrawHandler::answer_short(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    answer_length_ = bytes;
}

void HidrawHandler::claim_descriptor_size(int size) {
    std::lock_guard lock(mutex_);
    claimed_size_ = size;
}

std::vector<std::uint8_t> HidrawHandler::flash() const {
    std::lock_guard lock(mutex_);
    return model_.flash();
}

bool HidrawHandler::exited() const {
    std::lock_guard lock(mutex_);
    return model_.exited();
}

std::vector<std::vector<std::uint8_t>> HidrawHandler::received() const {
    std::lock_guard lock(mutex_);
    return model_.received();
}

bool HidrawHandler::unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}

void HidrawHandler::on_ioctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    const Outcome outcome = answer(request, client);
    umockdev_ioctl_client_complete(client, outcome.result, outcome.error);
}

HidrawHandler::Outcome HidrawHandler::answer(unsigned long request, UMockdevIoctlClient* client) {
    std::unique_lock lock(mutex_);
    const unsigned long number = _IOC_NR(request);
    const std::size_t size = _IOC_SIZE(request);
    const bool feature = _IOC_TYPE(request) == kFeatureType &&
                         _IOC_DIR(request) == (_IOC_READ | _IOC_WRITE) &&
                         (number == kSetFeatureNumber || number == kGetFeatureNumber);
    if (feature && number == kSetFeatureNumber && !unplugged_ && ++sets_ == unplug_at_) {
        unplugged_ = true;
        if (on_unplug_) {
            auto unplug = std::move(on_unplug_);
            lock.unlock();
            unplug();
            lock.lock();
        }
    }
    if (unplugged_) return {-1, ENODEV};

    if (request == HIDIOCGRDESCSIZE) {
        auto* out = argument(client, sizeof(int));
        if (out == nullptr) return {-1, EFAULT};
        const int length = claimed_size_.value_or(static_cast<int>(descriptor_.size()));
        std::memcpy(out, &length, sizeof length);
        return {0, 0};
    }
    if (request == HIDIOCGRDESC) {
        auto* out = argument(client, sizeof(hidraw_report_descriptor));
        if (out == nullptr) return {-1, EFAULT};
        hidraw_report_descriptor asked{};
        std::memcpy(&asked.size, out, sizeof asked.size);
        // The kernel refuses sizes it could never hold and copies no more
        // than the descriptor has.
        if (asked.size > HID_MAX_DESCRIPTOR_SIZE - 1) return {-1, EINVAL};
        const std::size_t n = std::min<std::size_t>(asked.size, descriptor_.size());
        std::memcpy(out + offsetof(hidraw_report_descriptor, value), descriptor_.data(), n);
        return {0, 0};
    }
    if (request == HIDIOCGRAWINFO) {
        auto* out = argument(client, sizeof(hidraw_devinfo));
        if (out == nullptr) return {-1, EFAULT};
        hidraw_devinfo info{};
        info.bustype = BUS_USB;
        info.vendor = static_cast<__s16>(vendor_);
        info.product = static_cast<__s16>(product_);
        std::memcpy(out, &info, sizeof info);
        return {0, 0};
    }
    if (feature) {
        auto* report = argument(client, size);
        if (report == nullptr || size == 0) return {-1, EFAULT};
        // A device that refuses a report stalls the control transfer.
        if (number == kSetFeatureNumber)
            return model_.set_feature(report, size) ? Outcome{static_cast<long>(size), 0}
                                                    : Outcome{-1, EPIPE};
        if (!model_.get_feature(report, size)) return {-1, EPIPE};
        return {static_cast<long>(std::min(size, answer_length_.value_or(size))), 0};
    }
    return {-1, ENOTTY};
}

}  // namespace quell::hid::emul
