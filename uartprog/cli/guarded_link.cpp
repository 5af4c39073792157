#include "uartprog/cli/guarded_link.h"

#include <algorithm>
#include <utility>

#include "uartprog/core/isp.h"

namespace quell::uart::cli {

namespace {

constexpr std::size_t kShortFrame = 6;
constexpr std::size_t kAddressedFrame = 13;
constexpr int kReplyOverhead = 6;

bool is_request(const std::uint8_t* bytes, std::size_t count) {
    return count >= kShortFrame && bytes[0] == 0x0F && bytes[1] == 0x01;
}

// What the core waits for after this request: the reply's fixed part and
// the payload the command carries back.
int expected_reply(const std::uint8_t* frame) {
    switch (frame[3]) {
        case ISP_CMD_GET_INFO:
            return kReplyOverhead + ISP_INFO_SIZE;
        case ISP_CMD_READ:
            return kReplyOverhead + frame[5];
        default:
            return kReplyOverhead;
    }
}

void trace_bytes(std::FILE* to, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) std::fprintf(to, " %02X", bytes[i]);
}

}  // namespace

const char* command_name(std::uint8_t code) {
    switch (code) {
        case ISP_CMD_ERASE_CHIP:
            return "erase-chip";
        case ISP_CMD_PROGRAM:
            return "program";
        case ISP_CMD_FINISH:
            return "finish";
        case ISP_CMD_READ:
            return "read";
        case ISP_CMD_ERASE_PAGE:
            return "erase-page";
        case ISP_CMD_GET_INFO:
            return "get-info";
        default:
            return "unknown command";
    }
}

GuardedLink::GuardedLink(ComLink& inner, std::function<bool()> stop, std::FILE* trace)
    : inner_(inner), stop_(std::move(stop)), trace_(trace) {}

bool GuardedLink::com_open(const std::string& name) {
    // Not worth opening a port only to close it again at once.
    if (stop_()) return false;
    last_ = {};
    reply_.clear();
    reply_traced_ = true;
    return inner_.com_open(name);
}

void GuardedLink::com_close() {
    trace_reply();
    inner_.com_close();
}

void GuardedLink::com_write(const std::uint8_t* bytes, std::size_t count) {
    trace_reply();
    const bool request = is_request(bytes, count);
    if (stopped_ || stop_()) {
        stopped_ = true;
        if (request) last_.state = ReplyState::NotSent;
        return;
    }
    if (request) {
        last_ = {};
        last_.command = bytes[3];
        last_.has_address = count >= kAddressedFrame;
        if (last_.has_address) {
            last_.address = (std::uint32_t{bytes[8]} << 24) | (std::uint32_t{bytes[9]} << 16) |
                            (std::uint32_t{bytes[10]} << 8) | std::uint32_t{bytes[11]};
        }
        last_.expected = expected_reply(bytes);
        last_.state = ReplyState::Missing;
        reply_.clear();
        reply_traced_ = false;
    }
    if (trace_ != nullptr) {
        if (request) {
            std::fprintf(trace_, "uartprog-cli: > %s", command_name(bytes[3]));
            if (last_.has_address) {
                std::fprintf(trace_, " 0x%04X", static_cast<unsigned>(last_.address));
            }
            std::fputc(':', trace_);
        } else {
            std::fprintf(trace_, "uartprog-cli: > raw:");
        }
        trace_bytes(trace_, bytes, count);
        std::fputc('\n', trace_);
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
    if (!reply_traced_) {
        // Only the bytes the core takes as the reply; more are noise the
        // next exchange purges.
        const auto expected = static_cast<std::size_t>(last_.expected);
        const std::size_t room = expected - std::min(reply_.size(), expected);
        reply_.insert(reply_.end(), buffer, buffer + std::min(room, static_cast<std::size_t>(got)));
        last_.received = static_cast<int>(reply_.size());
        if (last_.received < last_.expected) {
            last_.state = ReplyState::Short;
        } else {
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i + 1 < reply_.size(); ++i) sum += reply_[i];
            if (reply_[0] != 0x0F || reply_[1] != 0x02) {
                last_.state = ReplyState::WrongHeader;
            } else if (sum != reply_.back()) {
                last_.state = ReplyState::WrongChecksum;
            } else {
                last_.state = ReplyState::Complete;
            }
            trace_reply();
        }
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

LastExchange GuardedLink::last_exchange() const { return last_; }

// The reply line, once the reply is whole or its wait is over.
void GuardedLink::trace_reply() {
    if (reply_traced_) return;
    reply_traced_ = true;
    if (trace_ == nullptr) return;
    std::fprintf(trace_, "uartprog-cli: < %d of %d bytes:", last_.received, last_.expected);
    trace_bytes(trace_, reply_.data(), reply_.size());
    std::fputc('\n', trace_);
}

}  // namespace quell::uart::cli
