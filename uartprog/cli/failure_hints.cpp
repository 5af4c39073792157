#include "uartprog/cli/failure_hints.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quell::uart::cli {

namespace {

std::string hex_address(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(address));
    return text;
}

// The four ways an exchange fails, as the reply showed them.
std::string reply_reason(const LastExchange& e) {
    switch (e.state) {
        case ReplyState::Missing:
            return "no reply within 50 ms: is the chip in its boot loader, and is this its port?";
        case ReplyState::Short:
            return "only " + std::to_string(e.received) + " of the " + std::to_string(e.expected) +
                   " reply bytes came within 50 ms: a loose wire or a wrong baud rate?";
        case ReplyState::WrongHeader:
            return "the reply did not start 0F 02: another device on this port, or noise on the "
                   "line";
        case ReplyState::WrongChecksum:
            return "the reply's checksum was wrong: noise on the line or a wrong baud rate";
        case ReplyState::Complete:
        case ReplyState::None:
        case ReplyState::NotSent:
            break;
    }
    return "the port failed while the request was sent";
}

std::string open_reason(const LinkFailure& failure, const std::string& port) {
    switch (failure.error) {
        case EACCES:
        case EPERM:
            return "permission denied on " + port +
                   ": join the dialout group (sudo usermod -aG dialout $USER, then log in again)";
        case EBUSY:
        case EWOULDBLOCK:
            return "busy: another program holds the port";
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such port: is the adapter plugged in? 'uartprog-cli list-ports' names the "
                   "ports there are";
        case ENOTTY:
            return port + " is not a serial port";
        default:
            break;
    }
    if (failure.call == "isatty") return port + " is not a serial port";
    if (failure.call.empty()) return "";
    return failure.call + " failed: " + std::strerror(failure.error);
}

}  // namespace

Hint load_failure(std::optional<Refusal> why, const Part& part) {
    if (!why) return {};
    switch (*why) {
        case Refusal::CannotOpen:
            return {"the image cannot be read: check its path and permissions"};
        case Refusal::TooLarge:
            return {"the image is larger than the " + std::string(part.name) + "'s " +
                    std::to_string(part.flash_size) + " bytes: is --part right?"};
    }
    return {};
}

Hint action_failure(ActionResult result, const GuardedLink& link, const std::string& port) {
    const LastExchange e = link.last_exchange();
    switch (result) {
        case ActionResult::Completed:
            return {};
        case ActionResult::PortNotOpened:
            return {open_reason(link.last_failure(), port)};
        case ActionResult::InfoFailed:
            return {"get-info failed: " + reply_reason(e)};
        case ActionResult::InfoUnparsable:
            return {
                "the information text is not two words and a hexadecimal start address: is "
                "this the chip's boot loader?"};
        case ActionResult::CommandFailed: {
            std::string where = command_name(e.command);
            if (e.has_address) where += " at " + hex_address(e.address);
            return {where + " failed: " + reply_reason(e) +
                    " The chip is partly erased or programmed and its first 8 bytes are not "
                    "written: burn again."};
        }
        case ActionResult::VerifyMismatch:
            return {
                "the flash did not keep what was written: burn again; a mismatch at the "
                "same address again points at the flash, or at a wrong --part"};
    }
    return {};
}

std::optional<std::string> refuse_image(const Image& image, const std::string& path) {
    if (image.image_len == 0) {
        return path + " is empty: a burn of it would only erase the chip";
    }
    return std::nullopt;
}

void print_hint(const Hint& hint) {
    if (hint.text.empty()) return;
    std::fprintf(stderr, "uartprog-cli: %s\n", hint.text.c_str());
    std::fflush(stderr);
}

}  // namespace quell::uart::cli
