#include "uartprog/core/isp.h"

#include <cstring>

namespace quell::uart {

namespace {

constexpr std::uint8_t kHeader1 = 0x0F;
constexpr std::uint8_t kRequest = 0x01;
constexpr std::uint8_t kReply = 0x02;
constexpr int kShortFrame = 6;
constexpr int kAddressedFrame = 13;  // without data
constexpr int kReplyOverhead = 6;    // header, three bytes, checksum

std::uint8_t sum8(const std::uint8_t* bytes, int count) {
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(sum & 0xFFU);
}

// Sends a request whose reply carries no payload.
int command_without_payload(ComLink& link, const IspBuffer& request) {
    IspBuffer reply{};
    const int r = isp_exchange(link, request.data(), reply.data(), kReplyOverhead, ISP_TIMEOUT_MS);
    return r == kReplyOverhead ? 0 : r;
}

// The steps that check a reply, in their fixed order.
bool header_ok(const std::uint8_t* reply) { return reply[0] == kHeader1 && reply[1] == kReply; }
bool checksum_ok(const std::uint8_t* reply, int length) {
    return sum8(reply, length - 1) == reply[length - 1];
}

}  // namespace

int isp_data_count(int count) {
    if (count > ISP_MAX_DATA) count = ISP_MAX_DATA;
    if (count < 0) count = 0;
    return (count + 3) & ~3;
}

void isp_set_checksum(std::uint8_t* frame) {
    const int length = frame[2];
    if (length < 1) return;  // no room for a checksum
    frame[length - 1] = sum8(frame, length - 1);
}

int isp_frame_short(IspBuffer& frame, std::uint8_t command, std::uint8_t selector) {
    frame.fill(0);
    frame[0] = kHeader1;
    frame[1] = kRequest;
    frame[2] = kShortFrame;
    frame[3] = command;
    frame[4] = selector;
    isp_set_checksum(frame.data());
    return kShortFrame;
}

int isp_frame_addressed(IspBuffer& frame, std::uint8_t command, std::uint8_t selector,
                        std::uint32_t address, int data_count, const std::uint8_t* data) {
    const int length = kAddressedFrame + (data != nullptr ? data_count : 0);
    frame.fill(0);
    frame[0] = kHeader1;
    frame[1] = kRequest;
    frame[2] = static_cast<std::uint8_t>(length);
    frame[3] = command;
    frame[4] = selector;
    frame[5] = static_cast<std::uint8_t>(data_count);
    frame[8] = static_cast<std::uint8_t>(address >> 24);
    frame[9] = static_cast<std::uint8_t>(address >> 16);
    frame[10] = static_cast<std::uint8_t>(address >> 8);
    frame[11] = static_cast<std::uint8_t>(address);
    if (data != nullptr && data_count > 0) {
        std::memcpy(&frame[12], data, static_cast<std::size_t>(data_count));
    }
    isp_set_checksum(frame.data());
    return length;
}

namespace {

// The exchange itself; `collected` is left at the count of reply bytes
// received.
int send_and_collect(ComLink& link, const std::uint8_t* request, std::uint8_t* reply, int reply_len,
                     int timeout_ms, int& collected) {
    link.com_purge_rx();
    link.com_write(request, request[2]);
    Clock& clock = link.clock();
    ClockSample t0 = 0;
    clock.clock_now(t0);
    const std::int32_t limit_us = timeout_ms * 1000;
    while (collected < reply_len) {
        ClockSample t1 = 0;
        clock.clock_now(t1);
        const std::int32_t elapsed = Clock::clock_elapsed_us(t0, t1);
        if (elapsed > limit_us) return ISP_ERR_TIMEOUT;
        const int got =
            link.com_read(reply + collected, static_cast<std::size_t>(reply_len - collected));
        if (got < 0) return ISP_ERR_READ;
        collected += got;
        // Nothing new yet: sleep until bytes arrive or the deadline passes
        // (one microsecond past it, so the next check sees it expired).
        if (got == 0 && collected < reply_len) link.com_wait_rx(limit_us - elapsed + 1);
    }
    if (!header_ok(reply)) return ISP_ERR_HEADER;
    if (!checksum_ok(reply, reply_len)) return ISP_ERR_CHECKSUM;
    return reply_len;
}

ExchangeRequest described(const std::uint8_t* request, int reply_len) {
    const int length = request[2];
    ExchangeRequest r;
    r.command = length > 3 ? request[3] : 0;
    if (length >= kAddressedFrame) {
        r.address = (std::uint32_t{request[8]} << 24) | (std::uint32_t{request[9]} << 16) |
                    (std::uint32_t{request[10]} << 8) | std::uint32_t{request[11]};
    }
    r.bytes = {request, static_cast<std::size_t>(length)};
    r.reply_length = reply_len;
    return r;
}

}  // namespace

int isp_exchange(ComLink& link, const std::uint8_t* request, std::uint8_t* reply, int reply_len,
                 int timeout_ms) {
    ExchangeObserver* const observer = link.exchange_observer();
    int collected = 0;
    if (observer == nullptr) {
        return send_and_collect(link, request, reply, reply_len, timeout_ms, collected);
    }
    const ExchangeRequest seen = described(request, reply_len);
    observer->exchange_begins(seen);
    const int result = send_and_collect(link, request, reply, reply_len, timeout_ms, collected);
    observer->exchange_ended(seen, {reply, static_cast<std::size_t>(collected)}, result);
    return result;
}

int isp_erase_chip(ComLink& link, std::uint8_t selector) {
    IspBuffer request{};
    isp_frame_short(request, ISP_CMD_ERASE_CHIP, selector);
    return command_without_payload(link, request);
}

int isp_program(ComLink& link, std::uint8_t selector, std::uint32_t address, int count,
                const std::uint8_t* source) {
    IspBuffer request{};
    isp_frame_addressed(request, ISP_CMD_PROGRAM, selector, address, isp_data_count(count), source);
    return command_without_payload(link, request);
}

int isp_finish(ComLink& link) {
    IspBuffer request{};
    isp_frame_short(request, ISP_CMD_FINISH, 0);
    return command_without_payload(link, request);
}

int isp_read(ComLink& link, std::uint8_t selector, std::uint32_t address, int count,
             std::uint8_t* destination) {
    if (count > ISP_MAX_DATA) count = ISP_MAX_DATA;
    if (count < 0) count = 0;
    const int p = isp_data_count(count);
    IspBuffer request{};
    isp_frame_addressed(request, ISP_CMD_READ, selector, address, p, nullptr);
    IspBuffer reply{};
    const int expected = p + kReplyOverhead;
    const int r = isp_exchange(link, request.data(), reply.data(), expected, ISP_TIMEOUT_MS);
    if (r != expected) return r;
    std::memcpy(destination, &reply[5], static_cast<std::size_t>(count));
    return count;
}

int isp_erase_page(ComLink& link, std::uint8_t selector, std::uint32_t address) {
    IspBuffer request{};
    isp_frame_addressed(request, ISP_CMD_ERASE_PAGE, selector, address, 0, nullptr);
    return command_without_payload(link, request);
}

int isp_get_info(ComLink& link, std::uint8_t* destination) {
    IspBuffer request{};
    isp_frame_short(request, ISP_CMD_GET_INFO, 0);
    IspBuffer reply{};
    const int expected = ISP_INFO_SIZE + kReplyOverhead;
    const int r = isp_exchange(link, request.data(), reply.data(), expected, ISP_TIMEOUT_MS);
    if (r != expected) return r;
    std::memcpy(destination, &reply[5], ISP_INFO_SIZE);
    return 0;
}

}  // namespace quell::uart
