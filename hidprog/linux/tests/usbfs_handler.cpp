#include "hidprog/linux/tests/usbfs_handler.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quell::hid::emul {
namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kDeviceToHost = 0x80;
constexpr std::uint8_t kStringType = 3;

UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t size) {
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, size, &error);
    if (error != nullptr) g_error_free(error);
    return resolved;
}

}  // namespace

UsbfsHandler::~UsbfsHandler() {
    for (auto& [client, urbs] : done_)
        for (UMockdevIoctlData* urb : urbs) g_object_unref(urb);
}

void UsbfsHandler::answer_string(std::uint8_t index, std::uint16_t language,
                                 std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    strings_[{static_cast<std::uint16_t>((kStringType << 8) | index), language}] = std::move(bytes);
}

std::vector<SetupPacket> UsbfsHandler::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void UsbfsHandler::on_ioctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request == USBDEVFS_SUBMITURB) {
        submit(client);
    } else if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        reap(client);
    } else if (request == USBDEVFS_DISCARDURB) {
        // Every URB is complete at once: there is never one to discard.
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

void UsbfsHandler::submit(UMockdevIoctlClient* client) {
    UMockdevIoctlData* urb_data =
        resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb));
    if (urb_data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->endpoint != 0 || urb->buffer_length < 8) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer = resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                        static_cast<std::size_t>(urb->buffer_length));
    if (buffer == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    SetupPacket setup{};
    std::memcpy(setup.data(), buffer->data, setup.size());
    const auto value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
    const auto index = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
    const auto length = static_cast<std::size_t>(setup[6] | (setup[7] << 8));
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(setup);
        const auto it = strings_.find({value, index});
        if (setup[0] == kDeviceToHost && setup[1] == kGetDescriptor && it != strings_.end()) {
            const std::size_t room = static_cast<std::size_t>(urb->buffer_length) - 8;
            const std::size_t n = std::min({it->second.size(), length, room});
            std::memcpy(buffer->data + 8, it->second.data(), n);
            urb->actual_length = static_cast<int>(n);
            urb->status = 0;
        } else {
            urb->actual_length = 0;
            urb->status = -EPIPE;  // a stall
        }
        g_object_ref(urb_data);
        done_[client].push_back(urb_data);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsHandler::reap(UMockdevIoctlClient* client) {
    UMockdevIoctlData* urb = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto& waiting = done_[client];
        if (!waiting.empty()) {
            urb = waiting.front();
            waiting.erase(waiting.begin());
        }
    }
    if (urb == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    // The argument points to the caller's URB pointer: hand it back.
    UMockdevIoctlData* pointer = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
    if (pointer == nullptr) {
        g_object_unref(urb);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(pointer, 0, urb);
    g_object_unref(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

std::vector<std::uint8_t> string_descriptor(std::u16string_view text) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), kStringType};
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

std::vector<std::uint8_t> english_only() { return {4, kStringType, 0x09, 0x04}; }

}  // namespace quell::hid::emul
