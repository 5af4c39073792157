// The dialog's behaviour without a toolkit: its controls' states at start,
// the bracket and the reveal, the chord and the keys that end it, the data
// exchange and OnInitDialog, the boxes' captions, the operations against the
// simulated boot loader, and what it refuses while one runs. A view that
// records what it is told stands in for the window; the runner runs the
// operation on the test's own thread, or holds it to show the dialog as it
// is between a click and the operation's end.

#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/action_runner.h"
#include "common/clock.h"
#include "common/part.h"
#include "common/testing/temp_dir.h"
#include "hidprog/model/isp_dlg_model.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"

namespace {

// A row is listed by its name, not by its bytes: those hold addresses,
// which change with every build.
template <typename Row>
requires requires(const Row& row) { row.name; }
// GoogleTest finds this by argument-dependent lookup, which works because the row types live in
// the same unnamed namespace. The constraint keeps it away from rows without a name member:
// StartRow and IconRow are still printed by GoogleTest's own means.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

using quell::hid::FileDialogRequest;
using quell::hid::MessageIcon;
using quell::hid::MessageOwner;
using namespace quell::hid::model;

const std::string kAppName = "hidprog-quellard";

std::string name_of(Control c) { return std::string(template_control(c).name); }

// Runs an action at once on the calling thread, or holds it until run_held()
// (the dialog between a click and the operation's end). Its posts and calls
// run at once: the test's thread is the window's.
class InlineRunner final : public OperationRunner {
public:
    // Set before the click that is to be held. The accepted action then stays in held_, with
    // running() already true, until run_held(), wait() or serve_until_ended() runs it.
    bool hold = false;
    int started = 0;

    // running_ is set before the action runs, so a start tried from inside the action, for example
    // from a box's hook, is turned down and not counted. Without hold the whole operation, its
    // callbacks included, is over when this returns true.
    bool start(std::function<void()> action) override {
        if (running_) return false;
        running_ = true;
        ++started;
        held_ = std::move(action);
        if (!hold) run_held();
        return true;
    }
    bool running() const override { return running_; }
    // Dropped once wait() has begun: what a finishing operation posts then must not reach a window
    // that is going away.
    void post(std::function<void()> f) override {
        if (!dropping_) f();
    }
    // Runs even while posts are dropped, because the operation waits for the call to be done and
    // may need what it brings back.
    void call(const std::function<void()>& f) override { f(); }
    // False while idle tells the caller that nothing was deferred. While an action runs only a
    // flag is set, so two requests still give one callback at the end; which end was asked for
    // last is not kept here.
    bool defer_close() override {
        if (!running_) return false;
        close_pending_ = true;
        return true;
    }
    void wait() override {
        // What the window's thread does while it waits: the action runs to
        // its end, its posts are dropped and no callback follows.
        if (!running_) return;
        // Nothing sets this back, so posts stay dropped for the rest of the runner's life. That
        // suits a teardown, after which no further operation is started on it.
        dropping_ = true;
        std::function<void()> action = std::move(held_);
        if (action) action();
        running_ = false;
    }
    // There is no second thread to serve, so waiting for a held action's end means running it
    // here. Unlike wait(), this goes through run_held(), so posts arrive and both end callbacks
    // follow.
    void serve_until_ended() override {
        if (running_) run_held();
    }
    void set_on_finished(std::function<void()> f) override { on_finished_ = std::move(f); }
    void set_on_close_deferred(std::function<void()> f) override {
        on_close_deferred_ = std::move(f);
    }

    // Keeps the order the interface promises: the action, then the finish callback, then the
    // deferred close if one was asked for. running_ goes false before the callbacks, so whoever
    // they call sees an idle runner. With nothing held the action is skipped and the callbacks
    // still run.
    void run_held() {
        std::function<void()> action = std::move(held_);
        if (action) action();
        running_ = false;
        if (on_finished_) on_finished_();
        if (close_pending_) {
            // Cleared before the callback, so one deferral is delivered once and does not carry
            // over to the next operation.
            close_pending_ = false;
            if (on_close_deferred_) on_close_deferred_();
        }
    }

private:
    bool running_ = false;
    bool close_pending_ = false;
    bool dropping_ = false;
    std::function<void()> held_;
    std::function<void()> on_finished_;
    std::function<void()> on_close_deferred_;
};

// What the view saw at the moment a box came up. The two flags have to be sampled then: by the
// time a test looks, the operation has ended and the buttons are enabled again.
struct SeenBox {
    std::string text;
    MessageIcon icon = MessageIcon::None;
    std::string caption;
    bool running = false;
    bool any_operation_button_enabled = false;
};

// Holds copies of the request's texts, so they can be compared after the call that brought the
// request has returned.
struct SeenFileRequest {
    std::string filter;
    std::string default_extension;
    bool save = false;
};

// The window as the model drives it: its controls' states and texts, and a
// line for every call in order.
class RecordingView final : public DialogControls,
                            public DialogProgress,
                            public DialogBoxes,
                            public DialogFrame {
public:
    // States and texts start from the same template the model uses, so both sides agree before the
    // first call. The CRC text, for example, is "0000H" until OnInitDialog() blanks it.
    RecordingView() : states(start_states()) {
        for (const TemplateControl& c : kTemplate102) texts[c.control] = std::string(c.text);
    }

    // One object stands behind all four interfaces, so a single log keeps the order of calls
    // across them. Tests that check a box against a button or an end against a finish depend on
    // that.
    DialogViews views() { return {*this, *this, *this, *this}; }

    void set_enabled(Control c, bool enabled) override {
        note_thread();
        states[static_cast<std::size_t>(c)].enabled = enabled;
        log.push_back((enabled ? "enable " : "disable ") + name_of(c));
    }
    void set_visible(Control c, bool visible) override {
        note_thread();
        states[static_cast<std::size_t>(c)].visible = visible;
        log.push_back((visible ? "show " : "hide ") + name_of(c));
    }
    std::string control_text(Control c) override {
        note_thread();
        log.push_back("get " + name_of(c));
        return texts[c];
    }
    // Logs the text between quotes, so that an empty text shows as '' and leading blanks, as in '
    // 840h', can be seen and compared.
    void set_control_text(Control c, std::string_view text) override {
        note_thread();
        texts[c] = std::string(text);
        log.push_back("set " + name_of(c) + " '" + std::string(text) + "'");
    }
    void add_chip_item(std::string_view item) override {
        note_thread();
        chip_items.emplace_back(item);
        log.push_back("item " + std::string(item));
    }
    void set_icons() override {
        note_thread();
        log.emplace_back("icons");
    }

    void progress_range(int low, int high) override {
        note_thread();
        range = {low, high};
        log.push_back("range " + std::to_string(low) + " " + std::to_string(high));
    }
    void progress_position(int position) override {
        note_thread();
        positions.push_back(position);
        log.push_back("position " + std::to_string(position));
    }
    void progress_step(int step) override {
        note_thread();
        log.push_back("step " + std::to_string(step));
    }

    // The box is recorded before the hook runs, and returning from here is what dismisses it.
    // model must be set by then, since its running() is read for the record.
    void message_box(std::string_view text, MessageIcon icon, std::string_view caption) override {
        note_thread();
        SeenBox seen{std::string(text), icon, std::string(caption), model->running(), false};
        // Reads the view's own states, not the model's: if all the operation buttons are disabled
        // here, the view really was told so before the box came up.
        for (Control c : kOperationButtons) {
            seen.any_operation_button_enabled |= states[static_cast<std::size_t>(c)].enabled;
        }
        boxes.push_back(seen);
        log.push_back("box " + std::string(text));
        if (while_box_open) while_box_open();
    }
    // Each request takes one answer from the front of the queue. An empty queue counts as a
    // cancel, just like a queued nullopt. The hook runs before the answer is taken, so a stop can
    // land while the file dialog is still up.
    std::optional<std::string> choose_file(const FileDialogRequest& request) override {
        note_thread();
        file_requests.push_back(
            {std::string(request.filter), std::string(request.default_extension), request.save});
        log.emplace_back("file dialog");
        if (while_file_dialog_open) while_file_dialog_open();
        if (file_answers.empty()) return std::nullopt;
        std::optional<std::string> answer = file_answers.front();
        file_answers.pop_front();
        return answer;
    }

    // Only counts. The box or file dialog in progress returns by itself once its hook is done, so
    // no test can hang on a modal that was left open.
    void close_modal() override {
        note_thread();
        ++modals_closed;
        log.emplace_back("close modal");
        if (on_close_modal) on_close_modal();
    }

    void end_dialog(DialogEnd how) override {
        note_thread();
        ends.push_back(how);
        log.emplace_back(how == DialogEnd::Ok ? "end ok" : "end cancel");
    }
    void operation_finished() override {
        note_thread();
        ++finished;
        log.emplace_back("finished");
    }

    // rfind() with position 0 can match only at the very start of the line, which makes it a
    // prefix check. "enable id1005" is therefore not found inside "disable id1005".
    std::vector<std::string> lines_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : log) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> box_texts() const {
        std::vector<std::string> out;
        for (const SeenBox& b : boxes) out.push_back(b.text);
        return out;
    }
    ControlState state(Control c) const { return states[static_cast<std::size_t>(c)]; }

    // Every call on the window's thread, the one that made the view.
    void note_thread() {
        if (std::this_thread::get_id() != window_thread) ++calls_off_thread;
    }
    std::thread::id window_thread = std::this_thread::get_id();
    int calls_off_thread = 0;

    // Null until a test sets it by hand, because the model is built from the views and so must
    // come after them. It has to be set before any box can appear.
    const IspDlgModel* model = nullptr;
    std::array<ControlState, kControlCount> states;
    std::map<Control, std::string> texts;
    std::vector<std::string> chip_items;
    std::vector<std::string> log;
    std::vector<SeenBox> boxes;
    std::vector<SeenFileRequest> file_requests;
    // Answers are used in the order they were queued, one for each file dialog. One that no
    // operation asks for simply stays in the queue.
    std::deque<std::optional<std::string>> file_answers;
    std::vector<int> positions;
    std::pair<int, int> range{0, 100};
    std::vector<DialogEnd> ends;
    int finished = 0;
    int modals_closed = 0;
    // These hooks stand for the message loop a modal box runs: whatever the user or the system
    // does while the box is up is done by the test in here, with the operation still waiting on
    // the box.
    std::function<void()> while_box_open;
    std::function<void()> while_file_dialog_open;
    std::function<void()> on_close_modal;
};

// The machine's transport with a hand on each report sent: on_send(n) runs
// before the n-th goes out, as a signal may land just then.
class SendWatch final : public quell::hid::ForwardingTransport {
public:
    using ForwardingTransport::ForwardingTransport;
    // Counts the report and calls the hook before sending. The model's own stoppable layer lies
    // outside this one and has already let the report through, so a stop asked for in the hook
    // does not hold back this report, only the ones after it.
    bool set_feature(quell::hid::HidHandle handle, const std::uint8_t* report,
                     std::size_t length) override {
        ++sends;
        if (on_send) on_send(sends);
        return inner().set_feature(handle, report, length);
    }
    int sends = 0;
    std::function<void(int)> on_send;
};

quell::hidsim::SimConfig sim_config(const quell::Part& part,
                                    const std::vector<std::string>& faults) {
    quell::hidsim::SimConfig config;
    config.flash_size = static_cast<std::uint32_t>(part.flash_size);
    for (const std::string& f : faults) {
        std::string error;
        // A fault text the simulator does not take is reported with ADD_FAILURE, which lets the
        // function go on. The fatal assertions return without a value and so cannot be used in a
        // function that returns a configuration.
        if (!quell::hidsim::apply_fault_text(f, config, error)) {
            ADD_FAILURE() << f << ": " << error;
        }
    }
    return config;
}

// The dialog as it is up: the model on the simulated machine, a virtual
// clock, the recording view, after OnInitDialog.
struct Bench {
    // Brings the dialog up in the order its parts need: machine, watch and view first, then the
    // model, then the view's pointer back to it, and only then OnInitDialog().
    explicit Bench(const quell::Part& p = quell::QUELLARD,
                   const std::vector<std::string>& faults = {})
        : part(p), transport(sim_config(p, faults), clock), watched(transport) {
        model = std::make_unique<IspDlgModel>(part, kAppName, watched, walk, clock, view.views(),
                                              runner);
        view.model = model.get();
        model->OnInitDialog();
        // Drops the lines of OnInitDialog(), so a test's log begins with what the test itself
        // does.
        view.log.clear();
    }

    // Open File answered with `bytes` as image.bin.
    std::string open_image(const std::string& bytes) {
        // The answer is queued before the click, because the runner asks for it inside
        // OnOpenFile(). The operation leaves one file request and one finish behind, which the
        // tests that count those allow for, and its lines stay in the log.
        std::string path = dir.write("image.bin", bytes);
        view.file_answers.emplace_back(path);
        model->OnOpenFile();
        return path;
    }

    // Every control's state agrees between the model and the view.
    void expect_view_follows_model() const {
        // The model keeps its own table of states and tells the view of changes. Comparing the two
        // for each control of the template catches a change that reached only one of them.
        for (const TemplateControl& c : kTemplate102) {
            EXPECT_EQ(model->state(c.control), view.state(c.control)) << c.name;
        }
    }

    // The members' order matters. The clock must exist before the transport that uses it, and the
    // transport before the watch around it. The model comes last and so is destroyed first, while
    // the runner, view and transport it needs in its destructor are still there.
    quell::Part part;
    quell::VirtualClock clock;
    quell::hidsim::SimulatedHidTransport transport;
    SendWatch watched;
    quell::hidsim::SimulatedChipWalk walk;
    quell::testing::TempDir dir;
    RecordingView view;
    InlineRunner runner;
    std::unique_ptr<IspDlgModel> model;
};

// Builds the log lines expected when one verb is applied to the controls in the given order, for
// example "disable id1005" as the first line for kNine.
std::vector<std::string> routine_lines(const char* verb, const std::vector<Control>& controls) {
    std::vector<std::string> lines;
    lines.reserve(controls.size());
    for (Control c : controls) lines.push_back(std::string(verb) + " " + name_of(c));
    return lines;
}

// The nine, written out in the order the dialog's description lists them.
const std::vector<Control> kNine{Control::Reconnect, Control::AutoUpdate,  Control::OpenFile,
                                 Control::MassErase, Control::Write,       Control::Verify,
                                 Control::Read,      Control::ReadProtect, Control::ExitIsp};
// In the order the reveal goes through them. These are the nine without Auto Update and Open File,
// which are visible from the start, and without Read Protect, which the reveal leaves hidden: 9 -
// 3 = 6.
const std::vector<Control> kSix{Control::MassErase, Control::Reconnect, Control::Write,
                                Control::Verify,    Control::Read,      Control::ExitIsp};

// --- At start -------------------------------------------------------------------

struct StartRow {
    Control control;
    bool visible;
    bool enabled;
};

class StartStateTest : public ::testing::TestWithParam<StartRow> {};

// Visible and enabled are separate here. The six engineering buttons start hidden but enabled,
// while Read Protect, the combo box and its label start hidden and disabled. A row that mixed the
// two up would still look right on the screen.
TEST_P(StartStateTest, EachControlHasTheStateTheDescriptionGives) {
    Bench bench;
    const StartRow& row = GetParam();
    // The extra parentheses keep the preprocessor from splitting the braced value at its comma
    // into two macro arguments.
    EXPECT_EQ(bench.model->state(row.control), (ControlState{row.visible, row.enabled}))
        << name_of(row.control);
    bench.expect_view_follows_model();
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, StartStateTest,
    ::testing::Values(
        StartRow{Control::Chip, false, false}, StartRow{Control::OpenFile, true, true},
        StartRow{Control::AutoUpdate, true, true}, StartRow{Control::Reconnect, false, true},
        StartRow{Control::MassErase, false, true}, StartRow{Control::Write, false, true},
        StartRow{Control::Verify, false, true}, StartRow{Control::Read, false, true},
        StartRow{Control::ReadProtect, false, false}, StartRow{Control::ExitIsp, false, true},
        StartRow{Control::Picture, true, true}, StartRow{Control::Notice, true, true},
        StartRow{Control::CrcLabel, true, true}, StartRow{Control::Crc, true, true},
        StartRow{Control::SelectIcLabel, false, false}, StartRow{Control::FileLabel, true, true},
        StartRow{Control::FilePath, true, true}, StartRow{Control::Progress, true, true}),
    [](const auto& row_info) { return name_of(row_info.param.control); });

TEST(DialogStart, ShowsOnlyTheTwoLargeButtonsBesideTheFieldsPictureAndNotice) {
    Bench bench;
    std::vector<std::string> visible;
    for (const TemplateControl& c : kTemplate102) {
        if (bench.model->state(c.control).visible) visible.emplace_back(c.name);
    }
    // Sorted, so that the comparison does not depend on the order of the controls in the template.
    // Of the eighteen controls nine are expected to be visible.
    std::sort(visible.begin(), visible.end());
    EXPECT_EQ(visible,
              (std::vector<std::string>{"crcLabel", "fileLabel", "id1006", "id1008", "id1010",
                                        "id1011", "id1012", "id1017", "notice"}));
    EXPECT_FALSE(bench.model->revealed());
}

// Built by hand, because Bench clears the log after OnInitDialog() and that log is what counts
// here.
TEST(DialogStart, InitDialogAddsTheItemShowsBlankFieldsAndTakesPelorianIntoTheChipMember) {
    quell::VirtualClock clock;
    quell::hidsim::SimulatedHidTransport transport(sim_config(quell::QUELLINE, {}), clock);
    quell::hidsim::SimulatedChipWalk walk;
    RecordingView view;
    InlineRunner runner;
    IspDlgModel model(quell::QUELLINE, kAppName, transport, walk, clock, view.views(), runner);
    view.model = &model;
    EXPECT_EQ(view.texts[Control::Crc], "0000H");  // the template's text, before
    EXPECT_TRUE(model.OnInitDialog());
    // The order decides the result. The first exchange writes the empty members out and so blanks
    // the template's "0000H"; then the combo box gets its text, and taking the fields moves
    // PELORIAN into m_strChip. Were the fields taken before the blanking, m_strCrc would become
    // "0000H" instead of staying empty.
    EXPECT_EQ(view.log, (std::vector<std::string>{
                            "item PELORIAN",
                            // The toolkit's own exchange: the members are still empty.
                            "set id1010 ''",
                            "set id1009 ''",
                            "set id1008 ''",
                            "icons",
                            "set id1009 'PELORIAN'",
                            "get id1010",
                            "get id1009",
                            "get id1008",
                            "set id1010 ''",
                            "set id1009 'PELORIAN'",
                            "set id1008 ''",
                        }));
    EXPECT_EQ(model.m_strFilePath, "");
    EXPECT_EQ(model.m_strChip, "PELORIAN");
    EXPECT_EQ(model.m_strCrc, "");
    EXPECT_EQ(view.texts[Control::Crc], "");
    EXPECT_EQ(view.chip_items, std::vector<std::string>{"PELORIAN"});
    // The session starts from the members as they are now.
    EXPECT_EQ(model.session().m_fields().m_strChip, "PELORIAN");
}

// --- The data exchange ------------------------------------------------------------

TEST(DataExchange, ShowWritesTheThreeMembersIntoTheirControlsInOrder) {
    // The backslash and blank in the path and the leading blank in the CRC text must arrive
    // unchanged, since the exchange neither trims nor converts.
    Bench bench;
    bench.model->m_strFilePath = "C:\\firmware image.bin";
    bench.model->m_strChip = "OTHER";
    bench.model->m_strCrc = " 840h";
    bench.model->UpdateData(false);
    EXPECT_EQ(bench.view.log,
              (std::vector<std::string>{"set id1010 'C:\\firmware image.bin'", "set id1009 'OTHER'",
                                        "set id1008 ' 840h'"}));
}

TEST(DataExchange, TakeReadsTheThreeControlsIntoTheirMembersInOrder) {
    Bench bench;
    // Writes straight into the view's texts, as typing would, and not through set_control_text().
    // The log therefore holds nothing but the three reads.
    bench.view.texts[Control::FilePath] = "/media/usb/a.bin";
    bench.view.texts[Control::Chip] = "TYPED";
    bench.view.texts[Control::Crc] = "   0h";
    EXPECT_TRUE(bench.model->UpdateData(true));
    EXPECT_EQ(bench.view.log, (std::vector<std::string>{"get id1010", "get id1009", "get id1008"}));
    EXPECT_EQ(bench.model->m_strFilePath, "/media/usb/a.bin");
    EXPECT_EQ(bench.model->m_strChip, "TYPED");
    EXPECT_EQ(bench.model->m_strCrc, "   0h");
}

// --- The bracket and the reveal -------------------------------------------------------

struct BracketRow {
    const char* name;
    bool revealed;
};

class BracketTest : public ::testing::TestWithParam<BracketRow> {};

// Runs with and without the reveal, because the bracket changes only the enabled state: hidden
// buttons must stay hidden and revealed ones must stay visible.
TEST_P(BracketTest, DisablesAndEnablesTheNineInOrderLeavingVisibilityAlone) {
    Bench bench;
    if (GetParam().revealed) bench.model->RevealEngineeringButtons();
    // The visibility before the bracket, indexed by the control's number, for the comparison once
    // both halves have run.
    std::array<bool, kControlCount> visible{};
    for (const TemplateControl& c : kTemplate102) {
        visible[static_cast<std::size_t>(c.control)] = bench.model->state(c.control).visible;
    }
    bench.view.log.clear();

    bench.model->DisableOperationButtons();
    EXPECT_EQ(bench.view.log, routine_lines("disable", kNine));
    for (Control c : kNine) EXPECT_FALSE(bench.model->state(c).enabled) << name_of(c);

    bench.view.log.clear();
    // This half does not put back what was there before; it enables all nine. Read Protect shows
    // the difference: it went in disabled, as it was at start, and comes out enabled.
    bench.model->EnableOperationButtons();
    EXPECT_EQ(bench.view.log, routine_lines("enable", kNine));
    for (Control c : kNine) EXPECT_TRUE(bench.model->state(c).enabled) << name_of(c);

    for (const TemplateControl& c : kTemplate102) {
        EXPECT_EQ(bench.model->state(c.control).visible,
                  visible[static_cast<std::size_t>(c.control)])
            << c.name;
    }
    // Read Protect is enabled from now on, and still hidden.
    EXPECT_EQ(bench.model->state(Control::ReadProtect), (ControlState{false, true}));
    // Neither the combo box nor "Select IC: " is an operation button.
    EXPECT_EQ(bench.model->state(Control::Chip), (ControlState{false, false}));
    EXPECT_EQ(bench.model->state(Control::SelectIcLabel), (ControlState{false, false}));
    bench.expect_view_follows_model();
}

INSTANTIATE_TEST_SUITE_P(Dialog, BracketTest,
                         ::testing::Values(BracketRow{"PlainLayout", false},
                                           BracketRow{"EngineeringLayout", true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// Each button is enabled and then shown before the next one is touched, which makes twelve lines
// in all. The six are enabled already at this point, so the "enable" lines also show that the view
// is told even when the state does not change.
TEST(Reveal, EnablesAndShowsTheSixInOrderAndOnlyThem) {
    Bench bench;
    bench.model->RevealEngineeringButtons();
    std::vector<std::string> expected;
    for (Control c : kSix) {
        expected.push_back("enable " + name_of(c));
        expected.push_back("show " + name_of(c));
    }
    EXPECT_EQ(bench.view.log, expected);
    for (Control c : kSix) EXPECT_EQ(bench.model->state(c), (ControlState{true, true}));
    EXPECT_EQ(bench.model->state(Control::ReadProtect), (ControlState{false, false}));
    EXPECT_EQ(bench.model->state(Control::Chip), (ControlState{false, false}));
    EXPECT_EQ(bench.model->state(Control::SelectIcLabel), (ControlState{false, false}));
    EXPECT_TRUE(bench.model->revealed());
    bench.expect_view_follows_model();
}

TEST(Reveal, AgainChangesNothingAndABracketAfterItHidesNothing) {
    Bench bench;
    bench.model->RevealEngineeringButtons();
    // A copy of the states, not of the log: the second reveal may make the same calls again, as
    // long as they end in the same states.
    const std::array<ControlState, kControlCount> once = bench.view.states;
    bench.model->RevealEngineeringButtons();
    EXPECT_EQ(bench.view.states, once);
    bench.model->DisableOperationButtons();
    bench.model->EnableOperationButtons();
    for (Control c : kSix) EXPECT_EQ(bench.model->state(c), (ControlState{true, true}));
    // The reveal after a bracket still leaves the enabled Read Protect hidden.
    bench.model->RevealEngineeringButtons();
    EXPECT_EQ(bench.model->state(Control::ReadProtect), (ControlState{false, true}));
}

// --- Minimised --------------------------------------------------------------------------

struct IconRow {
    int client_width, client_height, icon_width, icon_height;
    IconOrigin origin;
};

class MinimisedIconTest : public ::testing::TestWithParam<IconRow> {};

// Integer division in C++ truncates towards zero, which matters when the icon is larger than the
// client area. For an empty area and a 32 pixel icon, (0 - 32 + 1) / 2 = -31 / 2 = -15, where
// rounding down would give -16. For 375 by 233 and 48 pixels it is 328 / 2 = 164 and 186 / 2 = 93.
TEST_P(MinimisedIconTest, IsCentredWithTheDivisionsTruncating) {
    const IconRow& r = GetParam();
    EXPECT_EQ(minimised_icon_origin(r.client_width, r.client_height, r.icon_width, r.icon_height),
              r.origin);
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, MinimisedIconTest,
    ::testing::Values(IconRow{160, 24, 32, 32, {64, -3}},  // (129 / 2, -7 / 2): towards zero
                      IconRow{161, 33, 32, 32, {65, 1}},   // the + 1 rounds an odd gap up
                      IconRow{32, 32, 32, 32, {0, 0}}, IconRow{0, 0, 32, 32, {-15, -15}},
                      IconRow{375, 233, 48, 48, {164, 93}}));

// --- Keys -----------------------------------------------------------------------------

struct ChordRow {
    const char* name;
    DialogKey key;
    KeyModifiers modifiers;
    bool button_focused;
    bool reveals;
};

class ChordTest : public ::testing::TestWithParam<ChordRow> {};

// Shift is the one modifier that counts: Ctrl held as well does not stop the chord, while Ctrl or
// Alt in its place does not make it.
TEST_P(ChordTest, RevealsOnlyForF6WithShiftDown) {
    const ChordRow& row = GetParam();
    // The handler itself, and a key that reaches the dialog whichever
    // control has the focus.
    {
        // Each way in gets its own bench. A reveal is never taken back, so on a shared one the
        // first call could hide that the second did nothing.
        Bench bench;
        bench.model->OnKeyDown(row.key, row.modifiers);
        EXPECT_EQ(bench.model->revealed(), row.reveals);
        EXPECT_EQ(bench.model->state(Control::MassErase).visible, row.reveals);
    }
    {
        Bench bench;
        bench.model->key_down(row.key, row.modifiers, row.button_focused);
        EXPECT_EQ(bench.model->revealed(), row.reveals);
        // The last of the six, where the block above looks at the first. Together with revealed(),
        // this catches a reveal that stops halfway.
        EXPECT_EQ(bench.model->state(Control::ExitIsp).visible, row.reveals);
        // Holds for each row because none uses a key that ends the dialog: the one with Enter has
        // a button focused, which presses the button instead.
        EXPECT_TRUE(bench.view.ends.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, ChordTest,
    ::testing::Values(
        ChordRow{"ShiftF6", DialogKey::F6, {true, false, false}, false, true},
        ChordRow{"ShiftF6OnAFocusedButton", DialogKey::F6, {true, false, false}, true, true},
        ChordRow{"ShiftCtrlF6StillHasShiftDown", DialogKey::F6, {true, true, false}, true, true},
        ChordRow{"F6Alone", DialogKey::F6, {}, false, false},
        ChordRow{"F6AloneOnAFocusedButton", DialogKey::F6, {}, true, false},
        ChordRow{"CtrlF6", DialogKey::F6, {false, true, false}, false, false},
        ChordRow{"AltF6", DialogKey::F6, {false, false, true}, false, false},
        ChordRow{"ShiftWithAnotherKey", DialogKey::Other, {true, false, false}, true, false},
        ChordRow{"ShiftEnterOnAButton", DialogKey::Enter, {true, false, false}, true, false}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct KeyRow {
    const char* name;
    bool running;
    DialogKey key;
    KeyModifiers modifiers;
    bool button_focused;
    KeyOutcome outcome;
    // What the dialog is asked to end with: at once while idle, at the
    // operation's end while one runs.
    std::optional<DialogEnd> end;
};

class KeyTest : public ::testing::TestWithParam<KeyRow> {};

// An idle dialog acts on the key at once. For a busy one the erase is held, the key is pressed,
// and only then does the operation run, so an end asked for has to wait for it.
TEST_P(KeyTest, EndsPressesOrRefusesAsTheDialogDoes) {
    const KeyRow& row = GetParam();
    Bench bench;
    bench.view.file_answers.emplace_back(std::nullopt);
    if (row.running) {
        // With hold set, OnMassErase() returns with the operation started but its work still to be
        // done, which is the state between a click and the end.
        bench.runner.hold = true;
        bench.model->OnMassErase();
        ASSERT_TRUE(bench.model->running());
        EXPECT_TRUE(bench.model->refuses_input());
    } else {
        EXPECT_FALSE(bench.model->refuses_input());
    }
    EXPECT_EQ(bench.model->key_down(row.key, row.modifiers, row.button_focused), row.outcome);
    if (row.running) {
        // Nothing ends and nothing is revealed while it runs.
        EXPECT_TRUE(bench.view.ends.empty());
        EXPECT_FALSE(bench.model->revealed());
        // Now the erase runs and shows its box, and any end that was kept is delivered after the
        // finish.
        bench.runner.run_held();
    }
    if (row.end) {
        // Compares the whole list, so a second end for the same key would fail as well.
        ASSERT_EQ(bench.view.ends, std::vector<DialogEnd>{*row.end});
    } else {
        EXPECT_TRUE(bench.view.ends.empty());
    }
    if (row.running && row.end) {
        // The operation showed its box and ended before the dialog did.
        const auto& log = bench.view.log;
        const auto box = std::find(log.begin(), log.end(), "box MassErase Function OK !");
        const auto finished = std::find(log.begin(), log.end(), "finished");
        const auto end = std::find_if(log.begin(), log.end(),
                                      [](const std::string& l) { return l.rfind("end ", 0) == 0; });
        // std::find returns the end of the log for a missing line, so a missing box or finish also
        // fails these strict comparisons. The end line is known to be there from the check of ends
        // above.
        EXPECT_TRUE(box < finished && finished < end);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, KeyTest,
    ::testing::Values(
        KeyRow{"IdleEscapeCancels",
               false,
               DialogKey::Escape,
               {},
               false,
               KeyOutcome::Handled,
               DialogEnd::Cancel},
        KeyRow{"IdleEscapeOnAButtonCancels",
               false,
               DialogKey::Escape,
               {},
               true,
               KeyOutcome::Handled,
               DialogEnd::Cancel},
        KeyRow{"IdleEnterWithNoButtonFocusedIsOk",
               false,
               DialogKey::Enter,
               {},
               false,
               KeyOutcome::Handled,
               DialogEnd::Ok},
        KeyRow{"IdleEnterOnAFocusedButtonPressesIt",
               false,
               DialogKey::Enter,
               {},
               true,
               KeyOutcome::PressFocusedButton,
               std::nullopt},
        KeyRow{"IdleCtrlEnterIsLeftToTheToolkit",
               false,
               DialogKey::Enter,
               {false, true, false},
               false,
               KeyOutcome::Default,
               std::nullopt},
        KeyRow{"IdleChordIsLeftToTheToolkitToo",
               false,
               DialogKey::F6,
               {true, false, false},
               true,
               KeyOutcome::Default,
               std::nullopt},
        KeyRow{
            "IdleOtherKey", false, DialogKey::Other, {}, true, KeyOutcome::Default, std::nullopt},
        KeyRow{"BusyChordIsRefused",
               true,
               DialogKey::F6,
               {true, false, false},
               true,
               KeyOutcome::Handled,
               std::nullopt},
        KeyRow{"BusyOtherKeyIsRefused",
               true,
               DialogKey::Other,
               {},
               false,
               KeyOutcome::Handled,
               std::nullopt},
        KeyRow{"BusyEnterOnAButtonPressesNothing",
               true,
               DialogKey::Enter,
               {},
               true,
               KeyOutcome::Handled,
               std::nullopt},
        KeyRow{"BusyEscapeCancelsAtTheEnd",
               true,
               DialogKey::Escape,
               {},
               true,
               KeyOutcome::Handled,
               DialogEnd::Cancel},
        KeyRow{"BusyEnterWithNoButtonFocusedIsOkAtTheEnd",
               true,
               DialogKey::Enter,
               {},
               false,
               KeyOutcome::Handled,
               DialogEnd::Ok}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(DialogEnd, CloseBoxEndsAtOnceWhileIdleAndAtTheEndWhileBusyWithTheLastRequest) {
    Bench bench;
    bench.runner.hold = true;
    bench.model->OnMassErase();
    bench.model->request_end(DialogEnd::Cancel);
    // Enter with no button focused asks for Ok while the close box's Cancel is still waiting. The
    // later request replaces the earlier one, and the dialog ends once, not twice.
    bench.model->key_down(DialogKey::Enter, {}, false);
    EXPECT_TRUE(bench.view.ends.empty());
    bench.runner.run_held();
    EXPECT_EQ(bench.view.ends, std::vector<DialogEnd>{DialogEnd::Ok});
    EXPECT_EQ(bench.view.finished, 1);

    Bench idle;
    idle.model->request_end(DialogEnd::Cancel);
    EXPECT_EQ(idle.view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
}

// --- Commands ---------------------------------------------------------------------------

TEST(Commands, OnlyTheNineButtonsHaveHandlers) {
    for (const TemplateControl& c : kTemplate102) {
        Bench bench;
        // Held, so that started can be checked before any operation shows a box or asks for a
        // file.
        bench.runner.hold = true;
        const bool is_operation = std::find(kNine.begin(), kNine.end(), c.control) != kNine.end();
        EXPECT_EQ(bench.model->OnCommand(c.id), is_operation) << c.name;
        EXPECT_EQ(bench.runner.started, is_operation ? 1 : 0) << c.name;
        // Ends the held operation before its bench goes. For a control without a handler there is
        // no action to run, and the runner goes straight to its callbacks.
        bench.runner.run_held();
    }
    Bench bench;
    EXPECT_FALSE(bench.model->OnCommand(9999));
    EXPECT_FALSE(bench.model->OnCommand(1));  // IDOK is the frame's
}

// The ids include that of the running Mass Erase itself, so a second click on the same button is
// covered too. The count shows that nothing started; the single box and the missing file requests
// after the end show that no click was kept for later either.
TEST(Commands, ClickWhileAnOperationRunsStartsNothing) {
    Bench bench;
    bench.model->RevealEngineeringButtons();
    bench.runner.hold = true;
    bench.model->OnMassErase();
    for (int id : {1011, 1012, 1005, 1000, 1001, 1003, 1002, 1015}) {
        bench.model->OnCommand(id);
    }
    EXPECT_EQ(bench.runner.started, 1);
    bench.runner.run_held();
    EXPECT_EQ(bench.view.box_texts(), std::vector<std::string>{"MassErase Function OK !"});
    EXPECT_TRUE(bench.view.file_requests.empty());
}

// --- Message boxes ----------------------------------------------------------------------

struct NameRow {
    const char* path;
    const char* name;
};

class ApplicationNameTest : public ::testing::TestWithParam<NameRow> {};

// Only the last dot of the last path component counts. "hidprog.v2.exe" becomes "hidprog.v2", the
// dot in the folder "tools.d" cuts nothing off "hidprog", and ".exe" alone leaves an empty name.
// Both separators are taken on either platform, even mixed in one path.
TEST_P(ApplicationNameTest, IsTheExecutableFileNameWithoutItsLastExtension) {
    EXPECT_EQ(application_name_for(GetParam().path), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, ApplicationNameTest,
    ::testing::Values(NameRow{"C:\\tools\\hidprog-quellard.exe", "hidprog-quellard"},
                      NameRow{"Z:\\work\\bin/hidprog-quelline.exe", "hidprog-quelline"},
                      NameRow{"/usr/bin/hidprog-quellard", "hidprog-quellard"},
                      NameRow{"C:/opt/hidprog.v2.exe", "hidprog.v2"},
                      NameRow{"C:\\tools.d\\hidprog", "hidprog"},
                      NameRow{"/opt/tools.d/hidprog", "hidprog"}, NameRow{"hidprog.exe", "hidprog"},
                      NameRow{"C:\\a\\.exe", ""}));

TEST(MessageBoxes, ApplicationBoxesCarryTheProgramNameAndTheDialogsOwnNone) {
    Bench bench;
    EXPECT_EQ(bench.model->caption_for(MessageOwner::Application), kAppName);
    EXPECT_EQ(bench.model->caption_for(MessageOwner::Dialog), "");
}

// One click and the single box it must lead to. Rows with an image run Open File first; the faults
// apply from the start, so an absent device is already absent while the file is opened.
struct OperationRow {
    const char* name;
    int id;
    std::vector<std::string> faults;
    std::string image;  // empty: no Open File first
    std::string message;
    MessageIcon icon;
    bool on_dialog;  // the time-out box: raised on the dialog, no caption
    bool bracketed;  // shown while the nine are disabled
};

class OperationTest : public ::testing::TestWithParam<OperationRow> {};

// Goes through OnCommand() as a click would. The runner works inline, so the operation, its box
// and its finish are all over when the call returns, and what the box saw is read from the record.
TEST_P(OperationTest, ShowsItsOneBoxWithItsIconAndCaption) {
    const OperationRow& row = GetParam();
    Bench bench(quell::QUELLARD, row.faults);
    if (!row.image.empty()) {
        bench.open_image(row.image);
        // The streamed text is evaluated only if the assertion fails, that is, only when there is
        // a first box to read.
        ASSERT_TRUE(bench.view.boxes.empty()) << bench.view.boxes.front().text;
    }
    bench.model->RevealEngineeringButtons();
    // Needed by Read alone, which would otherwise get a cancel. The other operations ask for no
    // file and leave it in the queue.
    bench.view.file_answers.emplace_back(bench.dir.path("dump.dmp"));
    ASSERT_TRUE(bench.model->OnCommand(row.id));

    // Exactly one box. In the mismatch row the sixth byte, 0xbc, comes back with all its bits
    // inverted as 0x43, so the message names index 5. In the verify row nothing was written, so
    // the chip still holds 0xff where the image has 0x12.
    ASSERT_EQ(bench.view.box_texts(), std::vector<std::string>{row.message});
    const SeenBox& box = bench.view.boxes.front();
    EXPECT_EQ(box.icon, row.icon);
    EXPECT_EQ(box.caption, row.on_dialog ? "" : kAppName);
    EXPECT_TRUE(box.running);
    // Tells the two early refusals apart from the rest: Write without a file and Exit ISP without
    // a device raise their box before the nine are disabled, so the buttons are still enabled
    // under it.
    EXPECT_EQ(box.any_operation_button_enabled, !row.bracketed);
    EXPECT_FALSE(bench.model->running());
    // Read Protect is enabled from the first bracket on, and still hidden.
    EXPECT_EQ(bench.model->state(Control::ReadProtect), (ControlState{false, row.bracketed}));
    for (Control c : kSix) EXPECT_EQ(bench.model->state(c), (ControlState{true, true}));
    // Holds on success and failure alike: whichever way the operation left, it must have closed
    // the device it opened.
    EXPECT_EQ(bench.transport.open_handle_count(), 0);
    // One finish for the operation, and one more where Open File ran before it.
    EXPECT_EQ(bench.view.finished, row.image.empty() ? 1 : 2);
    bench.expect_view_follows_model();
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, OperationTest,
    ::testing::Values(
        OperationRow{"ReconnectFound",
                     1005,
                     {},
                     "",
                     "ISP Device Found !",
                     MessageIcon::Information,
                     false,
                     true},
        OperationRow{"ReconnectTimeOut",
                     1005,
                     {"absent"},
                     "",
                     "Time Out !! Please check device and try again.",
                     MessageIcon::Error,
                     true,
                     true},
        OperationRow{"AutoUpdateTimeOut",
                     1012,
                     {"absent"},
                     "\x12",
                     "Time Out !! Please check device and try again.",
                     MessageIcon::Error,
                     true,
                     true},
        OperationRow{"AutoUpdateDone",
                     1012,
                     {},
                     "\x12\x34\x56\x78\x9a",
                     "ButtonAuto Function OK !",
                     MessageIcon::Information,
                     false,
                     true},
        OperationRow{"AutoUpdateMismatch",
                     1012,
                     {"corrupt-read:5"},
                     "\x12\x34\x56\x78\x9a\xbc",
                     "pBuffer[5]:bc \n GetFeature_Buffer[5]:43 \n",
                     MessageIcon::None,
                     false,
                     true},
        OperationRow{"MassErase",
                     1000,
                     {},
                     "",
                     "MassErase Function OK !",
                     MessageIcon::Information,
                     false,
                     true},
        OperationRow{"MassEraseAbsent",
                     1000,
                     {"absent"},
                     "",
                     "MassErase Function Fail !!!",
                     MessageIcon::None,
                     false,
                     true},
        OperationRow{"Write",
                     1001,
                     {},
                     "\x12\x34",
                     "Write Function OK !",
                     MessageIcon::Information,
                     false,
                     true},
        OperationRow{"WriteWithNoFileIsRefusedBeforeTheBracket",
                     1001,
                     {},
                     "",
                     "Open file error !!",
                     MessageIcon::None,
                     false,
                     false},
        OperationRow{"VerifyAgainstTheErasedChip",
                     1003,
                     {},
                     "\x12\x34",
                     "CheckSum Fail! pBuffer[0]:12 \n GetFeature_Buffer[0]:ff \n",
                     MessageIcon::None,
                     false,
                     true},
        OperationRow{
            "ReadIntoADump", 1002, {}, "", "Read Function OK !", MessageIcon::None, false, true},
        OperationRow{"ExitIsp",
                     1015,
                     {},
                     "",
                     "Exit ISP Function OK !!!",
                     MessageIcon::Information,
                     false,
                     true},
        OperationRow{"ExitIspAbsentIsRefusedBeforeTheBracket",
                     1015,
                     {"absent"},
                     "",
                     "Exit ISP Function Fail !!!",
                     MessageIcon::None,
                     false,
                     false}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// --- Operations through the dialog ------------------------------------------------------

std::string counting_sixteen_times() {
    // Gives 16 * 256 = 4096 bytes, with each byte value occurring sixteen times. The image's CRC
    // text is known, which the Open File test relies on.
    std::string bytes;
    for (int round = 0; round < 16; ++round) {
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

// Follows one path from the dialog's answer to the two places it must reach, the control and the
// member, and the same for the CRC. The CRC text is four characters wide before the h, so a value
// of three digits gets a leading blank.
TEST(OpenFile, AsksWithTheImageFilterAndShowsThePathAndTheCrc) {
    Bench bench;
    const std::string path = bench.open_image(counting_sixteen_times());
    ASSERT_EQ(bench.view.file_requests.size(), 1u);
    EXPECT_EQ(bench.view.file_requests[0].filter,
              "Binary Files (*.bin)|*.bin|Intel HEX (*.hex;*.ihex)|*.hex;*.ihex|"
              "Motorola S-record (*.srec;*.s19;*.s28;*.s37;*.mot)|*.srec;*.s19;*.s28;*.s37;*.mot|"
              "ELF (*.elf;*.axf)|*.elf;*.axf|All Files (*.*)|*.*");
    EXPECT_EQ(bench.view.file_requests[0].default_extension, "");
    EXPECT_FALSE(bench.view.file_requests[0].save);
    EXPECT_EQ(bench.view.texts[Control::FilePath], path);
    EXPECT_EQ(bench.view.texts[Control::Crc], " 840h");
    EXPECT_EQ(bench.model->m_strFilePath, path);
    EXPECT_EQ(bench.model->m_strCrc, " 840h");
    // Open File brackets nothing: no button changed.
    EXPECT_TRUE(bench.view.lines_starting("disable").empty());
    EXPECT_TRUE(bench.view.boxes.empty());
}

TEST(OpenFile, CancelledEmptiesThePathAndSaysItCannotOpenIt) {
    Bench bench;
    // An image is opened first so that path and CRC have something to lose. Without it the empty
    // fields at the end would prove nothing.
    bench.open_image("abc");
    bench.view.file_answers.emplace_back(std::nullopt);
    bench.model->OnOpenFile();
    EXPECT_EQ(bench.view.box_texts(), std::vector<std::string>{"Open file error !!"});
    EXPECT_EQ(bench.view.boxes[0].caption, kAppName);
    EXPECT_EQ(bench.view.boxes[0].icon, MessageIcon::None);
    // The box comes up outside a bracket, so the buttons are still enabled under it.
    EXPECT_TRUE(bench.view.boxes[0].any_operation_button_enabled);
    EXPECT_EQ(bench.view.texts[Control::FilePath], "");
    EXPECT_EQ(bench.view.texts[Control::Crc], "");
}

// The simulated chip has not been programmed, so the dump must be the part's whole flash, 32768
// bytes, all in the erased state 0xFF. The queued path is both the dialog's answer and the file
// read back here.
TEST(Read, AsksForTheDumpWithItsFilterAndExtensionInSaveMode) {
    Bench bench(quell::QUELLINE);
    bench.model->RevealEngineeringButtons();
    const std::string dump = bench.dir.path("flash.dmp");
    bench.view.file_answers.emplace_back(dump);
    bench.model->OnRead();
    ASSERT_EQ(bench.view.file_requests.size(), 1u);
    EXPECT_EQ(bench.view.file_requests[0].filter, "Dump Files (*.dmp)|*.dmp|All Files (*.*)|*.*||");
    EXPECT_EQ(bench.view.file_requests[0].default_extension, "*.dmp");
    EXPECT_TRUE(bench.view.file_requests[0].save);
    EXPECT_EQ(quell::testing::read_file(dump), std::string(32768, '\xFF'));
    EXPECT_EQ(bench.view.range, (std::pair<int, int>{0, 512}));
}

TEST(MassErase, BlanksTheCrcEvenWhenTheEraseFails) {
    Bench bench(quell::QUELLARD, {"absent"});
    bench.open_image("abc");
    // Makes sure there is a CRC to blank; if it were empty already, the checks after the erase
    // would pass for nothing.
    ASSERT_FALSE(bench.view.texts[Control::Crc].empty());
    bench.model->OnMassErase();
    EXPECT_EQ(bench.view.box_texts(), std::vector<std::string>{"MassErase Function Fail !!!"});
    EXPECT_EQ(bench.view.texts[Control::Crc], "");
    EXPECT_EQ(bench.model->m_strCrc, "");
}

// The bar's marks for one part. Both rows have two equal stretches after position 10: 138 - 10 =
// 128 and 266 - 138 = 128 for the first, 74 - 10 = 64 and 138 - 74 = 64 for the second.
struct UpdateRow {
    const char* name;
    const quell::Part* part;
    std::size_t size;
    int write_end;
    int maximum;
};

class AutoUpdateTest : public ::testing::TestWithParam<UpdateRow> {};

// Checks one update from three sides: where the bar went, in what order the view was told, and
// what the simulated chip holds afterwards.
TEST_P(AutoUpdateTest, ProgramsTheChipMovingTheBarInsideTheBracket) {
    const UpdateRow& row = GetParam();
    Bench bench(*row.part);
    std::string image(row.size, '\0');
    // Neighbouring bytes differ by 7, and as 7 is odd the pattern goes through all 256 values
    // before it repeats: 1, 8, 15 and so on. Data shifted by less than 256 bytes would therefore
    // show in the comparison with the flash.
    for (std::size_t i = 0; i < row.size; ++i) image[i] = static_cast<char>((i * 7 + 1) & 0xFF);
    bench.open_image(image);
    // Open File left its own lines in the log. Without this the first seven would not be the
    // update's.
    bench.view.log.clear();
    bench.model->OnAutoUpdate();

    EXPECT_EQ(bench.view.box_texts(), std::vector<std::string>{"ButtonAuto Function OK !"});
    EXPECT_EQ(bench.view.range, (std::pair<int, int>{0, row.maximum}));
    for (int position : {0, 10, row.write_end, row.maximum}) {
        EXPECT_NE(std::find(bench.view.positions.begin(), bench.view.positions.end(), position),
                  bench.view.positions.end())
            << position;
    }
    // Allows equal neighbours but no step back, so the bar never moves to the left during the
    // update.
    EXPECT_TRUE(std::is_sorted(bench.view.positions.begin(), bench.view.positions.end()));
    EXPECT_EQ(bench.view.positions.back(), row.maximum);

    // The bar reset, the fields shown, the nine disabled, ..., the box, the
    // nine enabled, and then the end seen.
    const auto& log = bench.view.log;
    // Fatal on purpose: the next statement takes begin() + 7, which must not lie past the end of
    // the log.
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 7),
              (std::vector<std::string>{
                  "range 0 " + std::to_string(row.maximum), "position 0", "step 1",
                  "set id1010 '" + bench.model->m_strFilePath + "'", "set id1009 'PELORIAN'",
                  "set id1008 '" + bench.model->m_strCrc + "'", "disable id1005"}));
    const auto box = std::find(log.begin(), log.end(), "box ButtonAuto Function OK !");
    const auto first_enable = std::find(log.begin(), log.end(), "enable id1005");
    // The box has to come before the first button is enabled again. The second condition is needed
    // because a missing "enable" line would give log.end(), and the box would lie before that too.
    EXPECT_TRUE(box < first_enable && first_enable != log.end());
    EXPECT_EQ(log.back(), "finished");

    std::vector<std::uint8_t> expected(image.begin(), image.end());
    // The update erases the chip first, so the flash behind the image must read 0xFF up to the
    // part's size. For the image that fills the whole flash this adds nothing.
    expected.resize(static_cast<std::size_t>(row.part->flash_size), 0xFF);
    EXPECT_EQ(bench.transport.boot_loader().flash(), expected);
    EXPECT_TRUE(bench.transport.boot_loader().exited());
    EXPECT_FALSE(bench.model->revealed());
    bench.expect_view_follows_model();
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, AutoUpdateTest,
    ::testing::Values(UpdateRow{"Quellard40000Bytes", &quell::QUELLARD, 40000, 138, 266},
                      UpdateRow{"QuellineWhole32KB", &quell::QUELLINE, 32768, 74, 138}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// --- While an operation runs -----------------------------------------------------------

TEST(Busy, KeysClicksAndCloseWhileTheBoxIsUpChangeNothingUntilTheEnd) {
    Bench bench;
    bench.open_image("\x01\x02\x03\x04\x05");
    // Both start out as the opposite of what is expected, so the test fails if the hook never
    // runs.
    bool refused_then = false;
    KeyOutcome chord_then = KeyOutcome::Default;
    bench.view.while_box_open = [&] {
        refused_then = bench.model->refuses_input();
        chord_then = bench.model->key_down(DialogKey::F6, {true, false, false}, true);
        bench.model->OnCommand(1011);
        bench.model->OnCommand(1012);
        bench.model->key_down(DialogKey::Escape, {}, true);
        bench.view.while_box_open = nullptr;
    };
    bench.model->OnAutoUpdate();
    EXPECT_TRUE(refused_then);
    EXPECT_EQ(chord_then, KeyOutcome::Handled);
    EXPECT_FALSE(bench.model->revealed());
    EXPECT_EQ(bench.view.file_requests.size(), 1u);  // the Open File before
    EXPECT_EQ(bench.view.box_texts(), std::vector<std::string>{"ButtonAuto Function OK !"});
    EXPECT_EQ(bench.view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
    EXPECT_EQ(bench.view.log.back(), "end cancel");
    // The recording view only notes that it was told to end. The model is still there and, with no
    // operation running and no stop asked for, takes input again.
    EXPECT_FALSE(bench.model->refuses_input());
}

// An update that has been started is not given up: the chip must end up programmed and left, not
// half written. Only what it would show is suppressed.
TEST(Busy, ModelTornDownMidOperationLetsItFinishAnsweringItsBoxesAtOnce) {
    Bench bench(quell::QUELLINE);
    bench.open_image("\x11\x22\x33\x44\x55\x66");
    bench.runner.hold = true;
    bench.model->OnAutoUpdate();
    // The held update has done nothing so far. All its work takes place inside the model's
    // destructor, which may not return before the operation has ended.
    bench.model.reset();
    EXPECT_TRUE(bench.view.boxes.empty());
    EXPECT_EQ(bench.view.finished, 1);  // the Open File's; none after the teardown
    std::vector<std::uint8_t> expected{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    expected.resize(32768, 0xFF);
    EXPECT_EQ(bench.transport.boot_loader().flash(), expected);
    EXPECT_TRUE(bench.transport.boot_loader().exited());
    EXPECT_EQ(bench.transport.open_handle_count(), 0);
}

// A transport that runs out of memory while the search lists the devices.
class ExhaustedTransport final : public quell::hid::HidTransport {
public:
    // Throws from the middle of an operation, after the buttons have been disabled, in a place
    // where an ordinary failure would be reported by returning false.
    bool enumerate(std::vector<quell::hid::HidInterface>&) override { throw std::bad_alloc(); }
    // The members from here on simply fail. They are there because the interface requires them.
    quell::hid::HidHandle open(const quell::hid::HidInterface&) override {
        return quell::hid::INVALID_HANDLE_VALUE;
    }
    void close(quell::hid::HidHandle) override {}
    bool get_attributes(quell::hid::HidHandle, quell::hid::HidAttributes&) override {
        return false;
    }
    bool get_caps(quell::hid::HidHandle, quell::hid::HidCaps&) override { return false; }
    bool get_indexed_string(quell::hid::HidHandle, int, std::u16string&) override { return false; }
    bool set_feature(quell::hid::HidHandle, const std::uint8_t*, std::size_t) override {
        return false;
    }
    bool get_feature(quell::hid::HidHandle, std::uint8_t*, std::size_t) override { return false; }
    const quell::hid::HidFailure& last_failure() const override { return failure_; }

private:
    quell::hid::HidFailure failure_;
};

// The exception must not leave the operation's action, since on a real worker thread that would
// end the program. It is turned into an error box, and the bracket is closed all the same. Only
// the box's icon and caption are checked, not its wording.
TEST(Busy, AnOperationThatThrowsGivesTheButtonsBackAndSaysSo) {
    quell::VirtualClock clock;
    ExhaustedTransport transport;
    quell::hidsim::SimulatedChipWalk walk;
    RecordingView view;
    InlineRunner runner;
    // Built by hand, since Bench always runs on the simulated transport.
    IspDlgModel model(quell::QUELLARD, kAppName, transport, walk, clock, view.views(), runner);
    view.model = &model;
    model.OnInitDialog();
    model.RevealEngineeringButtons();
    model.OnMassErase();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(view.boxes[0].caption, kAppName);
    EXPECT_FALSE(model.running());
    for (Control c : kNine) EXPECT_TRUE(model.state(c).enabled) << name_of(c);
}

// --- Stops: a stop signal on Linux, the session's end on Windows --------------------

// The signals' numbers as POSIX has them (Windows hands the model SIGTERM's
// for the session's end).
struct StopSignal {
    const char* name;
    int number;
};
// The three give the exit statuses 130, 143 and 129.
const StopSignal kStopSignals[] = {{"SIGINT", 2}, {"SIGTERM", 15}, {"SIGHUP", 1}};

TEST(Stops, AnIdleDialogEndsAtOnceWithStatus128PlusTheSignal) {
    for (const StopSignal& s : kStopSignals) {
        SCOPED_TRACE(s.name);
        Bench bench;
        bench.model->stop_requested(s.number);
        EXPECT_EQ(bench.view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
        EXPECT_EQ(bench.model->exit_status(), 128 + s.number);
        // No operation is running, so this can only come from the stop. It keeps input away
        // between the request to end and the window's going.
        EXPECT_TRUE(bench.model->refuses_input());
        // Nothing more starts, no key is taken, and a second stop changes
        // nothing.
        bench.model->OnCommand(1012);
        EXPECT_EQ(bench.runner.started, 0);
        EXPECT_EQ(bench.model->key_down(DialogKey::F6, {true, false, false}, false),
                  KeyOutcome::Handled);
        // The first stop decides the status. That shows for SIGINT and SIGHUP, where taking over
        // the 15 would change 130 or 129 to 143.
        bench.model->stop_requested(15);
        EXPECT_EQ(bench.view.ends.size(), 1u);
        EXPECT_EQ(bench.model->exit_status(), 128 + s.number);
    }
}

// Auto Update of 20,000 bytes sends the erase (report 1), 157 block writes
// (2 to 158), 157 read requests and the first word.
TEST(Stops, AnUpdateStopsAtTheNextReportReleasesTheDeviceThenTheDialogEnds) {
    for (const StopSignal& s : kStopSignals) {
        // One stop in each phase: report 1 is the erase, 100 lies among the block writes, and 250
        // among the read requests, which run from 159 to 315.
        for (const int at : {1, 100, 250}) {
            SCOPED_TRACE(std::string(s.name) + " at report " + std::to_string(at));
            Bench bench;
            bench.open_image(std::string(20000, '\x5A'));
            bool held_at_stop = false;
            // Acts at the chosen report only. The handle count is taken before the stop, to show
            // that there was a device to release.
            bench.watched.on_send = [&](int n) {
                if (n != at) return;
                held_at_stop = bench.transport.open_handle_count() == 1;
                bench.model->stop_requested(s.number);
            };
            bench.view.log.clear();
            bench.model->OnAutoUpdate();
            EXPECT_TRUE(held_at_stop);
            // The report on its way went; none after it.
            EXPECT_EQ(bench.watched.sends, at);
            EXPECT_EQ(bench.transport.open_handle_count(), 0) << "the device is released";
            // A stopped update must not start the firmware, which may be incomplete: the boot
            // loader has not been told to exit.
            EXPECT_FALSE(bench.transport.boot_loader().exited());
            EXPECT_TRUE(bench.view.boxes.empty()) << bench.view.box_texts().front();
            EXPECT_EQ(bench.view.finished, 2);  // Open File's, then this one's
            EXPECT_EQ(bench.view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
            EXPECT_EQ(bench.view.log.back(), "end cancel");
            EXPECT_EQ(bench.model->exit_status(), 128 + s.number);
        }
    }
}

// The search for a boot loader waits up to 11 s: a stop ends it at once.
TEST(Stops, TheWaitForABootLoaderEndsAtTheStop) {
    Bench bench(quell::QUELLARD, {"absent"});
    bench.open_image("firmware");
    const std::int64_t before = bench.clock.now_ns();
    bench.view.while_box_open = nullptr;
    bench.runner.hold = true;
    bench.model->OnAutoUpdate();
    // The update is held, so the stop is already in place when the search for a device begins. The
    // waits must then end without using up the virtual clock.
    bench.model->stop_requested(15);
    bench.runner.run_held();
    // The clock is virtual, so this measures what the operation asked to wait, not how long the
    // test took. A full search would have moved it by several seconds.
    EXPECT_LT(bench.clock.now_ns() - before, quell::kNsPerSecond) << "the wait went on";
    EXPECT_TRUE(bench.view.boxes.empty());
    EXPECT_EQ(bench.view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
}

// The update's last box comes while the device is still held: a stop then
// closes it, and the device is let go.
TEST(Stops, ABoxOrFileDialogThatIsUpIsClosed) {
    {
        SCOPED_TRACE("the update's box");
        Bench bench;
        bench.open_image("\x01\x02\x03\x04\x05");
        // Starts at a count that cannot occur, so a hook that never ran is not mistaken for a
        // device that was closed.
        int held_under_box = -1;
        bench.view.while_box_open = [&] {
            held_under_box = bench.transport.open_handle_count();
            bench.model->stop_requested(1);
        };
        bench.model->OnAutoUpdate();
        // The device is still open under the box, which is why the stop has to close the box: the
        // operation cannot get on to releasing the device before message_box() returns.
        EXPECT_EQ(held_under_box, 1);
        EXPECT_EQ(bench.view.modals_closed, 1);
        EXPECT_EQ(bench.transport.open_handle_count(), 0);
        EXPECT_EQ(bench.view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
        EXPECT_EQ(bench.model->exit_status(), 129);
    }
    {
        SCOPED_TRACE("Open File's dialog");
        Bench bench;
        bench.view.file_answers.emplace_back(bench.dir.write("image.bin", "abc"));
        // The dialog still answers with a good path after the stop. Even so, the operation must
        // end without showing a box.
        bench.view.while_file_dialog_open = [&] { bench.model->stop_requested(2); };
        bench.model->OnOpenFile();
        EXPECT_EQ(bench.view.modals_closed, 1);
        EXPECT_TRUE(bench.view.boxes.empty());
        EXPECT_EQ(bench.view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
        EXPECT_EQ(bench.model->exit_status(), 130);
    }
}

// The session's end on Windows: the operation must have stopped and let
// the device go before WM_ENDSESSION returns.
TEST(Stops, StopAndWaitReturnsOnceTheUpdateHasStoppedAndReleasedTheDevice) {
    Bench bench;
    bench.open_image(std::string(20000, '\x5A'));
    bench.runner.hold = true;
    bench.model->OnAutoUpdate();
    ASSERT_TRUE(bench.model->running());
    // Runs the held update to its end before returning, and the stop comes first, so not one
    // report goes out.
    bench.model->stop_and_wait(15);
    EXPECT_FALSE(bench.model->running());
    EXPECT_EQ(bench.watched.sends, 0);
    EXPECT_EQ(bench.transport.open_handle_count(), 0);
    EXPECT_EQ(bench.view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
    EXPECT_EQ(bench.model->exit_status(), 143);

    // From inside the box the update waits on: back at once, the box closed.
    Bench boxed;
    boxed.open_image("\x01\x02\x03\x04\x05");
    bool back = false;
    boxed.view.while_box_open = [&] {
        // Called from within the operation's own box, it cannot wait for the operation's end,
        // because the operation waits for this hook to return. It must close the box and come
        // back, leaving the rest to follow.
        boxed.model->stop_and_wait(15);
        back = boxed.view.modals_closed == 1;
    };
    boxed.model->OnAutoUpdate();
    EXPECT_TRUE(back);
    EXPECT_EQ(boxed.transport.open_handle_count(), 0);
    EXPECT_EQ(boxed.view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
}

// --- On a worker thread ---------------------------------------------------------------

// The window's thread as a loop that serves the runner whenever it is woken.
class ServedRunner {
public:
    ServedRunner()
        : core([this] {
              // Called when the runner has something to serve, possibly from the worker. The flag
              // is what keeps a wake that arrives while nobody is waiting; the notification alone
              // would be lost.
              std::lock_guard<std::mutex> lock(mutex_);
              woken_ = true;
              changed_.notify_all();
          }) {}

    // Serves until `done` holds after a serve.
    template <typename Done>
    void serve_until(Done done) {
        // The condition is checked before waiting, so an operation that has already ended does not
        // leave the thread waiting for a wake that never comes.
        while (!done()) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return woken_; });
            // Cleared before serving, not after. A wake that comes in while core.serve() is at
            // work then stays set and leads to another round.
            woken_ = false;
            // Let go before serving, because the wake callback takes the same mutex. Holding it
            // here would block a worker that wants to announce more work while this thread may be
            // waiting on it.
            lock.unlock();
            core.serve();
        }
    }

    quell::ActionRunner core;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
};

// The inline runner cannot show a call made on the wrong thread, as it has only one. Here the
// operation runs on a real worker, and the view compares the thread of each call with the one that
// made it.
TEST(Worker, AnUpdateOnTheWorkerReachesTheViewOnlyOnTheWindowsThreadInOrder) {
    quell::VirtualClock clock;
    quell::hidsim::SimulatedHidTransport transport(sim_config(quell::QUELLINE, {}), clock);
    quell::hidsim::SimulatedChipWalk walk;
    quell::testing::TempDir dir;
    RecordingView view;
    ServedRunner served;
    RunnerAdapter<quell::ActionRunner> runner(served.core);
    IspDlgModel model(quell::QUELLINE, kAppName, transport, walk, clock, view.views(), runner);
    view.model = &model;
    model.OnInitDialog();

    view.file_answers.emplace_back(dir.write("image.bin", std::string(3000, '\x5a')));
    model.OnOpenFile();
    // Certain, not a race: the operation needs the file dialog's answer from the window's thread,
    // and this thread has not begun to serve it.
    EXPECT_TRUE(model.running());
    served.serve_until([&] { return !model.running(); });
    EXPECT_EQ(view.texts[Control::Crc].back(), 'h');

    // A close asked for mid-update waits for its end.
    view.while_box_open = [&] { model.request_end(DialogEnd::Cancel); };
    model.OnAutoUpdate();
    served.serve_until([&] { return !model.running(); });
    EXPECT_EQ(view.box_texts(), std::vector<std::string>{"ButtonAuto Function OK !"});
    EXPECT_EQ(view.ends, std::vector<DialogEnd>{DialogEnd::Cancel});
    EXPECT_EQ(view.calls_off_thread, 0);
    // The same maximum as for an image that fills this part's whole flash, although this one has
    // only 3000 bytes: the bar's range goes by the part and not by the image.
    EXPECT_EQ(view.positions.back(), 138);
    EXPECT_TRUE(std::is_sorted(view.positions.begin(), view.positions.end()));
    EXPECT_EQ(view.finished, 2);
    for (Control c : kNine) EXPECT_TRUE(view.state(c).enabled) << name_of(c);
    std::vector<std::uint8_t> expected(3000, 0x5a);
    // The flash behind the 3000 bytes is expected in its erased state, up to the part's 32768
    // bytes.
    expected.resize(32768, 0xFF);
    EXPECT_EQ(transport.boot_loader().flash(), expected);
}

}  // namespace
