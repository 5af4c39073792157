#include "hidprog/cli/hints.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "hidprog/cli/platform.h"
#include "hidprog/core/interface_survey.h"

namespace quell::hid::cli {

namespace {

constexpr const char* kUdevFix =
    "install the udev rule: sudo cp hidprog/linux/70-quell-hidprog.rules /etc/udev/rules.d/ && "
    "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw "
    "(or plug the boot loader in again)";

bool is_file_call(const std::string& call, const std::string& path) {
    if (path.empty()) return false;
    constexpr std::array kVerbs{"open ", "read ", "write ", "flush ", "close "};
    return std::ranges::any_of(kVerbs, [&](const char* verb) { return call == verb + path; });
}

// What an errno from the HID layer means for the boot loader.
std::string meaning_of(int error_number) {
    switch (error_number) {
        case EACCES:
        case EPERM:
            return std::string("no permission on the boot loader's node: ") + kUdevFix;
        case EBUSY:
            return "busy: another program holds the boot loader; close it and try again";
        case ENODEV:
        case ENOENT:
        case ENXIO:
            return "the boot loader went away (unplugged, or it left its boot loader); plug it "
                   "in again and retry";
        case EPIPE:
        case EPROTO:
        case EIO:
        case EILSEQ:
            return "the boot loader refused the report or the USB transfer failed; check the "
                   "cable, plug it in again and retry";
        case ETIMEDOUT:
            return "the boot loader did not answer in time; plug it in again and retry";
        default:
            return "retry; if it fails again, plug the boot loader in again";
    }
}

}  // namespace

std::vector<std::string> FailureHints(const FailureFacts& facts) {
    std::vector<std::string> lines;
    const HidFailure& f = facts.failure;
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
    if (f.call.empty()) return lines;
    if (f.call.starts_with("image ")) {
        // The image check's reason already says what to do.
        lines.push_back(f.call.substr(6) + ": " + f.detail);
    } else if (is_file_call(f.call, facts.file_path)) {
        lines.push_back(DescribeFailure(f));
    } else if (const std::optional<std::string> system = SystemFailureHint(f)) {
        lines.push_back(*system);
    } else {
        lines.push_back(DescribeFailure(f) + ": " + meaning_of(f.error_number));
    }
    return lines;
}

std::vector<std::string> UnreachableLines(const std::vector<std::string>& devices) {
    std::vector<std::string> lines;
    if (devices.empty()) return lines;
    lines.push_back("the chip count could not ask " + std::to_string(devices.size()) +
                    (devices.size() == 1 ? " USB device" : " USB devices") + " (" +
                    ChipCountAccess() + "):");
    for (const std::string& device : devices) lines.push_back("not asked: " + device);
    return lines;
}

}  // namespace quell::hid::cli
