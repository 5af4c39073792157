#include "uartprog/cli/guarded_link.h"

#include <algorithm>
#include <utility>

#include "uartprog/core/hints.h"

namespace quell::uart::cli {

namespace {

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
    // One write a line: a stream that drops what it cannot take drops the
    // line whole, its line end with it.
    return [to](std::string_view line) {
        std::string whole;
        whole.reserve(line.size() + 1);
        whole.append(line);
        whole += '\n';
        std::fwrite(whole.data(), 1, whole.size(), to);
        std::fflush(to);
    };
}

GuardedLink::GuardedLink(ComLink& inner, std::function<bool()> stop, LineOut trace,
                         LineOut warnings)
    : ForwardingLink(inner),
      stop_(std::move(stop)),
      trace_(std::move(trace)),
      warnings_(std::move(warnings)) {
    set_exchange_observer(this);
}

bool GuardedLink::com_open(const std::string& name) {
    // Not worth opening a port only to close it again at once.
    if (stop_()) return false;
    waiting_reply_.reset();
    if (!inner().com_open(name)) return false;
    const PortLatency latency = inner().port_latency();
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
    trace_waiting_reply();
    inner().com_close();
}

void GuardedLink::com_write(const std::uint8_t* bytes, std::size_t count) {
    trace_waiting_reply();
    // Checked between exchanges only: a reply on its way is still taken, so
    // the log shows the last exchange as it really ended.
    if (stopped_ || stop_()) {
        stopped_ = true;
        return;
    }
    if (trace_) {
        // Outside an exchange only the SYNC bytes are written.
        std::string line = "uartprog-cli: > sync:";
        if (exchange_) {
            line = "uartprog-cli: > " + command_name(exchange_->command);
            if (exchange_->address) {
                char at[24];
                std::snprintf(at, sizeof at, " at 0x%04X",
                              static_cast<unsigned>(*exchange_->address));
                line += at;
            }
            line += ':';
        }
        trace_bytes(line, bytes, count);
        trace_(line);
    }
    // An exchange's bytes are counted once it has ended, with its reply.
    if (exchange_) {
        request_sent_ = true;
    } else {
        bytes_ += count;
    }
    inner().com_write(bytes, count);
}

int GuardedLink::com_read(std::uint8_t* buffer, std::size_t count) {
    // A negative count ends the exchange at once (ISP_ERR_READ).
    if (stopped_) return -1;
    return inner().com_read(buffer, count);
}

void GuardedLink::com_purge_rx() {
    if (!stopped_) inner().com_purge_rx();
}

void GuardedLink::com_wait_rx(std::int32_t timeout_us) {
    if (!stopped_) inner().com_wait_rx(timeout_us);
}

void GuardedLink::exchange_begins(const ExchangeRequest& request) {
    exchange_ = request;
    request_sent_ = false;
}

void GuardedLink::exchange_ended(const ExchangeRequest& request,
                                 std::span<const std::uint8_t> reply, int result) {
    exchange_.reset();
    // A request the stop kept back had no reply to trace or count.
    if (!request_sent_) return;
    request_sent_ = false;
    bytes_ += request.bytes.size() + reply.size();
    // The text as isp_get_info hands it on: the 32 bytes after the reply's
    // five of header, whose checksum the exchange has checked.
    constexpr std::size_t kInfoOffset = 5;
    if (request.command == ISP_CMD_GET_INFO && result == request.reply_length &&
        reply.size() >= kInfoOffset + ISP_INFO_SIZE) {
        const auto text = reply.subspan(kInfoOffset, ISP_INFO_SIZE);
        const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
        info_text_ = std::string(text.begin(), end);
    }
    if (!trace_) return;
    const auto expected = static_cast<std::size_t>(request.reply_length);
    char head[64];
    std::snprintf(head, sizeof head, "uartprog-cli: < %zu of %zu bytes:", reply.size(), expected);
    std::string line = head;
    trace_bytes(line, reply.data(), reply.size());
    // A reply short of its length waits for the next request or the close,
    // so that its line follows the log's lines about the failure, where a
    // reader of both streams together has always found it.
    if (reply.size() < expected) {
        waiting_reply_ = std::move(line);
    } else {
        trace_(line);
    }
}

void GuardedLink::trace_waiting_reply() {
    if (!waiting_reply_) return;
    trace_(*waiting_reply_);
    waiting_reply_.reset();
}

}  // namespace quell::uart::cli
