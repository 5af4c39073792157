#include "uartprog/core/hints.h"

#include <cerrno>
#include <cstdio>

#include "common/system_error_text.h"
#include "uartprog/core/isp.h"

namespace quell::uart {

namespace {

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

bool has_address(std::uint8_t command) {
    return command == ISP_CMD_ERASE_PAGE || command == ISP_CMD_PROGRAM || command == ISP_CMD_READ;
}

// The calls by which a request leaves, the termios link's and the Win32
// link's; after one of them fails, no reply can come. The output queue's
// calls (ioctl (TIOCOUTQ), ClearCommError) are kept by the links only for
// bytes still queued at the end of their wait: a queue that cannot be read
// once every byte was taken is a line that dropped after the request left.
bool is_send_call(const std::string& call) {
    return call == "write" || call == "poll (POLLOUT)" || call == "ioctl (TIOCOUTQ)" ||
           call == "WriteFile" || call == "ClearCommError";
}

// "write: Input/output error", "WriteFile: The device is not connected
// (error 1167)".
std::string what_failed(const LinkFailure& failure) {
    return failure.call + ": " + quell::failure_code_text(failure.call, failure.error);
}

std::string meaning_of(int code) {
    switch (code) {
        case ISP_ERR_TIMEOUT:
            return "no reply within 50 ms: is the chip in its boot loader, and is this its port?";
        case ISP_ERR_READ:
            return "the port failed while the reply was read: is the adapter still plugged in?";
        case ISP_ERR_HEADER:
            return "the reply did not begin 0F 02: another device on this port, or noise on the "
                   "line";
        case ISP_ERR_CHECKSUM:
            return "the reply's checksum was wrong: noise on the line, or a baud rate other than "
                   "115200";
        default:
            return "exchange code " + std::to_string(code) +
                   " (the ISP_ERR_ codes are in uartprog/core/isp.h)";
    }
}

}  // namespace

std::string command_name(std::uint8_t command) {
    switch (command) {
        case ISP_CMD_GET_INFO:
            return "get_info";
        case ISP_CMD_ERASE_CHIP:
            return "erase chip";
        case ISP_CMD_ERASE_PAGE:
            return "erase page";
        case ISP_CMD_PROGRAM:
            return "program";
        case ISP_CMD_READ:
            return "read back";
        case ISP_CMD_FINISH:
            return "finish";
        default:
            return "command " + hex(command, 2);
    }
}

std::string exchange_hint(const FailedExchange& failed, const LinkFailure& link) {
    std::string line = command_name(failed.command);
    if (has_address(failed.command)) line += " at " + hex(failed.address, 4);
    if (failed.code == ISP_ERR_TIMEOUT && is_send_call(link.call)) {
        return line + ": the request could not be sent (" + what_failed(link) +
               "): is the adapter still plugged in?";
    }
    return line + ": " + meaning_of(failed.code);
}

std::string port_hint(const LinkFailure& failure, std::string_view list_ports) {
    if (failure.call.empty()) return {};
    std::string what = what_failed(failure);
    const bool system_code = quell::keeps_system_code(failure.call);
    std::string hint;
    if (failure.call == "GetCommState") {
        // A file, a pipe or the console answers to the name as well.
        hint = "not a serial port: the name is no serial port";
    } else if (!system_code && failure.error == ENOTTY) {
        hint = "not a serial port: the name is no terminal";
    } else if (!system_code && failure.error == EWOULDBLOCK) {
        // flock's answer for a lock another program holds.
        hint = "busy: another program holds the port";
    } else {
        switch (quell::classify_failure(failure.call, failure.error)) {
            case quell::FailureKind::Denied:
                hint =
                    "permission: you may not open the port; join the dialout group with "
                    "`sudo usermod -aG dialout $USER`, then log in again";
                break;
            case quell::FailureKind::Busy:
                hint = "busy: another program holds the port";
                break;
            case quell::FailureKind::Missing:
                hint = "no such port: check its name (" + std::string(list_ports) + ")";
                break;
            case quell::FailureKind::Gone:
                hint = "no such port: its device is gone; plug the adapter in again";
                break;
            case quell::FailureKind::Transfer:
                // A serial driver of Windows calls the adapter "not
                // functioning" at open when it is pulled out or broken; an
                // EIO at open has causes enough for its words alone.
                if (system_code) {
                    hint = "no such port: its device is gone; plug the adapter in again";
                    break;
                }
                return what;
            case quell::FailureKind::TimedOut:
            case quell::FailureKind::Unsupported:
            case quell::FailureKind::Other:
                return what;
        }
    }
    // A Win32 code is read into its kind less surely than errno (access
    // denied is most often another program's hold): its own words follow.
    return system_code ? hint + " (" + what + ")" : hint;
}

std::vector<std::string> latency_report(const PortLatency& latency) {
    std::vector<std::string> lines;
    switch (latency.serial) {
        case PortLatency::Serial::NotOffered:
            break;
        case PortLatency::Serial::AlreadyLow:
            lines.emplace_back("low latency: the driver's ASYNC_LOW_LATENCY was already set");
            break;
        case PortLatency::Serial::Lowered:
            lines.emplace_back("low latency: ASYNC_LOW_LATENCY set for the action");
            break;
        case PortLatency::Serial::Refused:
            lines.push_back("low latency: ioctl (TIOCSSERIAL) refused: " +
                            quell::errno_text(latency.serial_error));
            break;
    }
    if (latency.timer_path.empty()) return lines;
    const std::string ms = std::to_string(latency.timer_ms) + " ms";
    if (latency.timer_lowered) {
        lines.push_back("latency timer: " + latency.timer_path + " lowered from " + ms +
                        " to 1 ms for the action");
    } else if (latency.timer_ms <= 1) {
        lines.push_back("latency timer: " + latency.timer_path + " at " + ms);
    } else {
        lines.push_back("latency timer: " + latency.timer_path + " stays at " + ms + " (" +
                        quell::errno_text(latency.timer_error) + ")");
    }
    return lines;
}

std::string latency_warning(const PortLatency& latency) {
    if (latency.timer_path.empty() || latency.timer_ms <= 1 || latency.timer_lowered) return {};
    return "the adapter's latency timer stays at " + std::to_string(latency.timer_ms) +
           " ms, so each reply may wait that long (a 64 KB burn has about 4,100); lower it with "
           "`echo 1 | sudo tee " +
           latency.timer_path + "`";
}

}  // namespace quell::uart
