#include "uartprog/core/hints.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The calls by which a request leaves; after one of them fails, no reply
// can come.
bool is_send_call(const std::string& call) {
    return call == "write" || call == "poll (POLLOUT)" || call == "ioctl (TIOCOUTQ)";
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
        return line + ": the request could not be sent (" + link.call + ": " +
               std::strerror(link.error) + "): is the adapter still plugged in?";
    }
    return line + ": " + meaning_of(failed.code);
}

std::string port_hint(const LinkFailure& failure) {
    if (failure.call.empty()) return {};
    switch (failure.error) {
        case EACCES:
        case EPERM:
            return "permission: you may not open the port; join the dialout group with "
                   "`sudo usermod -aG dialout $USER`, then log in again";
        case EBUSY:
        case EWOULDBLOCK:
            return "busy: another program holds the port";
        case ENOENT:
            return "no such port: check its name (ls /dev/ttyUSB* /dev/ttyACM*)";
        case ENODEV:
        case ENXIO:
            return "no such port: its device is gone; plug the adapter in again";
        case ENOTTY:
            return "not a serial port: the name is no terminal";
        default:
            return failure.call + ": " + std::strerror(failure.error);
    }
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
            lines.push_back(std::string("low latency: ioctl (TIOCSSERIAL) refused: ") +
                            std::strerror(latency.serial_error));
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
                        std::strerror(latency.timer_error) + ")");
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
