#include "hidprog/sim/boot_loader_model.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace quell::hidsim {

namespace {

std::uint32_t big_endian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

const std::vector<std::uint8_t>& BootLoaderModel::report_descriptor() {
    // Two feature reports of 267 content bytes behind their IDs, each one
    // Array item with a single usage: two button caps and two data indices
    // on the vendor page, and no input or output reports at all.
    static const std::vector<std::uint8_t> descriptor{
        0x06, 0x00, 0xFF,  // Usage Page (0xFF00, vendor-defined)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x85, 0x01,        //   Report ID (1): block write, read answer
        0x09, 0x01,        //   Usage (1)
        0x96, 0x0B, 0x01,  //   Report Count (267)
        0xB1, 0x00,        //   Feature (Data, Array, Absolute)
        0x85, 0x02,        //   Report ID (2): commands
        0x09, 0x02,        //   Usage (2)
        0x96, 0x0B, 0x01,  //   Report Count (267)
        0xB1, 0x00,        //   Feature (Data, Array, Absolute)
        0xC0,              // End Collection
    };
    return descriptor;
}

BootLoaderModel::BootLoaderModel(std::uint32_t flash_size) {
    if (flash_size == 0 || flash_size % kBlockLength != 0)
        throw std::invalid_argument("flash size " + std::to_string(flash_size) +
                                    " is not a positive multiple of 256");
    flash_.assign(flash_size, 0xFF);
}

void BootLoaderModel::set_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size() && address + i < flash_.size(); ++i)
        flash_[address + i] = bytes[i];
}

bool BootLoaderModel::refuse(std::string why) {
    last_refusal_ = std::move(why);
    return false;
}

bool BootLoaderModel::check_range(std::uint32_t address, std::uint32_t length,
                                  std::uint32_t expected_length) {
    if (length != expected_length)
        return refuse("length " + std::to_string(length) + ", expected " +
                      std::to_string(expected_length));
    if (address % kBlockLength != 0)
        return refuse("address " + hex(address) + " is not on a 256-byte boundary");
    // In 64 bits: an address near 4 GB must not wrap round into the flash.
    if (std::uint64_t{address} + length > flash_.size())
        return refuse("range " + hex(address) + " + " + std::to_string(length) +
                      " is beyond the flash of " + std::to_string(flash_.size()) + " bytes");
    return true;
}

bool BootLoaderModel::program(const std::uint8_t* report, std::uint32_t expected_length) {
    const std::uint32_t address = big_endian32(report + kAddressOffset);
    if (!check_range(address, big_endian32(report + kLengthOffset), expected_length)) return false;
    for (std::uint32_t i = 0; i < expected_length; ++i)
        flash_[address + i] &= report[kDataOffset + i];
    return true;
}

bool BootLoaderModel::set_feature(const std::uint8_t* report, std::size_t length) {
    if (report == nullptr) {
        received_.emplace_back();
        return refuse("no report");
    }
    received_.emplace_back(report, report + length);
    if (length != kReportLength)
        return refuse("report of " + std::to_string(length) + " bytes, expected " +
                      std::to_string(kReportLength));
    if (exited_) return refuse("the boot loader has been left");

    const std::uint8_t id = report[0];
    const std::uint8_t command = report[1];
    if (id == kCommandReportId && command == kCmdMassErase) {
        std::fill(flash_.begin(), flash_.end(), std::uint8_t{0xFF});
        return true;
    }
    if (id == kCommandReportId && command == kCmdExit) {
        exited_ = true;
        return true;
    }
    if (id == kDataReportId && command == kCmdWrite) return program(report, kBlockLength);
    if (id == kCommandReportId && command == kCmdWrite) return program(report, kShortWriteLength);
    if (id == kCommandReportId && command == kCmdRead) {
        const std::uint32_t address = big_endian32(report + kAddressOffset);
        if (!check_range(address, big_endian32(report + kLengthOffset), kBlockLength)) return false;
        // The block is taken now: an erase between request and fetch does
        // not change the answer already prepared.
        answer_.assign(flash_.begin() + address, flash_.begin() + address + kBlockLength);
        answer_address_ = address;
        return true;
    }
    return refuse("unknown command " + hex(command) + " in report " + std::to_string(id));
}

bool BootLoaderModel::get_feature(std::uint8_t* report, std::size_t length) {
    if (report == nullptr || length != kReportLength)
        return refuse("answer buffer of " + std::to_string(length) + " bytes, expected " +
                      std::to_string(kReportLength));
    if (exited_) return refuse("the boot loader has been left");
    if (report[0] != kDataReportId)
        return refuse("answer asked with report " + std::to_string(report[0]) + ", expected " +
                      std::to_string(kDataReportId));
    if (!answer_address_) return refuse("no read request to answer");
    std::fill(report + 1, report + kDataOffset, kAnswerFill);
    std::copy(answer_.begin(), answer_.end(), report + kDataOffset);
    return true;
}

}  // namespace quell::hidsim
