#include "hidprog/linux/usb_device_strings.h"

#include <libusb.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "hidprog/linux/sysfs_file.h"
#include "hidprog/linux/usb_string_request.h"
#include "hidprog/linux/usb_strings.h"

namespace quell::hid {
namespace {

constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::size_t kUeventLimit = std::size_t{64} * 1024;
// The kernel keeps at most 126 UTF-16 units of a string, which UTF-8 makes
// at most 378 bytes; leave room and still refuse anything absurd.
constexpr std::size_t kStringAttributeLimit = 4096;
constexpr std::uint16_t kMaxDescriptorRequest = 255;

bool uevent_has_line(const std::string& path, std::string_view line) {
    const auto bytes = read_small_file(path, kUeventLimit);
    if (!bytes) return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(at, end - at) == line) return true;
        at = end + 1;
    }
    return false;
}

void fail(HidFailure& failure, std::string call, int error_number, std::string detail) {
    failure = HidFailure{std::move(call), error_number, std::move(detail)};
}

struct ContextCloser {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
struct HandleCloser {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
struct ListFreer {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};

// Asks the device at bus/address for string `index` in its first language.
bool ask_device(unsigned bus, unsigned address, int index, std::u16string& text,
                HidFailure& failure) {
    const std::string who = "bus " + std::to_string(bus) + " device " + std::to_string(address);
    libusb_context* raw_context = nullptr;
    if (const int r = libusb_init(&raw_context); r != 0) {
        fail(failure, "libusb_init", 0, libusb_error_name(r));
        return false;
    }
    std::unique_ptr<libusb_context, ContextCloser> context(raw_context);
    libusb_device** raw_list = nullptr;
    const ssize_t count = libusb_get_device_list(context.get(), &raw_list);
    if (count < 0) {
        fail(failure, "libusb_get_device_list", 0, libusb_error_name(static_cast<int>(count)));
        return false;
    }
    std::unique_ptr<libusb_device*, ListFreer> list(raw_list);
    libusb_device* device = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* candidate = raw_list[i];
        if (libusb_get_bus_number(candidate) == bus &&
            libusb_get_device_address(candidate) == address) {
            device = candidate;
            break;
        }
    }
    if (device == nullptr) {
        fail(failure, "find USB " + who, ENODEV, "libusb does not list it");
        return false;
    }
    libusb_device_handle* raw_handle = nullptr;
    if (const int r = libusb_open(device, &raw_handle); r != 0) {
        fail(failure, "libusb_open " + who, r == LIBUSB_ERROR_ACCESS ? EACCES : 0,
             libusb_error_name(r));
        return false;
    }
    std::unique_ptr<libusb_device_handle, HandleCloser> handle(raw_handle);
    std::vector<std::uint8_t> answer;
    if (const int r = request_string_descriptor(handle.get(), 0, 0, kMaxDescriptorRequest, answer);
        r < 0) {
        fail(failure, "get string descriptor 0 of " + who, 0, libusb_error_name(r));
        return false;
    }
    const auto language = first_language(answer);
    if (!language) {
        fail(failure, "get string descriptor 0 of " + who, 0, "no language in the answer");
        return false;
    }
    const auto what = "get string descriptor " + std::to_string(index) + " of " + who;
    if (const int r = request_string_descriptor(handle.get(), static_cast<std::uint8_t>(index),
                                                *language, kMaxDescriptorRequest, answer);
        r < 0) {
        fail(failure, what, 0, libusb_error_name(r));
        return false;
    }
    if (check_string_descriptor(answer) != StringDescriptorVerdict::Accepted) {
        fail(failure, what, 0, "malformed string descriptor");
        return false;
    }
    text = string_descriptor_text(answer);
    return true;
}

}  // namespace

std::optional<std::string> usb_device_dir_of_hid(const std::string& hid_dir) {
    if (!uevent_has_line(hid_dir + "/../uevent", "DEVTYPE=usb_interface")) return std::nullopt;
    std::string usb_dir = hid_dir + "/../..";
    if (!uevent_has_line(usb_dir + "/uevent", "DEVTYPE=usb_device")) return std::nullopt;
    return usb_dir;
}

bool read_usb_string(const std::string& usb_dir, int index, std::u16string& text,
                     HidFailure& failure) {
    if (index <= 0 || index > 255) {
        fail(failure, "indexed string " + std::to_string(index), EINVAL, "no such string index");
        return false;
    }
    const auto descriptors = read_file_head(usb_dir + "/descriptors", kDeviceDescriptorLength);
    const auto attribute =
        descriptors ? string_attribute_for(*descriptors, index) : StringAttribute::None;
    if (attribute != StringAttribute::None) {
        const auto bytes =
            read_small_file(usb_dir + "/" + attribute_file_name(attribute), kStringAttributeLimit);
        if (bytes) {
            if (auto converted = sysfs_text_to_utf16(*bytes)) {
                text = std::move(*converted);
                return true;
            }
        }
    }
    // No attribute names the index (or it is missing or unreadable): the
    // device itself is the only source left.
    const auto bus = read_decimal_file(usb_dir + "/busnum", 255);
    const auto address = read_decimal_file(usb_dir + "/devnum", 255);
    if (!bus || !address) {
        fail(failure, "read " + usb_dir + "/busnum and devnum", ENOENT, "no USB address");
        return false;
    }
    return ask_device(*bus, *address, index, text, failure);
}

std::optional<std::uint16_t> read_usb_release(const std::string& usb_dir) {
    const auto descriptors = read_file_head(usb_dir + "/descriptors", kDeviceDescriptorLength);
    if (!descriptors) return std::nullopt;
    return device_release(*descriptors);
}

}  // namespace quell::hid
