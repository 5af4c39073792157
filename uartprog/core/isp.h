// Frames of the chip's serial boot loader: 0F 01 requests, 0F 02 replies,
// an 8-bit sum at the end of each. One request, then exactly one reply of a
// length the host knows from the command.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "uartprog/core/com_link.h"

namespace quell::uart {

inline constexpr int ISP_ERR_TIMEOUT = -1;
inline constexpr int ISP_ERR_READ = -2;
inline constexpr int ISP_ERR_HEADER = -3;
inline constexpr int ISP_ERR_CHECKSUM = -4;

inline constexpr std::uint8_t ISP_CMD_ERASE_CHIP = 0xA7;
inline constexpr std::uint8_t ISP_CMD_PROGRAM = 0xA8;
inline constexpr std::uint8_t ISP_CMD_FINISH = 0xA9;
inline constexpr std::uint8_t ISP_CMD_READ = 0xAA;
inline constexpr std::uint8_t ISP_CMD_ERASE_PAGE = 0xAB;
inline constexpr std::uint8_t ISP_CMD_GET_INFO = 0xAF;

inline constexpr int ISP_TIMEOUT_MS = 50;
inline constexpr int ISP_INFO_SIZE = 32;
inline constexpr int ISP_MAX_DATA = 128;

using IspBuffer = std::array<std::uint8_t, 256>;

// Data bytes in a program or read frame for a wanted count c: c cut to 128,
// then rounded up to a multiple of 4.
int isp_data_count(int count);

// Frame builders: fill the request and its checksum, return its length.
int isp_frame_short(IspBuffer& frame, std::uint8_t command, std::uint8_t selector);
int isp_frame_addressed(IspBuffer& frame, std::uint8_t command, std::uint8_t selector,
                        std::uint32_t address, int data_count, const std::uint8_t* data);

// Stores the low 8 bits of the sum of bytes 0 to L-2 at L-1 (L from byte 2).
void isp_set_checksum(std::uint8_t* frame);

// Sends the request, collects reply_len bytes within timeout_ms, checks
// header then checksum. reply_len on success, else ISP_ERR_*. The link's
// exchange observer, if it has one, is told of it.
int isp_exchange(ComLink& link, const std::uint8_t* request, std::uint8_t* reply, int reply_len,
                 int timeout_ms);

// A request as isp_exchange sends it.
struct ExchangeRequest {
    std::uint8_t command = 0;              // ISP_CMD_*
    std::optional<std::uint32_t> address;  // the addressed frames': erase page, program, read
    std::span<const std::uint8_t> bytes;   // the whole frame, checksum included
    int reply_length = 0;                  // the reply waited for
};

// What a front end needs of each exchange (a trace, a count of the bytes)
// without decoding the frames again. Set on a link with
// ComLink::set_exchange_observer; called on the thread of the exchange.
class ExchangeObserver {
public:
    virtual ~ExchangeObserver() = default;
    // Before the request is written.
    virtual void exchange_begins(const ExchangeRequest& /*request*/) {}
    // Once the reply is whole or given up on: the bytes of it received (at
    // most reply_length, in order) and the exchange's result, reply_length
    // or ISP_ERR_*.
    virtual void exchange_ended(const ExchangeRequest& request, std::span<const std::uint8_t> reply,
                                int result) = 0;
};

int isp_erase_chip(ComLink& link, std::uint8_t selector);
int isp_program(ComLink& link, std::uint8_t selector, std::uint32_t address, int count,
                const std::uint8_t* source);
int isp_finish(ComLink& link);
// Returns the count after the 128 cut, or ISP_ERR_*.
int isp_read(ComLink& link, std::uint8_t selector, std::uint32_t address, int count,
             std::uint8_t* destination);
int isp_erase_page(ComLink& link, std::uint8_t selector, std::uint32_t address);
// Copies the 32 information bytes unchanged, unterminated.
int isp_get_info(ComLink& link, std::uint8_t* destination);

}  // namespace quell::uart
