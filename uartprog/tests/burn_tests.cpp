// Whole burns of the simulated chip: the log compared text for text, the
// commands the chip received, and the flash it was left with.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "common/testing/temp_dir.h"
#include "uartprog/core/isp.h"
#include "uartprog/tests/sim_fixture.h"

namespace quell {

// By name: the parameter is a pointer, which gtest would print as an address,
// a different one each run, in ctest's test names too.
void PrintTo(const Part* part, std::ostream* os) { *os << part->name; }

}  // namespace quell

namespace quell::uart {
namespace {

using quell::testing::TempDir;
using test::fault;
using test::Lamp;
using test::SimulatedChip;
using test::without_times;
using uartsim::FaultKind;

const std::string kSep = "-------------------------------------------\r\n";
const std::string kAbort = "\r\n*** ERROR, Abort! ***\r\n";

std::string opening(int file_size, const std::string& info) {
    return kSep + "file size= " + std::to_string(file_size) + "\r\nget_info: " + info + "\r\n";
}
std::string erase(bool whole_chip) {
    return std::string(whole_chip ? "Begin erase chip data.............\r\n"
                                  : "Begin erase chip page data.............\r\n") +
           "erase chip elapsed time : #\r\n";
}
const std::string kProgram =
    "Begin programming.............\r\nprogram successful, elapsed time : #\r\n";
const std::string kVerify = "Begin verifying........\r\nVerify successful, elapsed time : #\r\n";
const std::string kHead = "Finalize prog & verify first 8 bytes ....\r\n OK!\r\n";
const std::string kTotal = "Total elapsed time : #\r\n" + kSep;

std::string image_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    return bytes;
}

struct Burn {
    ActionResult result{};
    std::string log;
    std::vector<uartsim::ReceivedCommand> commands;
    std::vector<std::uint8_t> flash;
    std::vector<Lamp> lamps;
    std::vector<Event> stages;
};

// Loads the image (none when bytes is null), then burns it: in process on a
// virtual clock unless the pseudo-terminal is asked for.
Burn burn(const std::string* bytes, const std::string& info,
          std::vector<uartsim::Fault> faults = {}, const Part& part = QUELLARD,
          test::Adapter adapter = test::Adapter::InProcess) {
    uartsim::SimConfig config;
    config.info_text = info;
    config.faults = std::move(faults);
    SimulatedChip chip(config, adapter);
    EXPECT_TRUE(chip.started()) << chip.error();
    test::RecordingSink sink;
    UartProgrammer programmer(part, chip.link(), sink.sinks());
    TempDir dir;
    if (bytes != nullptr) {
        EXPECT_TRUE(programmer.load_image(dir.write("fw.bin", *bytes).c_str()));
    }
    sink.log.clear();
    Burn b;
    b.result = programmer.bt_uart_burnClick(chip.port());
    b.log = without_times(sink.log);
    b.commands = chip.commands();
    b.flash = chip.flash();
    b.lamps = sink.lamps;
    b.stages = sink.stage_events();
    return b;
}

std::vector<std::uint8_t> codes(const Burn& b) {
    std::vector<std::uint8_t> c;
    for (const auto& cmd : b.commands) c.push_back(cmd.code);
    return c;
}

long finish_count(const Burn& b) {
    return std::count_if(b.commands.begin(), b.commands.end(),
                         [](const auto& cmd) { return cmd.code == ISP_CMD_FINISH; });
}

std::vector<std::pair<std::uint32_t, int>> addressed(const Burn& b, std::uint8_t code) {
    std::vector<std::pair<std::uint32_t, int>> out;
    for (const auto& cmd : b.commands) {
        if (cmd.code == code) out.emplace_back(cmd.address, cmd.count);
    }
    return out;
}

bool flash_holds(const Burn& b, std::uint32_t at, const std::string& bytes) {
    return std::equal(bytes.begin(), bytes.end(), b.flash.begin() + at,
                      [](char x, std::uint8_t y) { return static_cast<std::uint8_t>(x) == y; });
}

bool erased(const Burn& b, std::uint32_t from, std::uint32_t to) {
    return std::all_of(b.flash.begin() + from, b.flash.begin() + to,
                       [](std::uint8_t x) { return x == 0xFF; });
}

class BurnInEachPart : public ::testing::TestWithParam<const Part*> {};

TEST_P(BurnInEachPart, AtAddressZeroErasesTheChipOnceAndWritesTheHeadLast) {
    const std::string image = image_bytes(100);
    const Burn b = burn(&image, "QUELLARD ISP-V1.0 0000", {}, *GetParam());
    EXPECT_EQ(b.result, ActionResult::Completed);
    EXPECT_EQ(b.log, opening(100, "QUELLARD ISP-V1.0 0000") + erase(true) + kProgram + kVerify +
                         kHead + kTotal);
    EXPECT_EQ(codes(b), (std::vector<std::uint8_t>{0xAF, 0xA7, 0xA8, 0xA8, 0xA8, 0xA8, 0xAA, 0xAA,
                                                   0xAA, 0xAA, 0xA8, 0xAA, 0xA9}));
    using Frames = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(addressed(b, ISP_CMD_PROGRAM),
              (Frames{{8, 24}, {32, 32}, {64, 32}, {96, 4}, {0, 8}}));
    EXPECT_EQ(addressed(b, ISP_CMD_READ), (Frames{{8, 24}, {32, 32}, {64, 32}, {96, 4}, {0, 8}}));
    EXPECT_TRUE(flash_holds(b, 0, image));
    EXPECT_TRUE(erased(b, 100, 65536));
    EXPECT_EQ(b.lamps, (std::vector<Lamp>{Lamp::Lime, Lamp::Silver}));
}

TEST_P(BurnInEachPart, AboveAddressZeroErasesEveryPageToTheEndOfFlash) {
    const std::string image = image_bytes(20);
    const Burn b = burn(&image, "QUELLARD ISP 2345", {}, *GetParam());
    EXPECT_EQ(b.result, ActionResult::Completed);
    EXPECT_EQ(b.log, opening(20, "QUELLARD ISP 2345") + erase(false) + kProgram + kVerify + kHead +
                         kTotal);
    const auto pages = addressed(b, ISP_CMD_ERASE_PAGE);
    ASSERT_EQ(pages.size(), 28u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].first, 0x2000u + 0x800u * i);
    }
    using Frames = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(addressed(b, ISP_CMD_PROGRAM), (Frames{{0x2008, 12}, {0x2000, 8}}));
    EXPECT_TRUE(flash_holds(b, 0x2000, image));
    EXPECT_TRUE(erased(b, 0x2000 + 20, 65536));
}

TEST_P(BurnInEachPart, ClipsAnImageThatRunsPastTheEndOfFlash) {
    // Bigger than QUELLINE accepts, so that part gets a 16 KB image that
    // fits at 0xC000 and the clip is only seen with QUELLARD.
    const bool large = GetParam()->flash_size >= 20000;
    const std::string image = image_bytes(large ? 20000 : 16384);
    const Burn b = burn(&image, "QUELLARD ISP C000", {}, *GetParam());
    EXPECT_EQ(b.result, ActionResult::Completed);
    const std::string warning =
        large ? "!!! Warning: only programmiing 16384 bytes instead of 20000 bytes!!!\n" : "";
    EXPECT_EQ(b.log, opening(static_cast<int>(image.size()), "QUELLARD ISP C000") + warning +
                         erase(false) + kProgram + kVerify + kHead + kTotal);
    EXPECT_EQ(addressed(b, ISP_CMD_ERASE_PAGE).size(), 8u);
    EXPECT_TRUE(flash_holds(b, 0xC000, image.substr(0, 16384)));
    for (const auto& cmd : b.commands) {
        if (cmd.code == ISP_CMD_PROGRAM) {
            EXPECT_LE(cmd.address + static_cast<std::uint32_t>(cmd.count), 0x10000u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, BurnInEachPart, ::testing::Values(&QUELLARD, &QUELLINE),
                         [](const auto& p) { return std::string(p.param->name); });

TEST(Burn, ATailThatIsNoWholeWordIsPaddedFromTheImageBuffer) {
    const std::string image = image_bytes(101);
    const Burn b = burn(&image, "QUELLARD ISP-V1.0 0000");
    EXPECT_EQ(b.result, ActionResult::Completed);
    const auto& tail = *std::find_if(b.commands.rbegin(), b.commands.rend(), [](const auto& c) {
        return c.code == ISP_CMD_PROGRAM && c.address == 96;
    });
    // Five bytes wanted, eight sent: the three after the image are the
    // buffer's 0xFF fill, so programming them leaves the flash erased.
    EXPECT_EQ(tail.count, 8);
    ASSERT_EQ(tail.data.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(tail.data.begin() + 5, tail.data.end()),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(flash_holds(b, 0, image));
    EXPECT_TRUE(erased(b, 101, 65536));
}

TEST(Burn, WithoutAHeadOnlyErasesThenFinishes) {
    const std::string tiny = image_bytes(5);
    for (const std::string* image : {&tiny, static_cast<const std::string*>(nullptr)}) {
        const int size = image != nullptr ? 5 : 0;
        SCOPED_TRACE(::testing::Message() << size << " bytes");
        const Burn b = burn(image, "QUELLARD ISP-V1.0 0000");
        EXPECT_EQ(b.result, ActionResult::Completed);
        EXPECT_EQ(b.log, opening(size, "QUELLARD ISP-V1.0 0000") + erase(true) + kProgram +
                             kVerify + kTotal);
        EXPECT_EQ(codes(b), (std::vector<std::uint8_t>{0xAF, 0xA7, 0xA9}));
        EXPECT_TRUE(erased(b, 0, 65536));
    }
}

TEST(Burn, StopsAtTheFirstReadBackMismatchWithoutFinishing) {
    const std::string image = image_bytes(100);
    struct Case {
        std::uint32_t address;
        std::string tail;
    };
    auto mismatch = [&](std::uint32_t at) {
        char line[80];
        std::snprintf(line, sizeof line, "**** Mismatch !!! addr=%04X exp=%02X got=%02X\r\n", at,
                      static_cast<std::uint8_t>(image[at]),
                      static_cast<std::uint8_t>(~static_cast<std::uint8_t>(image[at])));
        return std::string(line);
    };
    const std::vector<Case> cases = {
        {0x40, "Begin verifying........\r\n" + mismatch(0x40)},
        {0x03, kVerify + "Finalize prog & verify first 8 bytes ....\r\n" + mismatch(0x03)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "corrupt at " << c.address);
        const Burn b = burn(&image, "QUELLARD ISP-V1.0 0000",
                            {fault(FaultKind::CorruptReadBack, -1, 0, 0, c.address)});
        EXPECT_EQ(b.result, ActionResult::VerifyMismatch);
        EXPECT_EQ(b.log,
                  opening(100, "QUELLARD ISP-V1.0 0000") + erase(true) + kProgram + c.tail + kSep);
        EXPECT_EQ(finish_count(b), 0);
    }
}

TEST(Burn, AbortsOnEveryFailingCommand) {
    const std::string image = image_bytes(100);
    const std::string start = opening(100, "QUELLARD ISP-V1.0 0000");
    const std::string start_paged = opening(100, "QUELLARD ISP 2000");
    struct Case {
        const char* name;
        const char* info;
        uartsim::Fault fault;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"get_info times out", "QUELLARD ISP-V1.0 0000", fault(FaultKind::NoReply, 0xAF),
         kSep + "file size= 100\r\n*** get_info: ERROR -1\r\n" + kAbort + kSep},
        {"get_info header", "QUELLARD ISP-V1.0 0000", fault(FaultKind::WrongHeader, 0xAF),
         kSep + "file size= 100\r\n*** get_info: ERROR -3\r\n" + kAbort + kSep},
        {"get_info checksum", "QUELLARD ISP-V1.0 0000", fault(FaultKind::WrongChecksum, 0xAF),
         kSep + "file size= 100\r\n*** get_info: ERROR -4\r\n" + kAbort + kSep},
        {"chip erase", "QUELLARD ISP-V1.0 0000", fault(FaultKind::NoReply, 0xA7),
         start + "Begin erase chip data.............\r\n" + kAbort + kSep},
        {"third page erase", "QUELLARD ISP 2000", fault(FaultKind::WrongChecksum, 0xAB, 3),
         start_paged + "Begin erase chip page data.............\r\n" + kAbort + kSep},
        {"second program", "QUELLARD ISP-V1.0 0000", fault(FaultKind::NoReply, 0xA8, 2),
         start + erase(true) + "Begin programming.............\r\n" + kAbort + kSep},
        {"last read", "QUELLARD ISP-V1.0 0000", fault(FaultKind::ShortReply, 0xAA, 4, 1),
         start + erase(true) + kProgram + "Begin verifying........\r\n" + kAbort + kSep},
        {"head program", "QUELLARD ISP-V1.0 0000", fault(FaultKind::WrongHeader, 0xA8, 5),
         start + erase(true) + kProgram + kVerify +
             "Finalize prog & verify first 8 bytes ....\r\n" + kAbort + kSep},
        {"head read", "QUELLARD ISP-V1.0 0000", fault(FaultKind::NoReply, 0xAA, 5),
         start + erase(true) + kProgram + kVerify +
             "Finalize prog & verify first 8 bytes ....\r\n" + kAbort + kSep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Burn b = burn(&image, c.info, {c.fault});
        EXPECT_EQ(b.log, c.log);
        EXPECT_NE(b.result, ActionResult::Completed);
        EXPECT_EQ(finish_count(b), 0);
        EXPECT_EQ(b.lamps, (std::vector<Lamp>{Lamp::Lime, Lamp::Silver}));
        // The head reaches the flash only through its own program command,
        // which is sent after a complete verify.
        const bool head_sent = std::any_of(
            b.commands.begin(), b.commands.end(),
            [](const auto& cmd) { return cmd.code == ISP_CMD_PROGRAM && cmd.address == 0; });
        EXPECT_EQ(erased(b, 0, 8), !head_sent);
    }
}

TEST(Burn, AFailedFinishIsNotReported) {
    const std::string image = image_bytes(100);
    const Burn b = burn(&image, "QUELLARD ISP-V1.0 0000", {fault(FaultKind::NoReply, 0xA9)});
    EXPECT_EQ(b.result, ActionResult::Completed);
    EXPECT_EQ(b.log, opening(100, "QUELLARD ISP-V1.0 0000") + erase(true) + kProgram + kVerify +
                         kHead + kTotal);
}

TEST(Burn, AnInformationTextWithoutThreeItemsAborts) {
    const std::string image = image_bytes(100);
    for (const char* info : {"QUELLARD ISP", "QUELLARD", "", "QUELLARD ISP xyz"}) {
        SCOPED_TRACE(info);
        const Burn b = burn(&image, info);
        EXPECT_EQ(b.result, ActionResult::InfoUnparsable);
        EXPECT_EQ(b.log, opening(100, info) + kAbort + kSep);
        EXPECT_EQ(codes(b), std::vector<std::uint8_t>{0xAF});
    }
}

TEST(Burn, TheInformationTextIsCutAtThirtyTwoBytes) {
    const std::string image = image_bytes(20);
    const std::string info = "QUELLARD BOOTLOADER-VERSION-1 2000 and more";
    const Burn b = burn(&image, info);
    EXPECT_EQ(b.result, ActionResult::Completed);
    EXPECT_EQ(b.log.substr(0, opening(20, info.substr(0, 32)).size()),
              opening(20, info.substr(0, 32)));
}

TEST(Burn, TheHeadStaysErasedWhenTheLineDiesMidway) {
    const std::string image = image_bytes(4096);
    const Burn b = burn(&image, "QUELLARD ISP-V1.0 0000", {fault(FaultKind::HangUp, 0xA8, 40)});
    EXPECT_EQ(b.result, ActionResult::CommandFailed);
    EXPECT_EQ(b.log, opening(4096, "QUELLARD ISP-V1.0 0000") + erase(true) +
                         "Begin programming.............\r\n" + kAbort + kSep);
    EXPECT_TRUE(erased(b, 0, 8));
}

// A stage started, advanced to each `done` of `total`, and finished.
std::vector<Event> stage(Stage s, int total, const std::vector<int>& done) {
    std::vector<Event> events{StageStarted{s, total}};
    for (const int d : done) events.emplace_back(StageProgress{s, d, total});
    events.emplace_back(StageFinished{s});
    return events;
}

// The same, but failed after the last `done`: on an exchange, or on a
// read-back that differs when there is none.
std::vector<Event> failed_stage(Stage s, int total, const std::vector<int>& done,
                                std::optional<FailedExchange> exchange) {
    std::vector<Event> events = stage(s, total, done);
    events.back() = StageFailed{s, exchange};
    return events;
}

std::vector<Event> concat(std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<int> one_to(int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

TEST(Burn, ReportsEachStageStartedAdvancedAndFinished) {
    const std::vector<int> body100{24, 56, 88, 92};  // chunk ends, head left out
    struct Case {
        const char* name;
        std::size_t size;
        const char* info;
        std::vector<uartsim::Fault> faults;
        std::vector<Event> stages;
    };
    const std::vector<Case> cases = {
        {"28 page erases from 0x2000, the body's bytes, then the head",
         100,
         "QUELLARD ISP 2000",
         {},
         concat({stage(Stage::Erase, 28, one_to(28)), stage(Stage::Program, 92, body100),
                 stage(Stage::Verify, 92, body100), stage(Stage::Finalize, 8, {8})})},
        {"the whole chip in one step",
         20,
         "QUELLARD ISP 0000",
         {},
         concat({stage(Stage::Erase, 1, {1}), stage(Stage::Program, 12, {12}),
                 stage(Stage::Verify, 12, {12}), stage(Stage::Finalize, 8, {8})})},
        {"no body and no head",
         5,
         "QUELLARD ISP 0000",
         {},
         concat({stage(Stage::Erase, 1, {1}), stage(Stage::Program, 0, {}),
                 stage(Stage::Verify, 0, {})})},
        {"the information text cannot be had: no stage begins",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::NoReply, ISP_CMD_GET_INFO)},
         {}},
        {"the chip erase fails",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::WrongHeader, ISP_CMD_ERASE_CHIP)},
         failed_stage(Stage::Erase, 1, {}, FailedExchange{ISP_CMD_ERASE_CHIP, 0, ISP_ERR_HEADER})},
        {"the third page erase fails",
         100,
         "QUELLARD ISP 2000",
         {fault(FaultKind::NoReply, ISP_CMD_ERASE_PAGE, 3)},
         failed_stage(Stage::Erase, 28, {1, 2},
                      FailedExchange{ISP_CMD_ERASE_PAGE, 0x3000, ISP_ERR_TIMEOUT})},
        {"the second program fails",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::NoReply, ISP_CMD_PROGRAM, 2)},
         concat({stage(Stage::Erase, 1, {1}),
                 failed_stage(Stage::Program, 92, {24},
                              FailedExchange{ISP_CMD_PROGRAM, 0x20, ISP_ERR_TIMEOUT})})},
        {"the last read of the body fails",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::ShortReply, ISP_CMD_READ, 4, 1)},
         concat({stage(Stage::Erase, 1, {1}), stage(Stage::Program, 92, body100),
                 failed_stage(Stage::Verify, 92, {24, 56, 88},
                              FailedExchange{ISP_CMD_READ, 0x60, ISP_ERR_TIMEOUT})})},
        {"the second chunk reads back wrong",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::CorruptReadBack, -1, 0, 0, 0x30)},
         concat({stage(Stage::Erase, 1, {1}), stage(Stage::Program, 92, body100),
                 failed_stage(Stage::Verify, 92, {24}, std::nullopt)})},
        {"the head's program fails",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::WrongChecksum, ISP_CMD_PROGRAM, 5)},
         concat({stage(Stage::Erase, 1, {1}), stage(Stage::Program, 92, body100),
                 stage(Stage::Verify, 92, body100),
                 failed_stage(Stage::Finalize, 8, {},
                              FailedExchange{ISP_CMD_PROGRAM, 0, ISP_ERR_CHECKSUM})})},
        {"the head's read fails",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::NoReply, ISP_CMD_READ, 5)},
         concat({stage(Stage::Erase, 1, {1}), stage(Stage::Program, 92, body100),
                 stage(Stage::Verify, 92, body100),
                 failed_stage(Stage::Finalize, 8, {},
                              FailedExchange{ISP_CMD_READ, 0, ISP_ERR_TIMEOUT})})},
        {"the head reads back wrong",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::CorruptReadBack, -1, 0, 0, 0x02)},
         concat({stage(Stage::Erase, 1, {1}), stage(Stage::Program, 92, body100),
                 stage(Stage::Verify, 92, body100),
                 failed_stage(Stage::Finalize, 8, {}, std::nullopt)})},
        {"a failed finish command fails no stage",
         20,
         "QUELLARD ISP 0000",
         {fault(FaultKind::NoReply, ISP_CMD_FINISH)},
         concat({stage(Stage::Erase, 1, {1}), stage(Stage::Program, 12, {12}),
                 stage(Stage::Verify, 12, {12}), stage(Stage::Finalize, 8, {8})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = image_bytes(c.size);
        const Burn b = burn(&image, c.info, c.faults, QUELLARD, test::Adapter::InProcess);
        EXPECT_EQ(b.stages, c.stages);
    }
}

// The same model behind either adapter: a burn ends the same way, with the
// same log, the same requests and the same flash.
TEST(BurnThroughEitherAdapter, EndsAlikeWithTheSameRequestsAndFlash) {
    struct Case {
        const char* name;
        std::size_t size;
        const char* info;
        std::vector<uartsim::Fault> faults;
        ActionResult result;
    };
    const std::vector<Case> cases = {
        {"whole chip", 300, "QUELLARD ISP-V1.0 0000", {}, ActionResult::Completed},
        {"pages from 0x2000", 100, "QUELLARD ISP 2000", {}, ActionResult::Completed},
        {"replies late, split and trailed by noise",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::LateReply, -1, 0, 2000), fault(FaultKind::SplitReply, 0xAA, 0, 5),
          fault(FaultKind::NoiseAfterReply, 0xA8, 2, 3)},
         ActionResult::Completed},
        {"a read-back that differs",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::CorruptReadBack, -1, 0, 0, 0x30)},
         ActionResult::VerifyMismatch},
        {"a reply too late",
         100,
         "QUELLARD ISP 0000",
         {fault(FaultKind::LateReply, 0xA8, 2, 60'000)},
         ActionResult::CommandFailed},
        {"the line dies",
         300,
         "QUELLARD ISP 0000",
         {fault(FaultKind::HangUp, 0xAA, 3)},
         ActionResult::CommandFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = image_bytes(c.size);
        const Burn pty = burn(&image, c.info, c.faults, QUELLARD, test::Adapter::PseudoTerminal);
        const Burn in_process = burn(&image, c.info, c.faults, QUELLARD, test::Adapter::InProcess);
        EXPECT_EQ(pty.result, c.result);
        EXPECT_EQ(in_process.result, c.result);
        EXPECT_EQ(in_process.log, pty.log);
        EXPECT_EQ(codes(in_process), codes(pty));
        EXPECT_EQ(addressed(in_process, ISP_CMD_PROGRAM), addressed(pty, ISP_CMD_PROGRAM));
        EXPECT_EQ(in_process.flash, pty.flash);
        EXPECT_EQ(in_process.lamps, pty.lamps);
    }
}

TEST(GetInfoAndSync, ShowTheTextOrTheErrorAndCloseAtOnce) {
    struct Case {
        bool sync;
        std::vector<uartsim::Fault> faults;
        std::string log;
        ActionResult result;
    };
    const std::vector<Case> cases = {
        {false, {}, "get_info: QUELLARD ISP 2345\r\n", ActionResult::Completed},
        {true, {}, "get_info: QUELLARD ISP 2345\r\n", ActionResult::Completed},
        {false,
         {fault(FaultKind::NoReply, 0xAF)},
         "get_info: ERROR -1\r\n",
         ActionResult::InfoFailed},
        {true,
         {fault(FaultKind::WrongHeader, 0xAF)},
         "get_info: ERROR -3\r\n",
         ActionResult::InfoFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.sync ? "SYNC " : "get_info ") << c.log);
        uartsim::SimConfig config;
        config.info_text = "QUELLARD ISP 2345";
        config.faults = c.faults;
        SimulatedChip chip(config);
        ASSERT_TRUE(chip.started());
        test::RecordingSink sink;
        UartProgrammer programmer(QUELLARD, chip.link(), sink.sinks());
        const ActionResult r = c.sync ? programmer.bt_syncClick(chip.port())
                                      : programmer.bt_get_infoClick(chip.port());
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(sink.log, c.log);
        EXPECT_EQ(sink.lamps, (std::vector<Lamp>{Lamp::Lime, Lamp::Silver}));
        // Neither action takes the start address from the text.
        EXPECT_EQ(programmer.start_addr(), 0);
        // The five sync bytes reach the chip as one stretch of input that is
        // no request; get_info sends nothing but its request.
        EXPECT_EQ(chip.sim().commands().size(), 1u);
        EXPECT_EQ(chip.sim().bad_requests(), c.sync ? 1 : 0);
    }
}

}  // namespace
}  // namespace quell::uart
