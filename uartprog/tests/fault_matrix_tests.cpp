// Every fault the simulated boot loader can inject, met at every stage of a
// burn it can hit: what the log says, how the burn ends, which requests the
// chip saw, and that the port is let go. In process, so a cell costs at most
// one 50 ms time-out and the end pause.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/forwarding_link.h"
#include "uartprog/core/isp.h"
#include "uartprog/sim/in_process_link.h"
#include "uartprog/tests/log_text.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart {
namespace {

using test::Lamp;
using uartsim::FaultKind;

// Forwards to the simulated port and remembers how it was opened and
// closed, so a cell can tell whether the burn let the port go.
class WatchedLink final : public ForwardingLink {
public:
    using ForwardingLink::ForwardingLink;

    bool com_open(const std::string& name) override {
        ++opens;
        held = inner().com_open(name);
        return held;
    }
    void com_close() override {
        ++closes;
        held = false;
        inner().com_close();
    }

    int opens = 0;
    int closes = 0;
    bool held = false;
};

const std::string kSep = "-------------------------------------------\r\n";
const std::string kAbort = "\r\n*** ERROR, Abort! ***\r\n";
const std::string kEraseChip = "Begin erase chip data.............\r\n";
const std::string kErasePages = "Begin erase chip page data.............\r\n";
const std::string kErased = "erase chip elapsed time : #\r\n";
const std::string kProgramming = "Begin programming.............\r\n";
const std::string kProgrammed = "program successful, elapsed time : #\r\n";
const std::string kVerifying = "Begin verifying........\r\n";
const std::string kVerified = "Verify successful, elapsed time : #\r\n";
const std::string kFinalizing = "Finalize prog & verify first 8 bytes ....\r\n";
const std::string kHeadOk = " OK!\r\n";
const std::string kTotal = "Total elapsed time : #\r\n";

const char* const kInfoAtZero = "QUELLARD ISP-V1.0 0000";
const char* const kInfoAtPage = "QUELLARD ISP 2000";

// 100 bytes: body chunks (8, 24), (32, 32), (64, 32), (96, 4), then the head.
constexpr std::size_t kImageSize = 100;

std::string image_bytes() {
    std::string bytes(kImageSize, '\0');
    std::uint32_t x = 2024;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    return bytes;
}

enum class BurnStage { GetInfo, Erase, PageErase, Program, Verify, HeadWrite, HeadRead, Finish };

// Where a stage is hit: the request (by code and how many of that code came
// before it) and the address inside it that a corrupt read-back would flip.
struct StageTarget {
    const char* name;
    BurnStage stage;
    const char* info;
    std::uint8_t code;
    int occurrence;
    std::optional<std::uint32_t> read_address;  // reads only
};

const std::vector<StageTarget> kStages = {
    {"get-info", BurnStage::GetInfo, kInfoAtZero, ISP_CMD_GET_INFO, 1, std::nullopt},
    {"erase", BurnStage::Erase, kInfoAtZero, ISP_CMD_ERASE_CHIP, 1, std::nullopt},
    {"page erase", BurnStage::PageErase, kInfoAtPage, ISP_CMD_ERASE_PAGE, 3, std::nullopt},
    {"program", BurnStage::Program, kInfoAtZero, ISP_CMD_PROGRAM, 2, std::nullopt},
    {"verify", BurnStage::Verify, kInfoAtZero, ISP_CMD_READ, 2, 0x30},
    {"head write", BurnStage::HeadWrite, kInfoAtZero, ISP_CMD_PROGRAM, 5, std::nullopt},
    {"head read", BurnStage::HeadRead, kInfoAtZero, ISP_CMD_READ, 5, 0x03},
    {"finish", BurnStage::Finish, kInfoAtZero, ISP_CMD_FINISH, 1, std::nullopt},
};

// What a fault makes of the exchange it meets, from the reply checks: the
// exchange's result, or a good reply whose bytes differ from the flash.
enum class Effect { Harmless, Timeout, Header, Checksum, ReadsBackWrong };

struct FaultRow {
    const char* name;
    FaultKind kind;
    int value;
    Effect effect;
};

const std::vector<FaultRow> kFaults = {
    // Pieces 200 us apart: a 38-byte reply is whole in under 8 ms.
    {"split into single bytes", FaultKind::SplitReply, 1, Effect::Harmless},
    {"late by 2 ms", FaultKind::LateReply, 2'000, Effect::Harmless},
    {"late by 60 ms", FaultKind::LateReply, 60'000, Effect::Timeout},
    // The junk takes the places of the header bytes.
    {"noise before", FaultKind::NoiseBeforeReply, 3, Effect::Header},
    // Never read: the next exchange purges it.
    {"noise after", FaultKind::NoiseAfterReply, 3, Effect::Harmless},
    {"wrong header", FaultKind::WrongHeader, 0, Effect::Header},
    {"wrong checksum", FaultKind::WrongChecksum, 0, Effect::Checksum},
    {"one byte short", FaultKind::ShortReply, 1, Effect::Timeout},
    {"no reply", FaultKind::NoReply, 0, Effect::Timeout},
    {"hang-up", FaultKind::HangUp, 0, Effect::Timeout},
    {"corrupt read-back", FaultKind::CorruptReadBack, 0, Effect::ReadsBackWrong},
};

int code_of(Effect e) {
    switch (e) {
        case Effect::Timeout:
            return ISP_ERR_TIMEOUT;
        case Effect::Header:
            return ISP_ERR_HEADER;
        case Effect::Checksum:
            return ISP_ERR_CHECKSUM;
        case Effect::Harmless:
        case Effect::ReadsBackWrong:
            break;
    }
    return 0;
}

// The requests of a burn that meets no fault, in order.
std::vector<std::uint8_t> clean_requests(const char* info) {
    std::vector<std::uint8_t> codes{ISP_CMD_GET_INFO};
    if (std::string(info) == kInfoAtPage) {
        codes.insert(codes.end(), (0x10000 - 0x2000) / 0x800, ISP_CMD_ERASE_PAGE);
    } else {
        codes.push_back(ISP_CMD_ERASE_CHIP);
    }
    codes.insert(codes.end(), 4, ISP_CMD_PROGRAM);
    codes.insert(codes.end(), 4, ISP_CMD_READ);
    codes.push_back(ISP_CMD_PROGRAM);
    codes.push_back(ISP_CMD_READ);
    codes.push_back(ISP_CMD_FINISH);
    return codes;
}

// How many requests of the clean burn go out up to and including the
// target's.
std::size_t requests_through(const StageTarget& target) {
    const std::vector<std::uint8_t> codes = clean_requests(target.info);
    int seen = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == target.code && ++seen == target.occurrence) return i + 1;
    }
    ADD_FAILURE() << target.name << " is not in the burn";
    return codes.size();
}

std::string opening(const char* info) {
    return kSep + "file size= " + std::to_string(kImageSize) + "\r\nget_info: " + info + "\r\n";
}

std::string completed_log(const char* info) {
    const bool paged = std::string(info) == kInfoAtPage;
    return opening(info) + (paged ? kErasePages : kEraseChip) + kErased + kProgramming +
           kProgrammed + kVerifying + kVerified + kFinalizing + kHeadOk + kTotal + kSep;
}

// The log up to and including the heading of the stage that fails.
std::string log_into(BurnStage stage, const char* info) {
    const std::string erased = opening(info) + kEraseChip + kErased;
    switch (stage) {
        case BurnStage::GetInfo:
            return kSep + "file size= " + std::to_string(kImageSize) + "\r\n";
        case BurnStage::Erase:
            return opening(info) + kEraseChip;
        case BurnStage::PageErase:
            return opening(info) + kErasePages;
        case BurnStage::Program:
            return erased + kProgramming;
        case BurnStage::Verify:
            return erased + kProgramming + kProgrammed + kVerifying;
        case BurnStage::HeadWrite:
        case BurnStage::HeadRead:
            return erased + kProgramming + kProgrammed + kVerifying + kVerified + kFinalizing;
        case BurnStage::Finish:
            break;
    }
    ADD_FAILURE() << "no failing log for the finish";
    return {};
}

std::string mismatch_line(const std::string& image, std::uint32_t at) {
    const auto expected = static_cast<std::uint8_t>(image[at]);
    const auto got = static_cast<std::uint8_t>(~expected);
    char line[80];
    std::snprintf(line, sizeof line, "**** Mismatch !!! addr=%04X exp=%02X got=%02X\r\n", at,
                  expected, got);
    return line;
}

struct Expected {
    ActionResult result;
    std::string log;
    std::size_t requests;
};

// The cell's outcome from the burn's rules: a fault that does not break the
// exchange changes nothing; the finish command's result is never looked at;
// a failed get_info prints its code, any other failed command aborts under
// its stage's heading; a read-back that differs ends the burn at once.
Expected expected_for(const FaultRow& fault, const StageTarget& target, const std::string& image) {
    if (fault.effect == Effect::Harmless || target.stage == BurnStage::Finish) {
        return {ActionResult::Completed, completed_log(target.info),
                clean_requests(target.info).size()};
    }
    const std::string into = log_into(target.stage, target.info);
    const std::size_t requests = requests_through(target);
    if (fault.effect == Effect::ReadsBackWrong) {
        return {ActionResult::VerifyMismatch,
                into + mismatch_line(image, *target.read_address) + kSep, requests};
    }
    if (target.stage == BurnStage::GetInfo) {
        return {ActionResult::InfoFailed,
                into + "*** get_info: ERROR " + std::to_string(code_of(fault.effect)) + "\r\n" +
                    kAbort + kSep,
                requests};
    }
    return {ActionResult::CommandFailed, into + kAbort + kSep, requests};
}

uartsim::Fault fault_for(const FaultRow& row, const StageTarget& target) {
    uartsim::Fault f{};
    f.kind = row.kind;
    f.command = target.code;
    f.value = row.value;
    if (row.kind == FaultKind::CorruptReadBack) {
        // Only the read that covers the address meets it.
        f.address = *target.read_address;
    } else {
        f.occurrence = target.occurrence;
    }
    return f;
}

TEST(FaultMatrix, EveryFaultAtEveryStageEndsAsTheBurnRulesSay) {
    const std::string image = image_bytes();
    quell::testing::TempDir dir;
    const std::string path = dir.write("fw.bin", image);

    for (const FaultRow& row : kFaults) {
        for (const StageTarget& target : kStages) {
            // A corrupt read-back can only meet a read.
            if (row.kind == FaultKind::CorruptReadBack && !target.read_address) continue;
            SCOPED_TRACE(::testing::Message() << row.name << " at " << target.name);

            uartsim::SimConfig config;
            config.info_text = target.info;
            config.faults = {fault_for(row, target)};
            VirtualClock clock;
            uartsim::InProcessLink chip(config, clock);
            WatchedLink link(chip);
            test::RecordingSink sink;
            UartProgrammer programmer(QUELLARD, link, sink.sinks());
            ASSERT_TRUE(programmer.load_image(path.c_str()));
            sink.log.clear();

            const ActionResult result =
                programmer.bt_uart_burnClick(uartsim::InProcessLink::kPortName);
            const Expected want = expected_for(row, target, image);

            EXPECT_EQ(result, want.result) << to_string(result);
            EXPECT_EQ(test::without_times(sink.log), want.log);
            EXPECT_TRUE(sink.boxes.empty());

            // Bounded: one open, no request repeated and none after the one
            // that failed, so at most one 50 ms time-out was waited out.
            std::vector<std::uint8_t> codes;
            for (const auto& cmd : chip.model().commands()) codes.push_back(cmd.code);
            std::vector<std::uint8_t> clean = clean_requests(target.info);
            clean.resize(want.requests);
            EXPECT_EQ(codes, clean);
            EXPECT_EQ(link.opens, 1);

            // Released: closed once at the end, lamp back to silver.
            EXPECT_FALSE(link.held);
            EXPECT_EQ(link.closes, 1);
            EXPECT_EQ(sink.lamps, (std::vector<Lamp>{Lamp::Lime, Lamp::Silver}));

            // The head reaches the flash only after a complete verify.
            const std::vector<std::uint8_t>& flash = chip.model().flash();
            const std::uint32_t base = std::string(target.info) == kInfoAtPage ? 0x2000 : 0;
            if (want.result == ActionResult::Completed) {
                EXPECT_TRUE(std::equal(
                    image.begin(), image.end(), flash.begin() + base,
                    [](char x, std::uint8_t y) { return static_cast<std::uint8_t>(x) == y; }));
            } else if (target.stage < BurnStage::HeadWrite) {
                EXPECT_TRUE(std::all_of(flash.begin() + base, flash.begin() + base + 8,
                                        [](std::uint8_t b) { return b == 0xFF; }));
            }
        }
    }
}

}  // namespace
}  // namespace quell::uart
