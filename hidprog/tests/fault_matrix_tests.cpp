// Every fault the simulated HID boot loader can inject, placed so that it
// meets each stage of Auto Update it can reach: the message and its icon,
// the time waited on the virtual clock, what the chip was left with, and
// that no handle is held afterwards. A few of the cells again through
// hidprog-cli, for its exit status.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "hidprog/tests/session_fixture.h"

namespace quell::hid::test {
namespace {

using quell::testing::TempDir;

// QUELLARD, 64 KB: sends are counted over the boot loader's life, failed
// ones included. Without a failure, send 1 is the erase, sends 2 to 257 the
// block writes, 258 to 513 the read requests, 514 the first word and 515
// the exit; fetches 1 to 256 are the read answers. Reports received (which
// vanish-after counts) are the sends that got through.
constexpr int kBlocks = 256;

// Waits an update spends, by the rules of its phases.
constexpr std::int64_t kSettle = 100;
constexpr std::int64_t kRetry = 1000;
constexpr std::int64_t kAttempt = 1000;
constexpr std::int64_t kExitWait = 100;
constexpr std::int64_t kAllPhases = 3 * kSettle + kExitWait;
constexpr std::int64_t kAllAttempts = 11 * kAttempt;

enum class UpdateStage { Connect, Erase, Write, Verify, FirstWord, Exit };

const char* stage_name(UpdateStage s) {
    switch (s) {
        case UpdateStage::Connect:
            return "connect";
        case UpdateStage::Erase:
            return "erase";
        case UpdateStage::Write:
            return "write";
        case UpdateStage::Verify:
            return "verify";
        case UpdateStage::FirstWord:
            return "first word";
        case UpdateStage::Exit:
            return "exit";
    }
    return "?";
}

struct Outcome {
    std::string message;
    MessageIcon icon = MessageIcon::None;
    MessageOwner owner = MessageOwner::Application;
    std::int64_t waited_ms = 0;
    bool success = false;
    bool exited = false;  // the exit command reached the chip
};

Outcome ok(std::int64_t waited_ms, bool exited = true) {
    return {"ButtonAuto Function OK !",
            MessageIcon::Information,
            MessageOwner::Application,
            waited_ms,
            true,
            exited};
}
Outcome failed(std::string message, std::int64_t waited_ms) {
    return {
        std::move(message), MessageIcon::None, MessageOwner::Application, waited_ms, false, false};
}
Outcome timed_out() {
    return {"Time Out !! Please check device and try again.",
            MessageIcon::Error,
            MessageOwner::Dialog,
            kAllAttempts,
            false,
            false};
}

const std::string kWriteFail = "Write Function Fail !!!";
const std::string kVerifyFail = "Verify Function Fail !!!";
const std::string kEraseFail = "MassErase Function Fail !!!";

// The whole flash, each block different; the first word is held back, so
// the update compares 0xFF there.
std::string image_bytes() { return counting_bytes(static_cast<std::size_t>(kBlocks) * 256); }

std::uint8_t compared_byte(const std::string& image, std::uint32_t offset) {
    return offset < 4 ? 0xFF : static_cast<std::uint8_t>(image[offset]);
}

std::string mismatch_text(const std::string& image, std::uint32_t offset) {
    const std::uint8_t expected = compared_byte(image, offset);
    char text[120];
    std::snprintf(text, sizeof text, "pBuffer[%x]:%x \n GetFeature_Buffer[%x]:%x \n", offset,
                  expected, offset % 256, static_cast<std::uint8_t>(~expected));
    return text;
}

struct Cell {
    UpdateStage stage;
    std::vector<const char*> faults;
    const char* why;
    Outcome outcome;
};

std::vector<Cell> matrix(const std::string& image) {
    return {
        {UpdateStage::Connect, {"absent"}, "no boot loader in 11 attempts", timed_out()},
        {UpdateStage::Connect,
         {"appear-after:5000"},
         "found by the fifth attempt",
         ok(5 * kAttempt + kAllPhases)},
        {UpdateStage::Connect,
         {"appear-after:11000"},
         "found by the last attempt",
         ok(kAllAttempts + kAllPhases)},
        {UpdateStage::Connect, {"appear-after:11001"}, "listed too late", timed_out()},

        {UpdateStage::Erase, {"send-fails:1"}, "the erase is never retried", failed(kEraseFail, 0)},
        {UpdateStage::Erase, {"send-fails"}, "every send fails", failed(kEraseFail, 0)},
        {UpdateStage::Erase,
         {"send-fails:1", "send-fails:2"},
         "twice in a row",
         failed(kEraseFail, 0)},

        {UpdateStage::Write, {"send-fails:2"}, "the first block, retried", ok(kAllPhases + kRetry)},
        {UpdateStage::Write,
         {"send-fails:257"},
         "the last block, retried",
         ok(kAllPhases + kRetry)},
        {UpdateStage::Write,
         {"send-fails:100", "send-fails:101"},
         "a block and its retry",
         failed(kWriteFail, kSettle + kRetry)},
        // The settle cannot re-open it; with the slot empty the retry does
        // not wait.
        {UpdateStage::Write,
         {"vanish-after:1"},
         "gone after the erase",
         failed(kWriteFail, kSettle)},
        {UpdateStage::Write,
         {"vanish-after:100"},
         "gone in the middle of the writes",
         failed(kWriteFail, kSettle + kRetry)},

        {UpdateStage::Verify,
         {"send-fails:258"},
         "the first read request, retried",
         ok(kAllPhases + kRetry)},
        {UpdateStage::Verify,
         {"send-fails:513"},
         "the last read request, retried",
         ok(kAllPhases + kRetry)},
        {UpdateStage::Verify,
         {"send-fails:300", "send-fails:301"},
         "a read request and its retry",
         failed(kVerifyFail, 2 * kSettle + kRetry)},
        {UpdateStage::Verify,
         {"fetch-fails:1"},
         "the first answer, never retried",
         failed(kVerifyFail, 2 * kSettle)},
        {UpdateStage::Verify,
         {"fetch-fails:256"},
         "the last answer, never retried",
         failed(kVerifyFail, 2 * kSettle)},
        {UpdateStage::Verify,
         {"fetch-fails"},
         "every fetch fails",
         failed(kVerifyFail, 2 * kSettle)},
        {UpdateStage::Verify,
         {"corrupt-read:2"},
         "in the held-back first word",
         failed(mismatch_text(image, 0x2), 2 * kSettle)},
        {UpdateStage::Verify,
         {"corrupt-read:105"},
         "inside the second block",
         failed(mismatch_text(image, 0x105), 2 * kSettle)},
        {UpdateStage::Verify,
         {"corrupt-read:ffff"},
         "the last byte of flash",
         failed(mismatch_text(image, 0xFFFF), 2 * kSettle)},
        {UpdateStage::Verify,
         {"vanish-after:257"},
         "gone after the last block write",
         failed(kVerifyFail, 2 * kSettle)},
        {UpdateStage::Verify,
         {"vanish-after:300"},
         "gone before an answer",
         failed(kVerifyFail, 2 * kSettle)},

        {UpdateStage::FirstWord,
         {"send-fails:514"},
         "the short write is never retried",
         failed(kWriteFail, 3 * kSettle)},
        {UpdateStage::FirstWord,
         {"send-fails:514", "send-fails:515"},
         "twice in a row",
         failed(kWriteFail, 3 * kSettle)},

        // The exit's result is not looked at.
        {UpdateStage::Exit, {"exit-fails"}, "the exit fails", ok(kAllPhases, false)},
        {UpdateStage::Exit, {"send-fails:515"}, "its send fails", ok(kAllPhases, false)},
        {UpdateStage::Exit,
         {"send-fails:515", "send-fails:516"},
         "twice in a row",
         ok(kAllPhases, false)},
        {UpdateStage::Exit,
         {"vanish-after:514"},
         "gone after the first word",
         ok(kAllPhases, false)},
    };
}

hidsim::SimConfig config_with(const std::vector<const char*>& faults) {
    hidsim::SimConfig config;
    config.flash_size = static_cast<std::uint32_t>(QUELLARD.flash_size);
    for (const char* fault : faults) {
        std::string error;
        EXPECT_TRUE(hidsim::apply_fault_text(fault, config, error)) << fault << ": " << error;
    }
    return config;
}

std::string describe(const Cell& cell) {
    std::string text = std::string(stage_name(cell.stage)) + ":";
    for (const char* fault : cell.faults) text += std::string(" ") + fault;
    return text + " (" + cell.why + ")";
}

TEST(FaultMatrix, EveryFaultAtEveryStageOfAutoUpdateEndsAsItsPhasesSay) {
    const std::string image = image_bytes();
    TempDir dir;
    const std::string path = dir.write("fw.bin", image);

    for (const Cell& cell : matrix(image)) {
        SCOPED_TRACE(describe(cell));
        SessionRig rig(QUELLARD, config_with(cell.faults));
        rig.session.set_file_path(path);
        rig.sinks.controls.m_strFilePath = path;
        const std::int64_t start = rig.clock.now_ms();

        rig.session.OnAutoUpdate();
        const Outcome& want = cell.outcome;

        ASSERT_EQ(rig.sinks.boxes.size(), 1U) << ::testing::PrintToString(rig.sinks.box_texts());
        EXPECT_EQ(rig.sinks.boxes[0].text, want.message);
        EXPECT_EQ(icon_name(rig.sinks.boxes[0].icon), std::string(icon_name(want.icon)));
        EXPECT_EQ(rig.sinks.boxes[0].owner == MessageOwner::Dialog,
                  want.owner == MessageOwner::Dialog);
        EXPECT_EQ(rig.clock.now_ms() - start, want.waited_ms);

        // Released: the slot empty, no handle open, the buttons back.
        EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(rig.transport.open_handle_count(), 0);
        EXPECT_TRUE(rig.sinks.buttons_enabled);
        EXPECT_EQ(rig.sinks.events.back(), "enable buttons");

        const hidsim::BootLoaderModel& chip = rig.transport.boot_loader();
        EXPECT_EQ(chip.exited(), want.exited);
        if (want.success) {
            EXPECT_EQ(chip.flash(), as_bytes(image));
        } else if (cell.stage == UpdateStage::Connect || cell.stage == UpdateStage::Erase) {
            EXPECT_TRUE(rig.received().empty()) << "the chip is not touched";
        } else {
            // Broken off after the erase: the first word stays erased.
            EXPECT_EQ(std::vector<std::uint8_t>(chip.flash().begin(), chip.flash().begin() + 4),
                      (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
        }
    }
}

// The exit status follows the result: 0 only after "ButtonAuto Function OK !",
// else the failure's kind: 6 a report that failed, 3 the boot loader gone
// (its retry found nothing), 7 a read-back that differed.
TEST(FaultMatrix, HidprogCliExitsZeroOnlyWhenTheUpdateEndsInSuccess) {
    const std::string image = image_bytes();
    TempDir dir;
    const std::string path = dir.write("fw.bin", image);
    struct CliCell {
        std::vector<std::string> faults;
        std::string out;
        int exit_code;
    };
    const std::vector<CliCell> cells = {
        {{"exit-fails"}, "ButtonAuto Function OK !\n", 0},
        {{"vanish-after:514"}, "ButtonAuto Function OK !\n", 0},
        {{"send-fails:1"}, kEraseFail + "\n", 6},
        {{"vanish-after:1"}, kWriteFail + "\n", 3},
        {{"send-fails:100", "send-fails:101"}, kWriteFail + "\n", 6},
        {{"fetch-fails:1"}, kVerifyFail + "\n", 6},
        {{"corrupt-read:105"}, mismatch_text(image, 0x105) + "\n", 7},
        {{"send-fails:514"}, kWriteFail + "\n", 6},
    };
    for (const CliCell& cell : cells) {
        std::vector<std::string> args{HIDPROG_CLI_PATH, "--simulate"};
        std::string line;
        for (const std::string& fault : cell.faults) {
            args.insert(args.end(), {"--sim-fault", fault});
            line += fault + " ";
        }
        args.insert(args.end(), {"update", path});
        SCOPED_TRACE(line);
        const quell::testing::ProcessResult r = quell::testing::RunProcess(args);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.out, cell.out);
        EXPECT_EQ(r.exit_code, cell.exit_code) << r.err;
    }
}

}  // namespace
}  // namespace quell::hid::test
