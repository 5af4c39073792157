#include "uartprog/cli/failure_hints.h"

#include <cstdio>

#include "common/diagnostics.h"
#include "common/system_error_text.h"
#include "common/terminal_text.h"
#include "uartprog/cli/platform.h"
#include "uartprog/core/hints.h"

namespace quell::uart::cli {

Hint load_failure(const std::optional<ImageRefused>& refusal, const Part& part) {
    if (!refusal) return {};
    switch (refusal->why) {
        case Refusal::CannotOpen:
            return {"the image cannot be read: check its path and permissions"};
        case Refusal::TooLarge:
            return {"the image is larger than the " + std::string(part.name) + "'s " +
                    std::to_string(part.flash_size) + " bytes: is --part right?"};
        case Refusal::CannotRead:
            return {"the image opened but reading it failed: " +
                    quell::errno_text(refusal->error_number)};
        case Refusal::Undecodable:
            return {refusal->path + " is no image of the " + std::string(part.name) + "'s " +
                    std::to_string(part.flash_size) + "-byte flash: " + refusal->detail +
                    "; nothing was written"};
    }
    return {};
}

Hint action_failure(ActionResult result, const UartProgrammer& programmer,
                    const LinkFailure& link_failure) {
    switch (result) {
        case ActionResult::Completed:
            return {};
        case ActionResult::PortNotOpened:
            return {port_hint(link_failure, kListPorts)};
        case ActionResult::InfoFailed:
            if (!programmer.failed_exchange()) return {};
            return {exchange_hint(*programmer.failed_exchange(), link_failure)};
        case ActionResult::InfoUnparsable:
            return {
                "the information text is not two words and a hexadecimal start address: is "
                "this the chip's boot loader?"};
        case ActionResult::CommandFailed: {
            std::string line = programmer.failed_exchange()
                                   ? exchange_hint(*programmer.failed_exchange(), link_failure)
                                   : std::string("a boot loader command failed");
            return {line +
                    "; the chip is partly erased or programmed and its first 8 bytes are "
                    "not written: burn again"};
        }
        case ActionResult::VerifyMismatch:
            return {
                "the flash did not keep what was written: burn again; a mismatch at the "
                "same address again points at the flash, or at a wrong --part"};
        case ActionResult::RangeOutsideFlash:
        case ActionResult::ImageOutsideFlash:
            return {};  // the commands beside the burn's: command_failure
        case ActionResult::ImageBelowStart: {
            char line[200];
            std::snprintf(line, sizeof line,
                          "the image has data from flash offset 0x%04X, but this boot loader "
                          "programs from 0x%04X on: nothing was erased or written; build the "
                          "image for 0x%04X or above",
                          static_cast<unsigned>(programmer.image().lowest),
                          static_cast<unsigned>(programmer.start_addr()),
                          static_cast<unsigned>(programmer.start_addr()));
            return {line};
        }
    }
    return {};
}

namespace {

std::string hex4(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::string byte_hex(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

}  // namespace

Hint command_failure(const std::string& command, const CommandOutcome& outcome,
                     const UartProgrammer& programmer, const LinkFailure& link_failure,
                     const std::string& read_out) {
    const Part& part = programmer.part();
    const std::string flash = "the " + std::string(part.name) + "'s flash (" +
                              std::to_string(part.flash_size) + " bytes)";
    switch (outcome.result) {
        case ActionResult::CommandFailed: {
            std::string line = programmer.failed_exchange()
                                   ? exchange_hint(*programmer.failed_exchange(), link_failure)
                                   : std::string("a boot loader command failed");
            if (command == "read") return {line + "; nothing was written to " + read_out};
            if (command == "erase" || command == "erase-pages") {
                return {line + "; the flash may be partly erased: erase again"};
            }
            return {line + "; the flash was not changed: " + command + " again"};
        }
        case ActionResult::VerifyMismatch: {
            if (!outcome.difference) return {};
            const ByteDifference& d = *outcome.difference;
            if (command == "blank-check") {
                return {"the flash is not blank: the byte at " + hex4(d.address) + " is " +
                        byte_hex(d.got) + "; erase it first"};
            }
            return {"the flash differs from the image first at " + hex4(d.address) + " (image " +
                    byte_hex(d.expected) + ", flash " + byte_hex(d.got) +
                    "): burn it again, or is the file the one burned?"};
        }
        case ActionResult::RangeOutsideFlash: {
            const std::string from = "from the start address " +
                                     hex4(static_cast<std::uint32_t>(programmer.start_addr()));
            return {"the range " + from + " is empty or runs past the end of " + flash +
                    ": give --address, or a shorter --length"};
        }
        case ActionResult::ImageOutsideFlash: {
            const std::uint32_t length = outcome.range ? outcome.range->length : 0;
            return {"the image's " + std::to_string(length) + " bytes from the start address " +
                    hex4(static_cast<std::uint32_t>(programmer.start_addr())) +
                    " run past the end of " + flash + ": is --part right?"};
        }
        default:
            return action_failure(outcome.result, programmer, link_failure);
    }
}

std::optional<std::string> refuse_image(const Image& image, const std::string& path) {
    // An Intel HEX, S-record or ELF file was decoded when it loaded: what
    // is in the buffer now is flash contents, whatever its bytes look like.
    if (image.image_len <= 0) {
        return path + " is empty: a burn of it would only erase the chip";
    }
    return std::nullopt;
}

void print_hint(const Hint& hint) {
    if (hint.text.empty()) return;
    std::fprintf(quell::diagnostics::stream(), "uartprog-cli: %s\n",
                 quell::terminal_text(hint.text).c_str());
    std::fflush(quell::diagnostics::stream());
}

}  // namespace quell::uart::cli
