// The simulated chip in process on a virtual clock: the frame time-out and
// the reply's wire time are exact, whatever the machine is doing.
#include "uartprog/sim/in_process_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"

namespace quell::uartsim {
namespace {

constexpr std::size_t kInfoReply = 38;

Bytes info_request() { return {0x0F, 0x01, 0x06, 0xAF, 0x00, 0xC5}; }

Bytes read_all(InProcessLink& link) {
    Bytes got(256);
    const int n = link.com_read(got.data(), got.size());
    got.resize(static_cast<std::size_t>(n));
    return got;
}

// A request's bytes that stop coming for the frame time-out are given up;
// any shorter pause and they are one request.
TEST(InProcessLink, GivesUpARequestWhoseBytesPauseForTheFrameTimeOut) {
    struct Case {
        const char* name;
        std::int64_t pause_us;
        bool answered;
        int bad;
    };
    const std::vector<Case> cases = {
        {"no pause", 0, true, 0},
        {"a pause 1 us short of the time-out", 14'999, true, 0},
        {"a pause of the whole time-out", 15'000, false, 1},
        {"a long pause", 1'000'000, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        SimConfig config;
        ASSERT_EQ(config.frame_timeout_us, 15'000u);
        InProcessLink link(config, clock);
        ASSERT_TRUE(link.com_open(InProcessLink::kPortName));
        const Bytes request = info_request();
        link.com_write(request.data(), 3);
        clock.advance_ns(c.pause_us * kNsPerUs);
        EXPECT_TRUE(read_all(link).empty());  // the chip looks at its input meanwhile
        link.com_write(request.data() + 3, request.size() - 3);
        clock.advance_ns(kNsPerMs);
        EXPECT_EQ(read_all(link).size(), c.answered ? kInfoReply : 0u);
        EXPECT_EQ(link.model().bad_requests(), c.bad);
        EXPECT_EQ(link.model().commands().size(), c.answered ? 1u : 0u);
    }
}

// With wire timing, a reply can be read only once its bytes have crossed the
// line at 115200 baud: 6 request bytes, the turnaround, then 38 reply bytes.
TEST(InProcessLink, HandsOverAReplyWhenItsWireTimeHasPassed) {
    VirtualClock clock;
    SimConfig config;
    config.wire_timing = true;
    InProcessLink link(config, clock);
    ASSERT_TRUE(link.com_open(InProcessLink::kPortName));
    const Bytes request = info_request();
    const std::int64_t start = clock.now_ns();
    link.com_write(request.data(), request.size());
    std::size_t got = 0;
    while (got < kInfoReply) {
        got += read_all(link).size();
        if (got < kInfoReply) link.com_wait_rx(100'000);
        ASSERT_LT(clock.now_ns() - start, kNsPerSecond) << "the reply never came";
    }
    EXPECT_EQ(got, kInfoReply);
    // 44 bytes of 10 bits each at 115200 baud is 3.82 ms.
    EXPECT_GE(clock.now_ns() - start, std::int64_t{6 + 38} * 10 * kNsPerSecond / 115200);
}

}  // namespace
}  // namespace quell::uartsim
