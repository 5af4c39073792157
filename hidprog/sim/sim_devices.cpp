#include "hidprog/sim/sim_devices.h"

#include <map>

#include "hidprog/sim/boot_loader_model.h"

namespace quell::hidsim {

namespace {

// pid.codes' open vendor ID with product IDs from its range for tests, so
// that nothing here claims to be a real product.
constexpr std::uint16_t kVendorId = 0x1209;
constexpr std::uint16_t kBootLoaderProductId = 0x0001;
constexpr std::uint16_t kDecoyProductId = 0x0002;
constexpr std::uint16_t kVersion = 0x0100;

// The boot loader's descriptor with `count` content bytes per report: each
// Report Count item, found by walking the short items, takes the new count.
std::vector<std::uint8_t> vendor_descriptor(std::uint16_t count) {
    std::vector<std::uint8_t> descriptor = BootLoaderModel::report_descriptor();
    constexpr std::uint8_t kReportCount2 = 0x96;  // Report Count, two data bytes
    for (std::size_t i = 0; i < descriptor.size();) {
        const std::uint8_t prefix = descriptor[i];
        const std::size_t data_size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (prefix == kReportCount2 && i + 2 < descriptor.size()) {
            descriptor[i + 1] = static_cast<std::uint8_t>(count & 0xFF);
            descriptor[i + 2] = static_cast<std::uint8_t>(count >> 8);
        }
        i += 1 + data_size;
    }
    return descriptor;
}

const char* decoy_name(Decoy decoy) {
    switch (decoy) {
        case Decoy::WrongCaps:
            return "wrong-caps";
        case Decoy::LowerCaseString:
            return "usb-isp-lower";
        case Decoy::LongerString:
            return "usb-isp2";
        case Decoy::FeatureLength267:
            return "feature-267";
        case Decoy::CapsQueryFails:
            return "caps-fails";
    }
    return "unknown";
}

std::u16string decoy_string(Decoy decoy) {
    switch (decoy) {
        case Decoy::WrongCaps:
            return u"Keyboard";
        case Decoy::LowerCaseString:
            return u"usb isp";
        case Decoy::LongerString:
            return u"USB ISP2";
        case Decoy::FeatureLength267:
        case Decoy::CapsQueryFails:
            break;
    }
    return std::u16string(BootLoaderModel::kString1);
}

}  // namespace

const std::vector<std::uint8_t>& decoy_descriptor(Decoy decoy) {
    // A boot keyboard: input and output reports, no feature report.
    static const std::vector<std::uint8_t> keyboard{
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
        0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
        0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
        0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
        0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
    };
    static const std::vector<std::uint8_t> boot_loader_like = BootLoaderModel::report_descriptor();
    static const std::vector<std::uint8_t> feature_267 = vendor_descriptor(266);
    // Ends one byte into the two data bytes of a Usage Page item.
    static const std::vector<std::uint8_t> truncated{0x06, 0x00};
    switch (decoy) {
        case Decoy::WrongCaps:
            return keyboard;
        case Decoy::LowerCaseString:
        case Decoy::LongerString:
            return boot_loader_like;
        case Decoy::FeatureLength267:
            return feature_267;
        case Decoy::CapsQueryFails:
            break;
    }
    return truncated;
}

std::vector<SimDevice> sim_devices(const SimConfig& config) {
    std::vector<SimDevice> devices;
    std::map<Decoy, int> seen;
    for (const Decoy decoy : config.decoys) {
        SimDevice device;
        device.name = std::string("sim:decoy-") + decoy_name(decoy);
        // Names stay unique when a decoy is listed twice.
        if (const int n = ++seen[decoy]; n > 1) device.name += "-" + std::to_string(n);
        device.report_descriptor = decoy_descriptor(decoy);
        device.string1 = decoy_string(decoy);
        device.attributes = {kVendorId, kDecoyProductId, kVersion};
        devices.push_back(std::move(device));
    }
    for (int i = 0; i < config.boot_loaders; ++i) {
        SimDevice device;
        if (config.board_names) {
            device.name = "board-" + std::to_string(i + 1);
        } else {
            device.name = "sim:boot-loader";
            if (i > 0) device.name += "-" + std::to_string(i + 1);
        }
        device.report_descriptor = BootLoaderModel::report_descriptor();
        device.string1 = std::u16string(BootLoaderModel::kString1);
        device.attributes = {kVendorId, kBootLoaderProductId, kVersion};
        device.boot_loader = i;
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace quell::hidsim
