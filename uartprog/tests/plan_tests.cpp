#include <gtest/gtest.h>

#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart {

bool operator==(const Chunk& a, const Chunk& b) {
    return a.offset == b.offset && a.length == b.length;
}
void PrintTo(const Chunk& c, std::ostream* os) {
    *os << "(" << c.offset << ", " << c.length << ")";
}

namespace {

TEST(ChunkPlan, HoldsBackTheHeadAndAlignsChunksTo32) {
    struct Case {
        int n;
        std::vector<Chunk> chunks;
    };
    const std::vector<Case> cases = {
        {100, {{8, 24}, {32, 32}, {64, 32}, {96, 4}}},
        {20, {{8, 12}}},
        {32, {{8, 24}}},
        {33, {{8, 24}, {32, 1}}},
        {9, {{8, 1}}},
        {8, {}},
        {7, {}},
        {0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(plan_chunks(c.n), c.chunks) << "n = " << c.n;
}

TEST(ChunkPlan, CoversAWholeImageExactlyOnce) {
    const auto chunks = plan_chunks(FLASH_SIZE);
    int next = 8;
    for (const Chunk& c : chunks) {
        ASSERT_EQ(c.offset, next);
        ASSERT_LE(c.length, 32);
        ASSERT_GT(c.length, 0);
        next += c.length;
    }
    EXPECT_EQ(next, FLASH_SIZE);
    EXPECT_EQ(chunks.size(), 2048u);
}

TEST(PageErasePlan, RunsFromTheStartToTheEndOfFlashIn2KSteps) {
    const auto pages = plan_page_erase(0x2000);
    ASSERT_EQ(pages.size(), 28u);
    EXPECT_EQ(pages.front(), 0x2000u);
    EXPECT_EQ(pages[1], 0x2800u);
    EXPECT_EQ(pages.back(), 0xF800u);
    EXPECT_EQ(plan_page_erase(0xF800).size(), 1u);
    EXPECT_EQ(plan_page_erase(0xC000).size(), 8u);
}

// parse_info needs no port: a programmer over a link that is never opened.
class NoLink final : public ComLink {
public:
    bool com_open(const std::string&) override { return false; }
    void com_close() override {}
    void com_write(const std::uint8_t*, std::size_t) override {}
    int com_read(std::uint8_t*, std::size_t) override { return 0; }
    void com_purge_rx() override {}
    void com_wait_rx(std::int32_t) override {}
    LinkFailure last_failure() const override { return {}; }
    Clock& clock() const override { return clock_; }

private:
    mutable VirtualClock clock_;
};

TEST(ParseInfo, TakesTheThirdItemAsHexMaskedToAPage) {
    struct Case {
        const char* text;
        int result;
        std::int32_t start_addr;
    };
    const std::vector<Case> cases = {
        {"QUELLARD ISP 2345", 0, 0x2000},
        {"QUELLARD ISP 0", 0, 0},
        {"QUELLARD ISP C000", 0, 0xC000},
        {"a b ffff", 0, 0xF800},
        {"a b 12345", 0, 0x2000},  // bits above the 64 KB range are masked away
        {"  a\tb\n7ff ", 0, 0},
        {"QUELLARD ISP", 1, 0x1800},  // unchanged from the previous good parse
        {"QUELLARD ISP zz", 1, 0x1800},
        {"", 1, 0x1800},
    };
    test::RecordingSink sink;
    NoLink link;
    for (const Case& c : cases) {
        UartProgrammer programmer(QUELLARD, link, sink.sinks());
        ASSERT_EQ(programmer.parse_info("x y 1800"), 0);
        EXPECT_EQ(programmer.parse_info(c.text), c.result) << c.text;
        EXPECT_EQ(programmer.start_addr(), c.start_addr) << c.text;
    }
}

// Twenty attempts 20 ms apart, on a virtual clock: the 400 ms are read, not
// waited.
TEST(OpenSelectedPort, GivesUpAfterTwentyAttemptsWithAMessageBox) {
    struct CountingLink final : ComLink {
        int attempts = 0;
        mutable VirtualClock time;
        bool com_open(const std::string&) override { return ++attempts < 0; }
        void com_close() override {}
        void com_write(const std::uint8_t*, std::size_t) override {}
        int com_read(std::uint8_t*, std::size_t) override { return 0; }
        void com_purge_rx() override {}
        void com_wait_rx(std::int32_t) override {}
        LinkFailure last_failure() const override { return {}; }
        Clock& clock() const override { return time; }
    } link;
    test::RecordingSink sink;
    UartProgrammer programmer(QUELLARD, link, sink.sinks());
    EXPECT_EQ(programmer.bt_uart_burnClick(""), ActionResult::PortNotOpened);
    EXPECT_EQ(link.attempts, 20);
    EXPECT_EQ(link.time.now_ms(), 20 * 20);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text, "cannot open ");
    EXPECT_EQ(sink.boxes[0].title, "ERROR");
    EXPECT_EQ(sink.log, "");
    EXPECT_TRUE(sink.lamps.empty());
}

}  // namespace
}  // namespace quell::uart
