// The command line's link: the real one underneath, and around it what only
// the command line needs. A stop asked for (a signal) fails every later
// request at once, so a burn leaves by its ABORT path at the next exchange
// instead of waiting out 50 ms per remaining command; the last request and
// what came back are kept, so a failure can be explained; -v traces every
// exchange; bytes are counted for the speed line. The core knows none of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "uartprog/core/com_link.h"

namespace quell::uart::cli {

// How the last request's reply looked, in the order the core checks it.
enum class ReplyState {
    None,           // no request sent since the port was opened
    Complete,       // all its bytes, header and checksum right
    Missing,        // not one byte
    Short,          // some bytes, not all
    WrongHeader,    // not 0F 02
    WrongChecksum,  // the last byte is not the sum of the others
    NotSent,        // a stop had been asked for: the request never left
};

struct LastExchange {
    std::uint8_t command = 0;
    bool has_address = false;
    std::uint32_t address = 0;
    int expected = 0;  // reply bytes the core waits for
    int received = 0;  // of those, arrived
    ReplyState state = ReplyState::None;
};

class GuardedLink final : public ComLink {
public:
    // `stop` is asked before each request; `trace` is null for no trace.
    GuardedLink(ComLink& inner, std::function<bool()> stop, std::FILE* trace);

    bool com_open(const std::string& name) override;
    void com_close() override;
    void com_write(const std::uint8_t* bytes, std::size_t count) override;
    int com_read(std::uint8_t* buffer, std::size_t count) override;
    void com_purge_rx() override;
    void com_wait_rx(std::int32_t timeout_us) override;
    LinkFailure last_failure() const override;

    LastExchange last_exchange() const;
    // Bytes written and read since the link was made.
    std::uint64_t bytes_over_wire() const { return bytes_out_ + bytes_in_; }
    // True once a request was held back because a stop was asked for.
    bool stopped() const { return stopped_; }

private:
    void trace_reply();

    ComLink& inner_;
    std::function<bool()> stop_;
    std::FILE* trace_;
    bool stopped_ = false;
    LastExchange last_;
    std::vector<std::uint8_t> reply_;
    bool reply_traced_ = true;
    std::uint64_t bytes_out_ = 0;
    std::uint64_t bytes_in_ = 0;
};

// "get_info", "erase-chip", "program", ... for a command code.
const char* command_name(std::uint8_t code);

}  // namespace quell::uart::cli
