// The command line's link over the simulated chip in process: what -v traces
// of each exchange and when, the bytes counted for the speed line, and a stop
// that keeps every later request from leaving.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "uartprog/cli/guarded_link.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/isp.h"
#include "uartprog/sim/in_process_link.h"
#include "uartprog/tests/sim_fixture.h"

namespace quell::uart::cli {
namespace {

using test::fault;
using uartsim::FaultKind;

// The trace and the log in the one order they were written.
class SharedLines final : public LogSink, public MessageSink, public EventSink {
public:
    void log_append(std::string_view text) override {
        lines.push_back("log: " + std::string(text));
    }
    void message_box(std::string_view text, std::string_view /*title*/) override {
        lines.push_back("box: " + std::string(text));
    }
    void on_event(const Event& /*e*/) override {}
    Sinks sinks() { return {*this, *this, *this}; }
    LineOut trace() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
    std::vector<std::string> lines;
};

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, " %02X", b);
        text += digits;
    }
    return text;
}

// The simulated chip's answer to get_info: the header, the command, its
// status, the 32 bytes of text padded with NUL and the sum.
std::vector<std::uint8_t> info_reply(const std::string& text) {
    std::vector<std::uint8_t> reply(5 + ISP_INFO_SIZE + 1, 0);
    reply[0] = 0x0F;
    reply[1] = 0x02;
    reply[2] = ISP_CMD_GET_INFO;
    reply[4] = ISP_INFO_SIZE;
    std::copy(text.begin(), text.end(), reply.begin() + 5);
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < reply.size(); ++i) sum += reply[i];
    reply.back() = static_cast<std::uint8_t>(sum);
    return reply;
}

// SYNC and get_info: a reply that came whole is traced at once, before the
// log's line about it; one that did not come whole once the port closes.
TEST(GuardedLink, TracesAWholeReplyAtOnceAndAShortOneWhenThePortCloses) {
    const std::string text = "QUELLARD ISP-V1.0 0000";
    const std::vector<std::uint8_t> reply = info_reply(text);
    const std::string sync = "uartprog-cli: > sync: 03";
    const std::string request = "uartprog-cli: > get_info: 0F 01 06 AF 00 C5";
    std::vector<std::uint8_t> bad_sum = reply;
    ++bad_sum.back();
    struct Case {
        const char* name;
        std::vector<uartsim::Fault> faults;
        std::vector<std::string> after_request;
        std::uint64_t bytes;
    };
    const std::vector<Case> cases = {
        {"whole",
         {},
         {"uartprog-cli: < 38 of 38 bytes:" + hex(reply), "log: get_info: " + text + "\r\n"},
         5 + 6 + 38},
        {"wrong checksum",
         {fault(FaultKind::WrongChecksum)},
         {"uartprog-cli: < 38 of 38 bytes:" + hex(bad_sum), "log: get_info: ERROR -4\r\n"},
         5 + 6 + 38},
        {"two bytes short",
         {fault(FaultKind::ShortReply, -1, 0, 2)},
         {"log: get_info: ERROR -1\r\n",
          "uartprog-cli: < 36 of 38 bytes:" +
              hex(std::vector<std::uint8_t>(reply.begin(), reply.end() - 2))},
         5 + 6 + 36},
        {"no reply",
         {fault(FaultKind::NoReply)},
         {"log: get_info: ERROR -1\r\n", "uartprog-cli: < 0 of 38 bytes:"},
         5 + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        uartsim::SimConfig config;
        config.info_text = text;
        config.faults = c.faults;
        uartsim::InProcessLink chip(config, clock);
        SharedLines out;
        GuardedLink link(chip, [] { return false; }, out.trace(), {});
        UartProgrammer programmer(QUELLARD, link, out.sinks());
        (void)programmer.bt_syncClick(uartsim::InProcessLink::kPortName);
        std::vector<std::string> expected(5, sync);
        expected.push_back(request);
        expected.insert(expected.end(), c.after_request.begin(), c.after_request.end());
        EXPECT_EQ(out.lines, expected);
        EXPECT_EQ(link.bytes_over_wire(), c.bytes);
    }
}

// Every request by its name and address, each followed by its reply; the
// bytes counted are those traced.
TEST(GuardedLink, TracesEachExchangeOfABurnAndCountsItsBytes) {
    VirtualClock clock;
    uartsim::InProcessLink chip({}, clock);
    SharedLines out;
    GuardedLink link(chip, [] { return false; }, out.trace(), {});
    UartProgrammer programmer(QUELLARD, link, out.sinks());
    Image image;
    std::fill_n(image.image_buf.begin(), 40, std::uint8_t{0x42});
    image.image_len = 40;
    programmer.use_image(image);
    ASSERT_EQ(programmer.bt_uart_burnClick(uartsim::InProcessLink::kPortName),
              ActionResult::Completed);

    std::vector<std::string> heads;
    std::uint64_t traced_bytes = 0;
    for (const std::string& line : out.lines) {
        if (line.rfind("uartprog-cli: ", 0) != 0) continue;
        const std::size_t colon = line.find(':', 14);
        heads.push_back(line.substr(14, colon - 14));
        traced_bytes += static_cast<std::uint64_t>(
            std::count(line.begin() + static_cast<std::ptrdiff_t>(colon), line.end(), ' '));
    }
    const std::vector<std::string> expected = {
        "> get_info",
        "< 38 of 38 bytes",
        "> erase chip",
        "< 6 of 6 bytes",
        "> program at 0x0008",
        "< 6 of 6 bytes",
        "> program at 0x0020",
        "< 6 of 6 bytes",
        "> read back at 0x0008",
        "< 30 of 30 bytes",
        "> read back at 0x0020",
        "< 14 of 14 bytes",
        "> program at 0x0000",
        "< 6 of 6 bytes",
        "> read back at 0x0000",
        "< 14 of 14 bytes",
        "> finish",
        "< 6 of 6 bytes",
    };
    EXPECT_EQ(heads, expected);
    EXPECT_EQ(link.bytes_over_wire(), traced_bytes);
    // get_info 6 + 38; erase and finish 6 + 6 each; the programs 13 + data
    // + 6 (24, 8 and 8 bytes); the reads 13 + 6 + data.
    EXPECT_EQ(traced_bytes, 44u + 24 + (43 + 27 + 27) + (43 + 27 + 27));
}

// A stop asked for while the burn runs: the request after it never leaves
// and fails at once, nothing of it is traced or counted, and the port does
// not open again.
TEST(GuardedLink, AStopKeepsEveryLaterRequestFromLeaving) {
    VirtualClock clock;
    uartsim::InProcessLink chip({}, clock);
    SharedLines out;
    int asks = 0;
    // Asked at the open, then before each request: the fifth ask is the
    // second program's.
    GuardedLink link(chip, [&asks] { return ++asks >= 5; }, out.trace(), {});
    UartProgrammer programmer(QUELLARD, link, out.sinks());
    Image image;
    std::fill_n(image.image_buf.begin(), 100, std::uint8_t{0x42});
    image.image_len = 100;
    programmer.use_image(image);
    const std::int64_t started = clock.now_ns();
    EXPECT_EQ(programmer.bt_uart_burnClick(uartsim::InProcessLink::kPortName),
              ActionResult::CommandFailed);
    EXPECT_EQ(programmer.failed_exchange(), (FailedExchange{ISP_CMD_PROGRAM, 0x20, ISP_ERR_READ}));
    // No reply time-out was waited for: only the burn's own pause at its end.
    EXPECT_LT(clock.now_ns() - started, 50 * kNsPerMs);

    const auto commands = chip.model().commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands.back().code, ISP_CMD_PROGRAM);
    EXPECT_EQ(commands.back().address, 0x08u);
    const auto traced = static_cast<std::size_t>(std::count_if(
        out.lines.begin(), out.lines.end(),
        [](const std::string& line) { return line.rfind("uartprog-cli: ", 0) == 0; }));
    EXPECT_EQ(traced, 6u);
    EXPECT_EQ(link.bytes_over_wire(), (6u + 38) + (6 + 6) + (13 + 24 + 6));
    EXPECT_FALSE(link.com_open(uartsim::InProcessLink::kPortName));
}

}  // namespace
}  // namespace quell::uart::cli
