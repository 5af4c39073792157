#include "uartprog/cli/guarded_link.h"

#include <algorithm>
#include <utility>

#include "uartprog/core/hints.h"
#include "uartprog/core/isp.h"

namespace quell::uart::cli {

namespace {

constexpr std::size_t kShortFrame = 6;
constexpr std::size_t kAddressedFrame = 13;
constexpr std::size_t kReplyOverhead = 6;

bool is_request(const std::uint8_t* bytes, std::size_t count) {
    return count >= kShortFrame && bytes[0] == 0x0F && bytes[1] == 0x01;
}

// What the core waits for after this request: the reply's fixed part and
// the payload the command carries back.
std::size_t expected_reply(const std::uint8_t* frame) {
    switch (frame[3]) {
        case ISP_CMD_GET_INFO:
            return kReplyOverhead + ISP_INFO_SIZE;
        case ISP_CMD_READ:
            return kReplyOverhead + frame[5];
        default:
            return kReplyOverhead;
    }
}

void trace_bytes(std::string& to, const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        to += ' ';
        to += kDigits[bytes[i] >> 4];
        to += kDigits[bytes[i] & 0x0F];
    }
}

}  // namespace

LineOut lines_to(std::FILE* to) {
    if (to == nullptr) return {};
    return [to](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), to);
        std::fputc('\n', to);
        std::fflush(to);
    };
}

GuardedLink::GuardedLink(ComLink& inner, std::function<bool()> stop, LineOut trace,
                         LineOut warnings)
    : inner_(inner),
      stop_(std::move(stop)),
      trace_(std::move(trace)),
      warnings_(std::move(warnings)) {}

bool GuardedLink::com_open(const std::string& name) {
    // Not worth opening a port only to close it again at once.
    if (stop_()) return false;
    reply_open_ = false;
    if (!inner_.com_open(name)) return false;
    const PortLatency latency = inner_.port_latency();
    if (trace_) {
        for (const std::string& line : latency_report(latency)) {
            trace_("uartprog-cli: " + line);
        }
    }
    // Once per run: --wait opens the port again and again.
    if (warnings_ && !latency_warned_) {
        const std::string warning = latency_warning(latency);
        if (!warning.empty()) {
            warnings_("uartprog-cli: " + warning);
            latency_warned_ = true;
        }
    }
    return true;
}

void GuardedLink::com_close() {
    trace_reply();
    inner_.com_close();
}

void GuardedLink::com_write(const std::uint8_t* bytes, std::size_t count) {
    trace_reply();
    // Checked between exchanges only: a reply on its way is still taken, so
    // the log shows the last exchange as it really ended.
    if (stopped_ || stop_()) {
        stopped_ = true;
        return;
    }
    const bool request = is_request(bytes, count);
    if (trace_) {
        std::string line;
        if (request) {
            line = "uartprog-cli: > " + command_name(bytes[3]);
            if (count >= kAddressedFrame) {
                const unsigned address = (unsigned{bytes[8]} << 24) | (unsigned{bytes[9]} << 16) |
                                         (unsigned{bytes[10]} << 8) | unsigned{bytes[11]};
                char at[24];
                std::snprintf(at, sizeof at, " at 0x%04X", address);
                line += at;
            }
            line += ':';
        } else {
            line = "uartprog-cli: > sync:";
        }
        trace_bytes(line, bytes, count);
        trace_(line);
    }
    if (request) {
        expected_ = expected_reply(bytes);
        reply_.clear();
        reply_open_ = true;
    }
    bytes_out_ += count;
    inner_.com_write(bytes, count);
}

int GuardedLink::com_read(std::uint8_t* buffer, std::size_t count) {
    // A negative count ends the exchange at once (ISP_ERR_READ).
    if (stopped_) return -1;
    const int got = inner_.com_read(buffer, count);
    if (got <= 0) return got;
    bytes_in_ += static_cast<std::uint64_t>(got);
    if (reply_open_) {
        // Only the bytes the core takes as the reply; more are noise the
        // next exchange purges.
        const std::size_t room = expected_ - std::min(reply_.size(), expected_);
        reply_.insert(reply_.end(), buffer, buffer + std::min(room, static_cast<std::size_t>(got)));
        if (reply_.size() >= expected_) trace_reply();
    }
    return got;
}

void GuardedLink::com_purge_rx() {
    if (!stopped_) inner_.com_purge_rx();
}

void GuardedLink::com_wait_rx(std::int32_t timeout_us) {
    if (!stopped_) inner_.com_wait_rx(timeout_us);
}

LinkFailure GuardedLink::last_failure() const { return inner_.last_failure(); }

PortLatency GuardedLink::port_latency() const { return inner_.port_latency(); }

// The reply line, once the reply is whole or its wait is over.
void GuardedLink::trace_reply() {
    if (!reply_open_) return;
    reply_open_ = false;
    if (!trace_) return;
    char head[64];
    std::snprintf(head, sizeof head, "uartprog-cli: < %zu of %zu bytes:", reply_.size(), expected_);
    std::string line = head;
    trace_bytes(line, reply_.data(), reply_.size());
    trace_(line);
}

}  // namespace quell::uart::cli
