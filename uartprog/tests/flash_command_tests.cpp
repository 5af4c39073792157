// The commands beside the burn against the simulated chip: the frames the
// chip received, what the flash holds afterwards, the log and the stage
// events, and how each ends when an exchange fails or a byte is wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <variant>

#include "uartprog/core/flash_commands.h"
#include "uartprog/core/isp.h"
#include "uartprog/tests/sim_fixture.h"

namespace quell::uart {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace, so this overload and the next stand outside the one below. Moved inside, failures
// would show raw object bytes instead of, say, [2048, +1]. Numbers are printed in decimal.
void PrintTo(const FlashRange& r, std::ostream* os) {
    *os << "[" << r.address << ", +" << r.length << "]";
}
void PrintTo(const ReadRequest& r, std::ostream* os) {
    *os << "{" << r.address << ", " << r.count << "}";
}

namespace {

using test::Adapter;
using test::fault;
using test::SimulatedChip;
using test::without_times;
using uartsim::FaultKind;

const std::string kSep = "-------------------------------------------\r\n";
const std::string kAbort = "\r\n*** ERROR, Abort! ***\r\n";

// Repeatable pseudo-random bytes: the same seed gives the same sequence, so a shorter pattern is a
// prefix of a longer one. With the default seed the first two bytes are A5 and C4.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 77) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        // Unsigned 32-bit arithmetic wraps by definition here, so the sequence is the same on
        // every platform.
        seed = seed * 1103515245U + 12345U;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after very few
        // steps: bit 0 merely alternates.
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return bytes;
}

// Requests of one command code, in order.
std::vector<uartsim::ReceivedCommand> of_code(const std::vector<uartsim::ReceivedCommand>& all,
                                              std::uint8_t code) {
    // The matches are copied, so the result stays valid after the list passed in is gone, as it is
    // when a caller hands over a temporary.
    std::vector<uartsim::ReceivedCommand> some;
    std::copy_if(all.begin(), all.end(), std::back_inserter(some),
                 [code](const auto& c) { return c.code == code; });
    return some;
}

// A chip, a programmer on it and what it reported.
struct Bench {
    // The defaults give a QUELLARD whose information text ends in 0000, no faults and the
    // in-process adapter. A test names only what it changes.
    explicit Bench(const std::string& info = "QUELLARD ISP-V1.0 0000",
                   std::vector<uartsim::Fault> faults = {}, const Part& part = QUELLARD,
                   Adapter adapter = Adapter::InProcess)
        : chip(config(info, std::move(faults), part), adapter),
          programmer(part, chip.link(), sink.sinks()) {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and does
        // not compile in a constructor. A chip that fails to start is reported, yet the test body
        // still runs.
        EXPECT_TRUE(chip.started()) << chip.error();
    }
    // Static because it runs in the initializer list, before any member exists. The part's own
    // settings come first, then the test's text and faults replace theirs.
    static uartsim::SimConfig config(const std::string& info, std::vector<uartsim::Fault> faults,
                                     const Part& part) {
        uartsim::SimConfig c = uartsim::sim_config_for(part);
        c.info_text = info;
        c.faults = std::move(faults);
        return c;
    }
    // Covers the chip's whole life, not the last command: after two commands on one bench the
    // reads of both are in the list.
    std::vector<uartsim::ReceivedCommand> reads() const {
        return of_code(chip.commands(), ISP_CMD_READ);
    }

    // Declaration order matters: members are built from top to bottom, and the programmer is given
    // the chip's link and the sink's callbacks. It must stay last, so that it is built after both
    // and destroyed before them.
    SimulatedChip chip;
    test::RecordingSink sink;
    UartProgrammer programmer;
};

TEST(FlashRanges, ARequestMeansTheStartAddressToTheEndOfFlashUnlessGiven) {
    struct Case {
        std::optional<std::uint32_t> address, length;
        std::uint32_t start, flash;
        std::optional<FlashRange> range;
    };
    // A given address replaces the start address, a missing length runs to the end of flash:
    // 0x2000 in 32768 bytes leaves 0x6000. So 0x6001 bytes from there end at 0x8001, one too far.
    // In the last row address plus length wraps to 1 in 32 bits, which a plain sum would take for
    // a range inside the flash. A length of zero is no range either.
    const std::vector<Case> cases = {
        {{}, {}, 0, 65536, FlashRange{0, 65536}},
        {{}, {}, 0x2000, 32768, FlashRange{0x2000, 0x6000}},
        {0x100, {}, 0x2000, 32768, FlashRange{0x100, 32768 - 0x100}},
        {{}, 16, 0x2000, 32768, FlashRange{0x2000, 16}},
        {0x7FFF, 1, 0, 32768, FlashRange{0x7FFF, 1}},
        {0x7FFF, 2, 0, 32768, std::nullopt},  // one byte past the end
        {{}, 0x6001, 0x2000, 32768, std::nullopt},
        {{}, {}, 0x9000, 32768, std::nullopt},  // the start address beyond the flash
        {0, 0, 0, 32768, std::nullopt},
        {0xFFFFFFFF, 2, 0, 65536, std::nullopt},
    };
    for (const Case& c : cases) {
        // The message prints a missing address or length as 0, so a row with none reads like one
        // that gives zeros; the start address helps to tell them apart.
        EXPECT_EQ(resolve_range({c.address, c.length}, c.start, c.flash), c.range)
            << c.address.value_or(0) << "+" << c.length.value_or(0) << " start " << c.start;
    }
}

TEST(FlashRanges, ReadsAreWholeWordsOfAtMost128BytesAndPagesCoverTheRange) {
    struct ReadCase {
        FlashRange range;
        std::vector<ReadRequest> requests;
    };
    // The start is rounded down and the end up to a multiple of four, then the span is cut into
    // 128-byte pieces. For {6, 130} the bytes 6 to 135 widen to 4 up to 136, which is 132 bytes:
    // 128 at 4 and 4 at 132.
    const std::vector<ReadCase> reads = {
        {{0, 300}, {{0, 128}, {128, 128}, {256, 44}}},
        {{0x7FFE, 2}, {{0x7FFC, 4}}},      // never past a word that ends the flash
        {{5, 3}, {{4, 4}}},                // bytes 5 to 7 of the word at 4
        {{6, 130}, {{4, 128}, {132, 4}}},  // 6 .. 135
        {{0xFF80, 128}, {{0xFF80, 128}}},
    };
    for (const ReadCase& c : reads) EXPECT_EQ(plan_reads(c.range), c.requests);

    struct PageCase {
        FlashRange range;
        std::vector<std::uint32_t> pages;
    };
    // Pages are 0x800 bytes, and one touched byte is enough to include a page: 2049 bytes from
    // 0x800 reach 0x1000 and add that page. A range that ends exactly on a page's start, such as
    // 0xF800 + 0x800, does not add the next one.
    const std::vector<PageCase> pages = {
        {{0x800, 1}, {0x800}},
        {{0x800, 2048}, {0x800}},
        {{0x800, 2049}, {0x800, 0x1000}},
        {{0x7800, 0x801}, {0x7800, 0x8000}},
        {{0xF800, 0x800}, {0xF800}},
    };
    for (const PageCase& c : pages) EXPECT_EQ(plan_pages(c.range), c.pages);
}

TEST(FlashRanges, TheFirstDifferenceIsLookedForOnlyWhereTheImageLies) {
    const std::vector<std::uint8_t> image = {1, 2, 3, 4};
    struct Case {
        std::uint32_t address;
        std::vector<std::uint8_t> got;
        // Holds the flash address, the byte expected and the byte got. In the second row the third
        // byte read is 9 where the image has 3, hence {0x102, 3, 9}.
        std::optional<ByteDifference> difference;
    };
    // The image lies at 0x100 .. 0x103.
    const std::vector<Case> cases = {
        {0x100, {1, 2, 3, 4}, std::nullopt},
        {0x100, {1, 2, 9, 4}, ByteDifference{0x102, 3, 9}},
        {0xFE, {7, 7, 1, 2}, std::nullopt},  // before the image: not compared
        {0x102, {3, 5, 7, 7}, ByteDifference{0x103, 4, 5}},
        {0x104, {0, 0}, std::nullopt},  // after it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_difference(image, 0x100, c.address, c.got), c.difference) << c.address;
    }
    // The expected byte is FF, and the address is the base plus the offset: 0x40 + 2.
    EXPECT_EQ(first_not_blank(0x40, std::vector<std::uint8_t>{0xFF, 0xFF, 0x7F}),
              (ByteDifference{0x42, 0xFF, 0x7F}));
    EXPECT_EQ(first_not_blank(0x40, std::vector<std::uint8_t>{0xFF, 0xFF}), std::nullopt);
}

// What a read sends and returns: 128-byte requests, the last one shorter,
// and exactly the flash's bytes, on both of the simulator's adapters.
TEST(ReadFlash, ReadsTheRangeIn128ByteRequestsAndReturnsTheFlashsBytes) {
    struct Case {
        const char* name;
        const char* info;
        const Part* part;
        RangeRequest request;
        // Written out by hand rather than taken from resolve_range, so a wrong default range
        // cannot agree with itself.
        FlashRange range;
    };
    const std::vector<Case> cases = {
        {"whole QUELLARD", "QUELLARD ISP-V1.0 0000", &QUELLARD, {}, {0, 65536}},
        {"QUELLINE from its start address",
         "QUELLINE ISP-V1.0 2000",
         &QUELLINE,
         {},
         {0x2000, 0x6000}},
        {"300 bytes from 0x10", "QUELLARD ISP-V1.0 0000", &QUELLARD, {0x10, 300}, {0x10, 300}},
        {"an odd range", "QUELLARD ISP-V1.0 0000", &QUELLARD, {0x103, 7}, {0x103, 7}},
        {"to the very end", "QUELLINE ISP-V1.0 0000", &QUELLINE, {0x7FFD, 3}, {0x7FFD, 3}},
    };
    for (const Adapter adapter : test::kAdapters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + test::adapter_name(adapter));
            // Leaves out the two rows that read to the end of flash from their start address,
            // 65536 and 0x6000 bytes; the short ranges still run on the pseudo-terminal.
            if (adapter == Adapter::PseudoTerminal && c.range.length > 4096) continue;  // time
            Bench b(c.info, {}, *c.part, adapter);
            const std::vector<std::uint8_t> flash =
                pattern(static_cast<std::size_t>(c.part->flash_size));
            b.chip.set_flash(0, flash);
            const CommandOutcome out = b.programmer.read_flash(b.chip.port(), c.request);
            ASSERT_EQ(out.result, ActionResult::Completed) << b.sink.log;
            ASSERT_EQ(out.range, c.range);
            EXPECT_EQ(out.bytes_done, c.range.length);
            // The chip sends whole words, the caller gets only what was asked for. Seven bytes
            // from 0x103 travel as 12 bytes from 0x100, and the extra ones at both ends must be
            // gone here.
            EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(flash.begin() + c.range.address,
                                                           flash.begin() + c.range.end()));
            // The requests the chip received are the plan, frame for frame.
            const auto reads = b.reads();
            // Taking the plan from the code under test is sound only because plan_reads is checked
            // against literal requests in the FlashRanges tests.
            const auto plan = plan_reads(c.range);
            // Fatal on purpose: the loop below indexes the received reads by the plan's positions.
            ASSERT_EQ(reads.size(), plan.size());
            for (std::size_t i = 0; i < plan.size(); ++i) {
                EXPECT_EQ(reads[i].address, plan[i].address) << i;
                EXPECT_EQ(reads[i].count, plan[i].count) << i;
            }
            // The information exchange comes first even when the request gives its own address and
            // length.
            EXPECT_EQ(b.chip.commands().front().code, ISP_CMD_GET_INFO);
        }
    }
}

TEST(ReadFlash, LogsAndReportsItsStageAsTheBurnDoes) {
    Bench b("QUELLARD ISP-V1.0 0000");
    const CommandOutcome out = b.programmer.read_flash(b.chip.port(), {0x100, 300});
    ASSERT_EQ(out.result, ActionResult::Completed);
    EXPECT_EQ(without_times(b.sink.log), kSep +
                                             "get_info: QUELLARD ISP-V1.0 0000\r\n"
                                             "Begin reading 300 bytes from 0100.............\r\n"
                                             "Read successful, elapsed time : #\r\n" +
                                             kSep);
    // Progress is a running total in bytes, sent after each request: 128, 256, then 300 once the
    // last 44 bytes are in.
    const std::vector<Event> expected = {
        StageStarted{Stage::Read, 300}, StageProgress{Stage::Read, 128, 300},
        StageProgress{Stage::Read, 256, 300}, StageProgress{Stage::Read, 300, 300},
        StageFinished{Stage::Read}};
    EXPECT_EQ(b.sink.stage_events(), expected);
    EXPECT_EQ(b.sink.lamps, (std::vector<test::Lamp>{test::Lamp::Lime, test::Lamp::Silver}));
}

// Every way a read ends before the whole range is had: the outcome never
// holds bytes that would pass for the flash, and says which exchange failed.
TEST(ReadFlash, AFailureEndsWithNothingReportedAsRead) {
    struct Case {
        const char* name;
        const char* info;
        std::vector<uartsim::Fault> faults;
        RangeRequest request;
        ActionResult result;
        // The command code, the flash address of the request and the error. The third read starts
        // at 2 * 128 = 256; endings without a failed exchange leave this empty.
        std::optional<FailedExchange> failed;
        std::string log_tail;
    };
    // In the 1024-byte row the failing read is the third of eight, in the 300-byte row it is the
    // final one of 44 bytes. The last row starts at 0xF800, so 4096 bytes would end at 0x10800,
    // beyond the 0x10000 of the flash.
    const std::vector<Case> cases = {
        {"third read times out",
         "QUELLARD ISP-V1.0 0000",
         {fault(FaultKind::NoReply, ISP_CMD_READ, 3)},
         {0, 1024},
         ActionResult::CommandFailed,
         FailedExchange{ISP_CMD_READ, 256, ISP_ERR_TIMEOUT},
         "Begin reading 1024 bytes from 0000.............\r\n" + kAbort + kSep},
        {"a wrong checksum on the last",
         "QUELLARD ISP-V1.0 0000",
         {fault(FaultKind::WrongChecksum, ISP_CMD_READ, 3)},
         {0, 300},
         ActionResult::CommandFailed,
         FailedExchange{ISP_CMD_READ, 256, ISP_ERR_CHECKSUM},
         "Begin reading 300 bytes from 0000.............\r\n" + kAbort + kSep},
        {"no information",
         "QUELLARD ISP-V1.0 0000",
         {fault(FaultKind::NoReply, ISP_CMD_GET_INFO)},
         {},
         ActionResult::InfoFailed,
         FailedExchange{ISP_CMD_GET_INFO, 0, ISP_ERR_TIMEOUT},
         "*** get_info: ERROR -1\r\n" + kAbort + kSep},
        {"an information text without a number",
         "QUELLARD ISP",
         {},
         {},
         ActionResult::InfoUnparsable,
         std::nullopt,
         "get_info: QUELLARD ISP\r\n" + kAbort + kSep},
        {"a length past the flash from the start address",
         "QUELLARD ISP-V1.0 F800",
         {},
         {std::nullopt, 4096},
         ActionResult::RangeOutsideFlash,
         std::nullopt,
         "get_info: QUELLARD ISP-V1.0 F800\r\n" + kAbort + kSep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.info, c.faults);
        const CommandOutcome out = b.programmer.read_flash(b.chip.port(), c.request);
        EXPECT_EQ(out.result, c.result);
        // Holds even where two reads had already brought 256 good bytes: a partial result is
        // dropped, not returned.
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_EQ(b.programmer.failed_exchange(), c.failed);
        const std::string log = without_times(b.sink.log);
        // Without this stop a log shorter than the tail would make the unsigned subtraction below
        // wrap, and substr would throw.
        ASSERT_GE(log.size(), c.log_tail.size());
        EXPECT_EQ(log.substr(log.size() - c.log_tail.size()), c.log_tail);
        // The range depends on the start address in the information text, so that exchange has
        // taken place and is logged; what must not follow is a read.
        if (c.result == ActionResult::RangeOutsideFlash) {
            EXPECT_TRUE(b.reads().empty());
        }
    }
}

TEST(VerifyFlash, NamesTheFirstDifferingAddressAndStopsThere) {
    const std::vector<std::uint8_t> image = pattern(1000);
    struct Case {
        const char* name;
        const char* info;
        std::optional<std::uint32_t> changed;  // flash address whose byte is changed
        ActionResult result;
        std::size_t reads;
    };
    // 1000 bytes need eight reads, seven of 128 and one of 104. Address 0x1A5 is 421, which lies
    // in the fourth read (384 to 511), so the count proves that nothing is read after the
    // differing piece.
    const std::vector<Case> cases = {
        {"equal", "QUELLARD ISP-V1.0 0000", std::nullopt, ActionResult::Completed, 8},
        {"first byte", "QUELLARD ISP-V1.0 0000", 0, ActionResult::VerifyMismatch, 1},
        {"in the fourth request", "QUELLARD ISP-V1.0 0000", 0x1A5, ActionResult::VerifyMismatch, 4},
        {"last byte, from 0x2000", "QUELLARD ISP-V1.0 2000", 0x2000 + 999,
         ActionResult::VerifyMismatch, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.info);
        std::vector<std::uint8_t> flash(65536, 0xFF);
        const std::uint32_t start = std::string(c.info).ends_with("2000") ? 0x2000 : 0;
        std::copy(image.begin(), image.end(), flash.begin() + start);
        // XOR with a value other than zero changes any byte, so the row cannot pass by the pattern
        // happening to hold the new value.
        if (c.changed) flash[*c.changed] ^= 0x5A;
        b.chip.set_flash(0, flash);
        const CommandOutcome out = b.programmer.verify_flash(b.chip.port(), image);
        EXPECT_EQ(out.result, c.result) << b.sink.log;
        EXPECT_EQ(b.reads().size(), c.reads);
        // The equal row stops here, since everything below dereferences the changed address.
        if (!c.changed) {
            EXPECT_EQ(out.difference, std::nullopt);
            EXPECT_EQ(out.bytes_done, 1000U);
            continue;
        }
        // The changed address counts from the start of flash, the image from its own first byte:
        // 0x2000 + 999 is image byte 999.
        const std::uint8_t want = image[*c.changed - start];
        ASSERT_EQ(out.difference,
                  (ByteDifference{*c.changed, want, static_cast<std::uint8_t>(want ^ 0x5A)}));
        char line[64];
        std::snprintf(line, sizeof line, "**** Mismatch !!! addr=%04X exp=%02X got=%02X\r\n",
                      *c.changed, want, want ^ 0x5A);
        // The separator must follow the mismatch line directly, so neither a success line nor an
        // abort text can stand between them.
        EXPECT_NE(b.sink.log.find(std::string(line) + kSep), std::string::npos) << b.sink.log;
        // A differing byte is a finding, not a failed exchange, and so does not print the abort
        // text.
        EXPECT_EQ(b.sink.log.find("Abort"), std::string::npos);
    }
}

// Bytes given at their own flash address are compared there, whatever the
// start address.
TEST(VerifyFlash, ComparesBytesAtTheAddressGivenWhenOneIs) {
    Bench b("QUELLARD ISP-V1.0 2000");
    const std::vector<std::uint8_t> bytes = pattern(200);
    b.chip.set_flash(0x4010, bytes);
    EXPECT_EQ(b.programmer.verify_flash(b.chip.port(), bytes, 0x4010).result,
              ActionResult::Completed);
    // One address too high, the first byte given, A5, meets the flash's second, C4, so the
    // difference shows at once at 0x4011.
    const CommandOutcome shifted = b.programmer.verify_flash(b.chip.port(), bytes, 0x4011);
    ASSERT_EQ(shifted.result, ActionResult::VerifyMismatch);
    EXPECT_EQ(shifted.difference->address, 0x4011U);
    EXPECT_EQ(b.reads().front().address, 0x4010U);
}

TEST(VerifyFlash, AnImageThatRunsPastThePartsFlashIsRefusedBeforeAnyRead) {
    Bench b("QUELLINE ISP-V1.0 2000", {}, QUELLINE);
    // 0x2000 + 0x6001 is 0x8001, while the QUELLINE flash ends at 0x8000.
    const std::vector<std::uint8_t> image = pattern(0x6001);  // one byte too many
    const CommandOutcome out = b.programmer.verify_flash(b.chip.port(), image);
    EXPECT_EQ(out.result, ActionResult::ImageOutsideFlash);
    EXPECT_TRUE(b.reads().empty());
    EXPECT_NE(b.sink.log.find("file size= 24577\r\n"), std::string::npos);
}

TEST(BlankCheck, NamesTheFirstByteThatIsNotFF) {
    struct Case {
        std::optional<std::uint32_t> programmed;
        RangeRequest request;
        ActionResult result;
    };
    // The end of a range is exclusive: 0x1000 + 0x234 is 0x1234, so the programmed byte there is
    // not looked at, and one byte more brings it in. The first row relies on a new simulated chip
    // being blank.
    const std::vector<Case> cases = {
        {std::nullopt, {}, ActionResult::Completed},
        {0xFFFF, {}, ActionResult::VerifyMismatch},
        {0x1234, {0x1000, 0x234}, ActionResult::Completed},  // just outside the range
        {0x1234, {0x1000, 0x235}, ActionResult::VerifyMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programmed.value_or(0));
        Bench b;
        if (c.programmed) b.chip.set_flash(*c.programmed, {0x3C});
        const CommandOutcome out = b.programmer.blank_check(b.chip.port(), c.request);
        EXPECT_EQ(out.result, c.result) << b.sink.log;
        if (c.result == ActionResult::Completed) continue;
        EXPECT_EQ(out.difference, (ByteDifference{*c.programmed, 0xFF, 0x3C}));
        char line[48];
        std::snprintf(line, sizeof line, "**** Not blank !!! addr=%04X got=3C\r\n", *c.programmed);
        EXPECT_NE(b.sink.log.find(line), std::string::npos) << b.sink.log;
        // Fatal, because back() on an empty list is undefined behaviour.
        ASSERT_FALSE(b.sink.stage_events().empty());
        EXPECT_EQ(b.sink.stage_events().back(), Event(StageFailed{Stage::BlankCheck, {}}));
    }
}

// The erases leave exactly the pages asked for blank, and the rest as it was.
TEST(EraseFlash, ErasesExactlyThePagesCoveringTheRangeOrTheWholeChip) {
    struct Case {
        const char* name;
        std::optional<FlashRange> pages;  // none: the chip erase
        std::vector<std::uint32_t> sent;
        // What must be blank afterwards, in whole pages: one byte asked for at 0x800 blanks all
        // 0x800 bytes of its page.
        FlashRange blank;
    };
    const std::vector<Case> cases = {
        {"one byte", FlashRange{0x800, 1}, {0x800}, {0x800, 0x800}},
        {"a page and a byte", FlashRange{0x2000, 0x801}, {0x2000, 0x2800}, {0x2000, 0x1000}},
        {"the last page", FlashRange{0xF800, 0x800}, {0xF800}, {0xF800, 0x800}},
        {"the chip", std::nullopt, {}, {0, 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        // Filled with a pattern first, as on a blank chip a page erased by mistake would go
        // unnoticed.
        const std::vector<std::uint8_t> before = pattern(65536);
        b.chip.set_flash(0, before);
        const CommandOutcome out = c.pages ? b.programmer.erase_pages(b.chip.port(), *c.pages)
                                           : b.programmer.erase_chip(b.chip.port());
        ASSERT_EQ(out.result, ActionResult::Completed) << b.sink.log;
        // Counts the bytes erased, not those asked for: 0x801 bytes from 0x2000 give 0x1000.
        EXPECT_EQ(out.bytes_done, c.blank.length);
        std::vector<std::uint32_t> sent;
        for (const auto& cmd : of_code(b.chip.commands(), ISP_CMD_ERASE_PAGE)) {
            sent.push_back(cmd.address);
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(of_code(b.chip.commands(), ISP_CMD_ERASE_CHIP).size(), c.pages ? 0U : 1U);
        const std::vector<std::uint8_t> after = b.chip.flash();
        for (std::uint32_t a = 0; a < 65536; ++a) {
            const bool blank = a >= c.blank.address && a < c.blank.end();
            // Fatal so that one wrong page yields a single failure at its first bad address
            // instead of up to 2048 of them.
            ASSERT_EQ(after[a], blank ? 0xFF : before[a]) << std::hex << a;
        }
    }
}

TEST(EraseFlash, LogsItsStageAndRefusesAPageRangeNotOnAPagesStart) {
    {
        Bench b;
        ASSERT_EQ(b.programmer.erase_pages(b.chip.port(), {0x1000, 4096}).result,
                  ActionResult::Completed);
        EXPECT_EQ(without_times(b.sink.log), kSep +
                                                 "get_info: QUELLARD ISP-V1.0 0000\r\n"
                                                 "Begin erase 2 pages from 1000.............\r\n"
                                                 "erase pages elapsed time : #\r\n" +
                                                 kSep);
        // An erase reports progress in pages, unlike a read, which counts bytes: 4096 bytes are
        // two steps.
        const std::vector<Event> expected = {
            StageStarted{Stage::Erase, 2}, StageProgress{Stage::Erase, 1, 2},
            StageProgress{Stage::Erase, 2, 2}, StageFinished{Stage::Erase}};
        EXPECT_EQ(b.sink.stage_events(), expected);
    }
    // Refused in turn for a start inside a page, for a length of zero, and for an end at 0x10001,
    // one byte past the flash.
    for (const FlashRange range :
         {FlashRange{0x1001, 16}, FlashRange{0x1000, 0}, FlashRange{0xF800, 0x801}}) {
        Bench b;
        EXPECT_EQ(b.programmer.erase_pages(b.chip.port(), range).result,
                  ActionResult::RangeOutsideFlash);
        EXPECT_TRUE(of_code(b.chip.commands(), ISP_CMD_ERASE_PAGE).empty());
    }
    {
        // A page erase that fails: the burn's abort, the page kept.
        Bench b("QUELLARD ISP-V1.0 0000", {fault(FaultKind::WrongHeader, ISP_CMD_ERASE_PAGE, 2)});
        // 0x2000 bytes are four pages. The first is erased, the second, at 0x800, gets the bad
        // header, and the total stays at that one page of 0x800 bytes.
        const CommandOutcome out = b.programmer.erase_pages(b.chip.port(), {0, 0x2000});
        EXPECT_EQ(out.result, ActionResult::CommandFailed);
        EXPECT_EQ(out.bytes_done, 0x800U);
        EXPECT_EQ(b.programmer.failed_exchange(),
                  (FailedExchange{ISP_CMD_ERASE_PAGE, 0x800, ISP_ERR_HEADER}));
        EXPECT_NE(b.sink.log.find(kAbort + kSep), std::string::npos);
    }
}

}  // namespace
}  // namespace quell::uart
