#include "uartprog/cli/board_run.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "common/crc16.h"
#include "common/stop_signals.h"
#include "common/whole_file.h"
#include "uartprog/cli/failure_hints.h"
#include "uartprog/cli/interruption.h"
#include "uartprog/core/isp.h"

namespace quell::uart::cli {

namespace {

constexpr int kHeadBytes = 8;

// read, verify, erase, erase-pages or blank-check.
CommandOutcome run_flash_command(const Options& options, const std::string& port,
                                 UartProgrammer& programmer) {
    const RangeRequest range{options.address, options.length};
    if (options.command == "read") return programmer.read_flash(port, range);
    if (options.command == "verify") return programmer.verify_flash(port);
    if (options.command == "erase") return programmer.erase_chip(port);
    if (options.command == "erase-pages") {
        return programmer.erase_pages(
            port, FlashRange{options.address.value_or(0), options.length.value_or(0)});
    }
    return programmer.blank_check(port, range);
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string formatted(const char* format, ...) {
    char text[256];
    std::va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return text;
}

// How much of the image the burn laid down: the whole of it, or a part cut
// at the end of flash, with its head written only from 8 bytes on.
bool wholly_programmed(const UartProgrammer& programmer) {
    const int len = programmer.image().image_len;
    const int fits = FLASH_SIZE - programmer.start_addr();
    const int n = len < fits ? len : fits;
    return n == len && n >= kHeadBytes;
}

std::string not_wholly_programmed(const UartProgrammer& programmer) {
    const int len = programmer.image().image_len;
    const int fits = FLASH_SIZE - programmer.start_addr();
    if (len > fits) {
        return formatted(
            "uartprog-cli: image not wholly programmed: %d of its %d bytes fit between "
            "0x%04X and the end of flash",
            fits, len, static_cast<unsigned>(programmer.start_addr()));
    }
    return formatted(
        "uartprog-cli: image not wholly programmed: under %d bytes, so nothing but the erase "
        "was done",
        kHeadBytes);
}

// --wait: SYNC and get_info until the chip answers, the port opened afresh
// each time, since the port itself may appear only with the board's power.
void wait_for_chip(ComLink& link, const std::string& port, double seconds, bool verbose,
                   BoardConsole& console) {
    Clock& clock = link.clock();
    const std::int64_t deadline_ns =
        clock.now_ns() + static_cast<std::int64_t>(seconds * static_cast<double>(kNsPerSecond));
    constexpr std::int64_t kRetryGapNs = 100 * kNsPerMs;
    if (verbose) console.say(formatted("uartprog-cli: waiting up to %g s for the chip", seconds));
    for (;;) {
        if (chip_answers(link, port)) {
            if (verbose) console.say("uartprog-cli: the chip answered");
            return;
        }
        const std::int64_t now = clock.now_ns();
        if (interruption_signal() != 0 || now >= deadline_ns) break;
        clock.sleep_until_ns(std::min(deadline_ns, now + kRetryGapNs));
    }
    if (verbose) console.say("uartprog-cli: no answer in time; going on");
}

}  // namespace

bool chip_answers(ComLink& link, const std::string& port) {
    constexpr std::uint8_t kSyncByte = 0x03;
    if (!link.com_open(port)) return false;
    for (int i = 0; i < 5; ++i) {
        link.com_write(&kSyncByte, 1);
        link.clock().delay_us(200);
    }
    std::uint8_t info[256] = {};
    const int r = isp_get_info(link, info);
    link.com_close();
    return r >= 0;
}

int exit_code(ActionResult result) {
    switch (result) {
        case ActionResult::Completed:
            return kExitOk;
        case ActionResult::PortNotOpened:
            return kExitPort;
        case ActionResult::InfoFailed:
            return kExitInfo;
        case ActionResult::InfoUnparsable:
            return kExitInfoText;
        case ActionResult::CommandFailed:
            return kExitCommand;
        case ActionResult::VerifyMismatch:
            return kExitMismatch;
        case ActionResult::RangeOutsideFlash:
            return kExitUsage;
        case ActionResult::ImageOutsideFlash:
        case ActionResult::ImageBelowStart:
            return kExitImage;
    }
    return kExitCommand;
}

BoardOutcome run_on_board(const Options& options, const std::string& port,
                          UartProgrammer& programmer, GuardedLink& link, BoardConsole& console,
                          bool speed_line, const std::string& read_out) {
    if (options.wait_seconds && interruption_signal() == 0) {
        wait_for_chip(link, port, *options.wait_seconds, options.verbose > 0, console);
    }

    BoardOutcome outcome;
    ActionResult result = ActionResult::Completed;
    std::optional<CommandOutcome> command;
    const std::uint64_t bytes_before = link.bytes_over_wire();
    const std::int64_t started_ns = link.clock().now_ns();
    if (interruption_signal() != 0) {
        // Stopped before the port was even opened: nothing to undo.
    } else if (options.command == "burn") {
        result = programmer.bt_uart_burnClick(port);
    } else if (options.command != "get-info" && options.command != "sync") {
        command = run_flash_command(options, port, programmer);
        result = command->result;
        outcome.bytes = command->bytes_done;
    } else if (options.command == "get-info") {
        result = programmer.bt_get_infoClick(port);
    } else {
        result = programmer.bt_syncClick(port);
    }
    outcome.seconds =
        static_cast<double>(link.clock().now_ns() - started_ns) / static_cast<double>(kNsPerSecond);

    if (const int signal_number = interruption_signal(); signal_number != 0) {
        console.keep_progress();
        console.say(
            std::string("uartprog-cli: interrupted by ") + signal_name(signal_number) + ": " +
            (options.command == "burn"
                 ? "the burn was stopped and the port closed; the chip is not wholly "
                   "programmed, burn again"
             : options.command == "read"
                 ? "the read was stopped and the port closed; nothing was written to " + read_out
                 : std::string("stopped and the port closed")));
        outcome.status = kExitSignalBase + signal_number;
        return outcome;
    }
    if (result != ActionResult::Completed) {
        console.keep_progress();
        const Hint hint = command ? command_failure(options.command, *command, programmer,
                                                    link.last_failure(), read_out)
                                  : action_failure(result, programmer, link.last_failure());
        if (!hint.text.empty()) console.say("uartprog-cli: " + hint.text);
        outcome.status = exit_code(result);
        return outcome;
    }
    if (options.command == "read") {
        quell::WholeFileFailure failure;
        if (!quell::write_whole_file(read_out, command->bytes, failure)) {
            console.say("uartprog-cli: the flash was read, but " +
                        quell::whole_file_failure_text(read_out, failure));
            outcome.status = kExitOutput;
            return outcome;
        }
        outcome.crc = quell::ComputeCrc16(
            command->bytes.data(), static_cast<std::uint32_t>(command->bytes.size()), 0xFFFF, 0);
    }
    if (options.command == "burn" && !wholly_programmed(programmer)) {
        console.say(not_wholly_programmed(programmer));
        outcome.status = kExitNotWhole;
        return outcome;
    }
    if (is_flash_command(options.command)) {
        if (speed_line) {
            const auto bytes = static_cast<double>(link.bytes_over_wire() - bytes_before);
            console.say(formatted("uartprog-cli: %.0f bytes over the wire in %.3f s: %.0f bytes/s",
                                  bytes, outcome.seconds,
                                  outcome.seconds > 0 ? bytes / outcome.seconds : 0.0));
        }
    }
    return outcome;
}

}  // namespace quell::uart::cli
