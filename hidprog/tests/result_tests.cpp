// What each operation returns and emits, beside what it shows: the typed
// outcome a front end decides by, never the message box's text.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "common/testing/temp_dir.h"
#include "hidprog/core/block_plan.h"
#include "hidprog/tests/session_fixture.h"

namespace quell::hid::test {
namespace {

using quell::testing::TempDir;

// The walk of a 32 KB part: 128 blocks a phase; Auto Update's bar from 10
// after the erase to 74 after the last write and 138 after the last verify.
TEST(BlockPlan, WalksEveryBlockOnceAndPutsTheUpdatesBarWhereItBelongs) {
    // A row pairs an index into the plan with the whole step expected there, so phase, address,
    // block number, total and bar are compared together.
    struct Case {
        std::size_t index;
        BlockStep step;
    };
    const std::vector<BlockStep> update = plan_update(128);
    ASSERT_EQ(update.size(), 256u);
    // In these rows the bar is 10 plus half the block number, rounded down, while writing, and 74
    // plus the same half while verifying: block 2 gives 10 + 1 = 11, block 3 stays at 11, block
    // 128 gives 10 + 64 = 74. The rows cover both ends of the two phases, where a slip by one in
    // block or address would show.
    const std::vector<Case> cases = {
        {0, {IspPhase::Write, 0x0000, 1, 128, 10}},
        {1, {IspPhase::Write, 0x0100, 2, 128, 11}},
        {2, {IspPhase::Write, 0x0200, 3, 128, 11}},
        {127, {IspPhase::Write, 0x7F00, 128, 128, 74}},
        {128, {IspPhase::Verify, 0x0000, 1, 128, 74}},
        {129, {IspPhase::Verify, 0x0100, 2, 128, 75}},
        {255, {IspPhase::Verify, 0x7F00, 128, 128, 138}},
    };
    for (const Case& c : cases) EXPECT_EQ(update[c.index], c.step) << "step " << c.index;
    EXPECT_EQ(update_bar_maximum(128), 138);
    // With 256 blocks the same halves add up to 10 + 128 + 128 = 266, so the maximum grows with
    // the part and the last step lands exactly on it.
    EXPECT_EQ(plan_update(256).back().bar, 266);
    EXPECT_EQ(update_bar_maximum(256), 266);

    const std::vector<BlockStep> read = plan_blocks(IspPhase::Read, 256);
    ASSERT_EQ(read.size(), 256u);
    // A read plan leaves the bar at its default. Block numbers start at 1 but addresses at 0, so
    // block 256 lies at 255 * 256 = 0xFF00.
    EXPECT_EQ(read.front(), (BlockStep{IspPhase::Read, 0x0000, 1, 256, {}}));
    EXPECT_EQ(read.back(), (BlockStep{IspPhase::Read, 0xFF00, 256, 256, {}}));
    // No blocks gives no steps, not a lone step numbered 1 of 0.
    EXPECT_TRUE(plan_blocks(IspPhase::Write, 0).empty());
}

// One Auto Update run: the faults go into the simulated device in the order listed, and the
// members after the image are the outcome expected. The last two have defaults, so rows that stop
// early can leave them out.
struct ResultCase {
    const char* name;
    std::vector<const char*> faults;
    std::string image;  // empty: no image file at all
    IspFailureClass failure;
    IspPhase phase;
    // Counts what was written before the run stopped. Verifying does not change it, so a mismatch
    // found after a full write still expects 32768.
    std::size_t bytes;
    std::optional<std::uint32_t> mismatch = std::nullopt;
    bool exit_acknowledged = false;
};

// Leaves the session's file path as it was when the row has no image. The directory stays with the
// caller, because the file in it has to exist while OnAutoUpdate runs.
IspResult update(const ResultCase& c, SessionRig& rig, TempDir& dir) {
    if (!c.image.empty()) rig.session.set_file_path(dir.write("fw.bin", c.image));
    return rig.session.OnAutoUpdate();
}

TEST(AutoUpdateResult, SaysWhatWasDoneAndWhyItStopped) {
    // 32768 bytes fill the part's 128 blocks of 256 exactly, so the row with 32769 is too large by
    // a single byte.
    const std::string image = counting_bytes(32768);
    // Faults count sends from 1, and the erase is send 1. The first block is send 2, so refusing
    // sends 3 and 4 uses up the second block's try and its retry, leaving 256 bytes written.
    // Vanishing after 20 sends leaves the erase and 19 blocks, 19 * 256 = 4864 bytes. The erase
    // gets no second try: one refusal ends the run. An exit that fails is no failure of the
    // update; it shows in exit_acknowledged alone.
    const std::vector<ResultCase> cases = {
        {"done", {}, image, IspFailureClass::None, IspPhase::Exit, 32768, {}, true},
        {"done, the exit not acknowledged",
         {"exit-fails"},
         image,
         IspFailureClass::None,
         IspPhase::Exit,
         32768,
         {},
         false},
        {"no boot loader", {"absent"}, image, IspFailureClass::NoBootLoader, IspPhase::Connect, 0},
        {"no image file", {}, "", IspFailureClass::ImageUnreadable, IspPhase::Connect, 0},
        {"an image too large",
         {},
         std::string(32769, 'x'),
         IspFailureClass::ImageTooLarge,
         IspPhase::Connect,
         0},
        {"the erase refused", {"send-fails:1"}, image, IspFailureClass::Report, IspPhase::Erase, 0},
        {"a block refused twice",
         {"send-fails:3", "send-fails:4"},
         image,
         IspFailureClass::Report,
         IspPhase::Write,
         256},
        {"the read-back differs",
         {"corrupt-read:1234"},
         image,
         IspFailureClass::Mismatch,
         IspPhase::Verify,
         32768,
         0x1234},
        {"the boot loader gone mid-write",
         {"vanish-after:20"},
         image,
         IspFailureClass::NoBootLoader,
         IspPhase::Write,
         std::size_t{19} * 256},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<const char*> faults = c.faults;
        // Built anew for every row, so that one row's faults cannot reach the next.
        hidsim::SimConfig config = sim_config(quell::QUELLINE);
        for (const char* fault : faults) {
            std::string error;
            // A fault text that is not accepted would leave the row running against the wrong
            // device, so it ends the whole test rather than this check.
            ASSERT_TRUE(hidsim::apply_fault_text(fault, config, error)) << error;
        }
        // The rig's other constructor takes an initializer list, which a table row cannot supply,
        // hence the config prepared beforehand.
        SessionRig rig(quell::QUELLINE, config);
        const IspResult r = update(c, rig, dir);
        EXPECT_EQ(r.operation, IspOperation::AutoUpdate);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.phase, c.phase);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.mismatch_address, c.mismatch);
        EXPECT_EQ(r.exit_acknowledged, c.exit_acknowledged);
        // ok() follows the failure class alone: the row whose exit is not acknowledged still
        // counts as a success.
        EXPECT_EQ(r.ok(), c.failure == IspFailureClass::None);
        // The session keeps the outcome too, so it can be asked for after the handler has
        // returned.
        EXPECT_EQ(rig.session.last_result().failure, r.failure);
        // The last event is always the end, with the same result; a failure
        // comes just before it.
        ASSERT_FALSE(rig.sinks.isp_events.empty());
        // get_if gives null when the last event is of another kind, so the check below must come
        // before the pointer is used.
        const auto* finished = std::get_if<OperationFinished>(&rig.sinks.isp_events.back());
        ASSERT_NE(finished, nullptr);
        EXPECT_EQ(finished->result.failure, c.failure);
        const std::size_t n = rig.sinks.isp_events.size();
        // With a single event, n - 2 would wrap round to a huge index, hence the test of n first.
        const auto* failed =
            n >= 2 ? std::get_if<OperationFailed>(&rig.sinks.isp_events[n - 2]) : nullptr;
        // Checked both ways: a failed run must have the event in this place, and a successful one
        // must not.
        EXPECT_EQ(failed != nullptr, !r.ok());
        if (failed != nullptr) {
            EXPECT_EQ(failed->phase, c.phase);
            EXPECT_EQ(failed->failure, c.failure);
        }
    }
}

// The events of a whole update of a 32 KB part, counted by kind: every
// attempt, block and phase once, in the order they happen.
TEST(AutoUpdateEvents, CountEveryAttemptBlockAndPhase) {
    TempDir dir;
    // The boot loader appears at 2500 ms, so the first two attempts miss it and the third,
    // reported as 3/11, finds it.
    SessionRig rig(quell::QUELLINE, {"appear-after:2500"});
    // The file fills less than four blocks of 256, yet 128 are expected below: the update covers
    // the whole part, not just the length of the image.
    rig.session.set_file_path(dir.write("fw.bin", counting_bytes(1000)));
    ASSERT_TRUE(rig.session.OnAutoUpdate().ok());
    std::vector<std::string> kinds;
    int written = 0;
    int verified = 0;
    for (const IspEvent& e : rig.sinks.isp_events) {
        if (const auto* c = std::get_if<Connecting>(&e)) {
            kinds.push_back("connecting " + std::to_string(c->attempt) + "/" +
                            std::to_string(c->limit));
        } else if (const auto* p = std::get_if<PhaseStarted>(&e)) {
            kinds.push_back("phase " + std::to_string(static_cast<int>(p->phase)));
        } else if (const auto* w = std::get_if<BlockWritten>(&e)) {
            // Counting up inside the comparison demands the numbers 1, 2, 3 and so on, so a block
            // that is skipped, repeated or out of order fails at once.
            EXPECT_EQ(w->block, ++written);
            EXPECT_EQ(w->total, 128);
        } else if (const auto* v = std::get_if<BlockVerified>(&e)) {
            EXPECT_EQ(written, 128) << "verified before every block was written";
            EXPECT_EQ(v->block, ++verified);
        } else if (std::holds_alternative<OperationFinished>(e)) {
            kinds.emplace_back("finished");
        } else {
            // Keeps unexpected kinds, such as a failure, in the list, where they break the
            // comparison at the end.
            kinds.emplace_back("other");
        }
    }
    EXPECT_EQ(written, 128);
    EXPECT_EQ(verified, 128);
    // Writing and verifying show up through their block events, counted apart, so they add no
    // entry here. The phases are compared by their numeric values: reordering the enumerators of
    // IspPhase changes these texts.
    const std::vector<std::string> expected = {"connecting 1/11", "connecting 2/11",
                                               "connecting 3/11",
                                               "phase 1",  // erase
                                               "phase 5",  // the first word
                                               "phase 6",  // exit
                                               "finished"};
    EXPECT_EQ(kinds, expected);
}

TEST(OperationResult, EachButtonSaysWhatItDid) {
    struct Case {
        const char* name;
        std::vector<const char*> faults;
        // A pointer to the button's handler, so that one loop can run them all; a handler with
        // another signature does not fit the table.
        IspResult (IspSession::*run)();
        IspOperation operation;
        IspFailureClass failure;
        std::size_t bytes;
    };
    // The single Write button does not erase first and does not retry: with send 5 refused, blocks
    // 1 to 4 are through, 4 * 256 = 1024 bytes. A verify reports 0 bytes even where it gets as far
    // as comparing. An exit that is refused is a failure here, unlike at the end of Auto Update.
    const std::vector<Case> cases = {
        {"erase", {}, &IspSession::OnMassErase, IspOperation::MassErase, IspFailureClass::None, 0},
        {"erase, no device",
         {"absent"},
         &IspSession::OnMassErase,
         IspOperation::MassErase,
         IspFailureClass::NoBootLoader,
         0},
        {"erase refused",
         {"send-fails:1"},
         &IspSession::OnMassErase,
         IspOperation::MassErase,
         IspFailureClass::Report,
         0},
        {"write", {}, &IspSession::OnWrite, IspOperation::Write, IspFailureClass::None, 32768},
        {"write, a block refused",
         {"send-fails:5"},
         &IspSession::OnWrite,
         IspOperation::Write,
         IspFailureClass::Report,
         std::size_t{4} * 256},
        {"verify of an erased chip",
         {},
         &IspSession::OnVerify,
         IspOperation::Verify,
         IspFailureClass::Mismatch,
         0},
        {"verify, a fetch failed",
         {"fetch-fails:1"},
         &IspSession::OnVerify,
         IspOperation::Verify,
         IspFailureClass::Report,
         0},
        {"exit", {}, &IspSession::OnExitIsp, IspOperation::ExitIsp, IspFailureClass::None, 0},
        {"exit, no device",
         {"absent"},
         &IspSession::OnExitIsp,
         IspOperation::ExitIsp,
         IspFailureClass::NoBootLoader,
         0},
        {"exit refused",
         {"exit-fails"},
         &IspSession::OnExitIsp,
         IspOperation::ExitIsp,
         IspFailureClass::Report,
         0},
        {"reconnect",
         {},
         &IspSession::OnReconnect,
         IspOperation::Reconnect,
         IspFailureClass::None,
         0},
        {"reconnect, none comes",
         {"absent"},
         &IspSession::OnReconnect,
         IspOperation::Reconnect,
         IspFailureClass::NoBootLoader,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        hidsim::SimConfig config = sim_config(quell::QUELLINE);
        for (const char* fault : c.faults) {
            std::string error;
            ASSERT_TRUE(hidsim::apply_fault_text(fault, config, error)) << error;
        }
        SessionRig rig(quell::QUELLINE, config);
        // Given to every row, though erase, exit and reconnect expect nothing from it. The 100
        // bytes still make a full write of 32768.
        rig.session.set_file_path(dir.write("fw.bin", std::string(100, '\x42')));
        // The inner parentheses are required: a call binds tighter than .*, so without them this
        // would not compile.
        const IspResult r = (rig.session.*c.run)();
        EXPECT_EQ(r.operation, c.operation);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.bytes, c.bytes);
    }
}

TEST(OperationResult, ReadCountsWhatReachedTheDumpAndNamesAFileThatCouldNotBeMade) {
    TempDir dir;
    SessionRig rig(quell::QUELLINE);
    // Each queued path answers one file dialog, in order.
    rig.sinks.file_answers.emplace_back(dir.path("flash.dmp"));
    IspResult r = rig.session.OnRead();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.bytes, 32768u);

    // The folder does not exist, so the file cannot be created and the read fails on the host's
    // side, not the device's.
    rig.sinks.file_answers.emplace_back(dir.path("no-such-folder/flash.dmp"));
    r = rig.session.OnRead();
    EXPECT_EQ(r.failure, IspFailureClass::DumpFile);
    // The cause names the full path, so a front end can say which file it was.
    EXPECT_EQ(r.cause.call, "open " + dir.path("no-such-folder/flash.dmp"));

    // Both queued answers are used up by now, and a dialog without an answer counts as cancelled.
    r = rig.session.OnRead();  // the file dialog cancelled
    EXPECT_EQ(r.failure, IspFailureClass::Cancelled);
    EXPECT_EQ(r.bytes, 0u);
}

// The session tells its observer of each report as it built it: the command
// and address come from the session, not from the bytes read back.
TEST(ReportObserver, HearsEveryReportOfAnUpdateWithItsCommandAndAddress) {
    // Copies the few values it needs during the callback and holds on to no reference to the
    // exchange, so the list can be examined after the update is over.
    struct Recorder final : ReportObserver {
        void on_report(const ReportExchange& e) override {
            seen.push_back({e.fetched, e.command, e.address, e.report.size(), e.ok});
        }
        struct Seen {
            bool fetched;
            std::uint8_t command;
            std::uint32_t address;
            std::size_t length;
            bool ok;
            // Lets a whole entry be compared in one check below.
            bool operator==(const Seen&) const = default;
        };
        std::vector<Seen> seen;
    } recorder;
    TempDir dir;
    SessionRig rig(quell::QUELLINE, {"send-fails:3"});
    // The session is given a bare pointer. The recorder is declared before the rig and so is
    // destroyed after it, which keeps the pointer valid for the session's whole life.
    rig.session.set_report_observer(&recorder);
    rig.session.set_file_path(dir.write("fw.bin", counting_bytes(1000)));
    ASSERT_TRUE(rig.session.OnAutoUpdate().ok());
    const auto& seen = recorder.seen;
    // Erase, 128 writes (the second one's first send refused, then sent
    // again), 128 read requests and their answers, the first word, the exit.
    ASSERT_EQ(seen.size(), 1u + 129u + 2u * 128u + 1u + 1u);
    using S = Recorder::Seen;
    // Entry 0 is send 1, so the fault on send 3 shows at index 2, as a write to 0x0100 with ok
    // false, and its retry follows at index 3 with the same address.
    EXPECT_EQ(seen[0], (S{false, ISP_CMD_MASS_ERASE, 0, 268, true}));
    EXPECT_EQ(seen[1], (S{false, ISP_CMD_WRITE, 0x0000, 268, true}));
    EXPECT_EQ(seen[2], (S{false, ISP_CMD_WRITE, 0x0100, 268, false}));
    EXPECT_EQ(seen[3], (S{false, ISP_CMD_WRITE, 0x0100, 268, true}));
    // One erase and 129 writes fill indexes 0 to 129, so reading starts at 130. From there a block
    // takes two entries, the request sent and the answer fetched.
    EXPECT_EQ(seen[130], (S{false, ISP_CMD_READ, 0x0000, 268, true}));
    EXPECT_EQ(seen[131], (S{true, ISP_CMD_READ, 0x0000, 268, true}));
    // The first word goes out after all the reads, as a second write to address 0, and just before
    // the exit.
    EXPECT_EQ(seen[seen.size() - 2], (S{false, ISP_CMD_WRITE, 0, 268, true}));
    EXPECT_EQ(seen.back(), (S{false, ISP_CMD_EXIT, 0, 268, true}));
}

}  // namespace
}  // namespace quell::hid::test
