/*
 * Turns the facts left by a failed command into lines of advice for the user. failure_hints hands
 * them to hint_lines, which tests them in a fixed order and returns the lines of the first that
 * holds, then names the board if the first line does not. The recorded call is looked at last and
 * sorted into image, file or device trouble, since each needs different advice. unreachable_lines
 * stands apart and lists the devices a chip count could not ask. Nothing is kept between calls.
 */
#include "hidprog/cli/hints.h"

#include <cstddef>
#include <cstdio>

#include "common/system_error_text.h"
#include "hidprog/cli/platform.h"
#include "hidprog/core/interface_survey.h"

namespace quell::hid::cli {

namespace {

constexpr const char* kUdevFix =
    "install the udev rule: sudo cp hidprog/linux/70-quell-hidprog.rules /etc/udev/rules.d/ && "
    "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw "
    "(or plug the boot loader in again)";

// A call on the command's file, whatever the call (its open, a write, the
// flush the dump ends with: fdatasync, or flush on Windows): "CALL PATH".
bool is_file_call(const std::string& call, const std::string& path) {
    // Only the first space splits, so a path with spaces still matches: "open my dump.bin" leaves
    // "my dump.bin". The rest must equal the path exactly; a longer path with the same start does
    // not count.
    const std::size_t space = call.find(' ');
    return !path.empty() && space != std::string::npos && space > 0 &&
           call.compare(space + 1, std::string::npos, path) == 0;
}

// What the HID layer's failure means for the boot loader.
std::string meaning_of(const HidFailure& failure) {
    switch (quell::classify_failure(failure.call, failure.error_number)) {
        case quell::FailureKind::Denied:
            return std::string("no permission on the boot loader's node: ") + kUdevFix;
        case quell::FailureKind::Busy:
            return "busy: another program holds the boot loader; close it and try again";
        case quell::FailureKind::Missing:
        case quell::FailureKind::Gone:
            return "the boot loader went away (unplugged, or it left its boot loader); plug it "
                   "in again and retry";
        // A feature report the device has not, or would not take.
        case quell::FailureKind::Transfer:
        case quell::FailureKind::Unsupported:
            return "the boot loader refused the report or the USB transfer failed; check the "
                   "cable, plug it in again and retry";
        case quell::FailureKind::TimedOut:
            return "the boot loader did not answer in time; plug it in again and retry";
        // Leaves the switch for the general advice below, so the function returns text for this
        // kind too.
        case quell::FailureKind::Other:
            break;
    }
    return "retry; if it fails again, plug the boot loader in again";
}

// A file's failure in words: the file layers keep errno values on every
// platform, whatever their call is named.
std::string describe_file_failure(const HidFailure& failure) {
    std::string text = failure.call;
    // Zero means no errno was kept, so no error text is added.
    if (failure.error_number != 0) text += ": " + quell::errno_text(failure.error_number);
    if (!failure.detail.empty()) text += " (" + failure.detail + ")";
    return text;
}

std::vector<std::string> hint_lines(const FailureFacts& facts) {
    std::vector<std::string> lines;
    const HidFailure& f = facts.failure;
    // Tested before no_boot_loader: a refused node may be the very reason the search found
    // nothing, and then the permission advice is the useful one.
    if (!facts.nodes_denied.empty()) {
        for (const std::string& node : facts.nodes_denied)
            lines.push_back("permission denied on " + node + ": " + kUdevFix);
        return lines;
    }
    if (facts.no_boot_loader) {
        lines.emplace_back(
            "no boot loader found: is the chip in its boot loader and plugged in? "
            "'hidprog-cli list' shows why each HID interface was not taken");
        return lines;
    }
    if (facts.empty_image) {
        lines.push_back(facts.file_path + ": the image is empty; nothing was sent");
        return lines;
    }
    if (facts.too_large) {
        lines.push_back(facts.file_path + ": larger than the part's " +
                        std::to_string(facts.flash_size) +
                        " bytes of flash; nothing was sent (is it the right file, or the "
                        "other part's?)");
        return lines;
    }
    // Tests whether an address is present, not its value, so a difference at address 0 is reported
    // too.
    if (facts.mismatch_address) {
        // Four digits are a minimum: 0x1A prints as 0x001A, and the widest value, 0xFFFFFFFF,
        // takes 10 characters plus the terminator.
        char address[16];
        std::snprintf(address, sizeof address, "0x%04X", *facts.mismatch_address);
        lines.push_back(std::string("the flash differs from the image at ") + address +
                        ": the chip does not hold the image; update it again, and if it "
                        "differs again the flash may be worn");
        return lines;
    }
    // With no recorded call there is nothing to explain; the empty result is why failure_hints
    // checks before it uses front().
    if (f.call.empty()) return lines;
    // Must come before is_file_call, which would also accept "image fw.hex" when the command's
    // file is fw.hex. substr(6) drops the six characters of "image ".
    if (f.call.starts_with("image ")) {
        // The decoder's refusal names the line or offset and the address.
        lines.push_back(f.call.substr(6) + " does not decode to an image of the flash: " +
                        f.detail + "; nothing was written");
    } else if (is_file_call(f.call, facts.file_path)) {
        lines.push_back(describe_file_failure(f));
    } else {
        lines.push_back(DescribeFailure(f) + ": " + meaning_of(f));
    }
    return lines;
}

}  // namespace

std::vector<std::string> failure_hints(const FailureFacts& facts) {
    std::vector<std::string> lines = hint_lines(facts);
    // A board named on the command line is named in its hint.
    if (!lines.empty() && !facts.node.empty() &&
        lines.front().find(facts.node) == std::string::npos)
        lines.front() = facts.node + ": " + lines.front();
    return lines;
}

std::vector<std::string> unreachable_lines(const std::vector<std::string>& devices) {
    std::vector<std::string> lines;
    if (devices.empty()) return lines;
    // Two devices give three lines: this count, then one for each device.
    lines.push_back("the chip count could not ask " + std::to_string(devices.size()) +
                    (devices.size() == 1 ? " USB device" : " USB devices") + " (" +
                    ChipCountAccess() + "):");
    for (const std::string& device : devices) lines.push_back("not asked: " + device);
    return lines;
}

}  // namespace quell::hid::cli
