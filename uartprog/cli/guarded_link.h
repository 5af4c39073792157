// The command line's link: the real one underneath, and around it what only
// the command line needs. A stop asked for (a signal) fails every later
// request at once, so a burn leaves by its ABORT path at the next exchange
// instead of waiting out 50 ms per remaining command; -v traces every
// exchange; bytes are counted for the speed line. The core knows none of it:
// it only tells the link's exchange observer of each exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "uartprog/core/com_link.h"
#include "uartprog/core/forwarding_link.h"
#include "uartprog/core/isp.h"

namespace quell::uart::cli {

// Takes one whole line of text, without its line end.
using LineOut = std::function<void(std::string_view line)>;

// Writes each line to `to` with its line end; empty for a null stream.
LineOut lines_to(std::FILE* to);

class GuardedLink final : public ForwardingLink, private ExchangeObserver {
public:
    // `stop` is asked before each request; `trace` (empty for none) gets each
    // exchange and what was done about the port's latency; `warnings` (empty
    // for none) the one line about a latency timer that stays high. Lines,
    // not a stream, so that boards burned side by side can each have theirs
    // marked with the board's name.
    GuardedLink(ComLink& inner, std::function<bool()> stop, LineOut trace, LineOut warnings);
    ~GuardedLink() override = default;
    GuardedLink(const GuardedLink&) = delete;
    GuardedLink& operator=(const GuardedLink&) = delete;
    GuardedLink(GuardedLink&&) = delete;
    GuardedLink& operator=(GuardedLink&&) = delete;

    bool com_open(const std::string& name) override;
    void com_close() override;
    void com_write(const std::uint8_t* bytes, std::size_t count) override;
    int com_read(std::uint8_t* buffer, std::size_t count) override;
    void com_purge_rx() override;
    void com_wait_rx(std::int32_t timeout_us) override;

    // Bytes written and read since the link was made.
    std::uint64_t bytes_over_wire() const { return bytes_; }
    // The information text of the last get_info the chip answered whole, up
    // to its first NUL, for the records; nothing before one.
    const std::optional<std::string>& info_text() const { return info_text_; }

private:
    void exchange_begins(const ExchangeRequest& request) override;
    void exchange_ended(const ExchangeRequest& request, std::span<const std::uint8_t> reply,
                        int result) override;
    void trace_waiting_reply();

    std::function<bool()> stop_;
    LineOut trace_;
    LineOut warnings_;
    bool latency_warned_ = false;
    bool stopped_ = false;
    // The exchange under way, and whether its request went out.
    std::optional<ExchangeRequest> exchange_;
    bool request_sent_ = false;
    // The line of a reply that did not come whole, traced when the next
    // request goes out or the port closes.
    std::optional<std::string> waiting_reply_;
    std::uint64_t bytes_ = 0;
    std::optional<std::string> info_text_;
};

}  // namespace quell::uart::cli
