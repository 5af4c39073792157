// The window driver against a window program of its own (the fixture):
// real processes, windows, messages and keys under wine and its virtual
// display. The dialog's template uses the HID programmer's font, so the
// layout cases also prove the prefix's font substitute.
#include "common/testing/window_driver_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "common/tests/window_fixture_ids_win32.h"

namespace quell::testing::win32 {
namespace {

const std::string kFixture = QUELL_WINDOW_FIXTURE;
// Dialog units are converted to pixels through this font, so it has to be the font of the
// fixture's template or every expected rectangle is wrong.
const DialogFont kDialogFont{"新細明體", 9};

// The fixture started and its dialog shown.
struct Started {
    // Owns the running process: when it goes out of scope the program is ended, and `dialog` then
    // names no window. Tests therefore keep the whole Started object for as long as they use the
    // handle.
    Program program;
    // Null when no window came, so each test asserts it before use.
    HWND dialog;
};

// The fixture's path goes first as argv[0], then the options. The window is waited for before the
// Program is moved into the result, since a moved-from Program should not be asked for anything.
Started start_fixture(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {kFixture};
    argv.insert(argv.end(), args.begin(), args.end());
    Program program = Program::start(argv);
    HWND dialog = program.wait_window();
    return Started{std::move(program), dialog};
}

// A COLORREF has red in its lowest byte (0x00BBGGRR), while the pixels of an Image are compared as
// 0x00RRGGBB. RGB(255, 128, 0) is 0x000080FF as a COLORREF and comes out as 0xFF8000.
std::uint32_t rgb_of(COLORREF colour) {
    return (static_cast<std::uint32_t>(GetRValue(colour)) << 16) |
           (static_cast<std::uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
}

TEST(WindowDriver, StartsAProgramAndCapturesWhatItPrintsAndItsExitCode) {
    // A zero and a non-zero code, so that a close() which always reported success would fail the
    // second round.
    for (const int code : {0, 7}) {
        SCOPED_TRACE(code);
        Started app = start_fixture({"--print", "to standard output", "--eprint", "to error",
                                     "--exit-code", std::to_string(code)});
        ASSERT_NE(app.dialog, nullptr) << app.program.err();
        EXPECT_TRUE(app.program.running());
        EXPECT_EQ(app.program.close(app.dialog), code);
        EXPECT_FALSE(app.program.running());
        EXPECT_EQ(app.program.out(), "to standard output");
        EXPECT_EQ(app.program.err(), "to error");
    }
}

TEST(WindowDriver, GivesUpOnAWindowOfAProgramThatEndedWithoutOne) {
    Program program = Program::start({kFixture, "--no-such-option", "x"});
    EXPECT_EQ(program.wait_window(), nullptr);
    // The fixture ends with 2 on an option it does not know, and that code can still be read after
    // the wait for a window has given up.
    EXPECT_EQ(program.wait_exit(), 2);
    // Its standard error is in text mode.
    EXPECT_EQ(program.err(), "unknown option --no-such-option\r\n");
}

TEST(WindowDriver, RefusesToStartAProgramThatIsNotThere) {
    EXPECT_THROW(Program::start({"C:\\no\\such\\program.exe"}), std::runtime_error);
}

TEST(WindowDriver, EndsAProgramStillRunningWhenItGoesOutOfScope) {
    // Kept outside the inner block, because the Program that knows it is destroyed at the block's
    // end and the process is looked up afterwards.
    DWORD pid = 0;
    {
        Started app = start_fixture();
        ASSERT_NE(app.dialog, nullptr);
        pid = app.program.pid();
    }
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process != nullptr) {
        // The pid may still name the ended process while its handle lives.
        EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
        CloseHandle(process);
    }
}

TEST(WindowDriver, FindsAWindowByItsCaptionOnly) {
    Started app = start_fixture({"--caption", "Named fixture"});
    ASSERT_NE(app.dialog, nullptr);
    EXPECT_EQ(app.program.wait_window("Named fixture"), app.dialog);
    EXPECT_EQ(window_text(app.dialog), "Named fixture");
    // The dialog is up but has another caption, so this must run out of time. The wait is short
    // because nothing is expected to arrive.
    EXPECT_EQ(app.program.wait_window("Driver fixture", milliseconds(300)), nullptr);
    EXPECT_EQ(app.program.close(app.dialog), 0);
}

TEST(WindowDriver, FindsControlsByIdAndByClassAndReadsTheirState) {
    Started app = start_fixture();
    ASSERT_NE(app.dialog, nullptr);
    const HWND dialog = app.dialog;
    struct Case {
        int id;
        const char* class_name;
        const char* text;
        bool enabled;
        bool visible;
    };
    const std::vector<Case> cases = {
        {FIXTURE_REVEAL, "Button", "&Reveal", true, true},
        {FIXTURE_MESSAGE, "Button", "&Message", true, true},
        {FIXTURE_DISABLED, "Button", "Disabled", false, true},
        {FIXTURE_HIDDEN, "Edit", "", true, false},
        {FIXTURE_STATUS, "Static", "idle", true, true},
    };
    // The hidden edit is in this list too: the children are listed whether visible or not, in the
    // order the case table gives them.
    std::vector<int> ids;
    for (HWND child : child_controls(dialog)) ids.push_back(control_id(child));
    EXPECT_EQ(ids, (std::vector<int>{FIXTURE_REVEAL, FIXTURE_MESSAGE, FIXTURE_DISABLED,
                                     FIXTURE_HIDDEN, FIXTURE_STATUS}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HWND control = find_control(dialog, c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(class_name(control), c.class_name);
        EXPECT_EQ(window_text(control), c.text);
        EXPECT_EQ(is_enabled(control), c.enabled);
        EXPECT_EQ(is_visible(control), c.visible);
        // The search by class and text is tried only for controls that have a text to search for.
        if (*c.text != '\0') {
            // Class names compare as Windows compares them.
            std::string lower = c.class_name;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
            EXPECT_EQ(find_control(dialog, lower, c.text), control);
        }
    }
    // Three of the controls are Buttons; a search by class alone gives the first of them, the
    // Reveal button.
    EXPECT_EQ(find_control(dialog, "Button"), find_control(dialog, FIXTURE_REVEAL));
    EXPECT_EQ(find_control(dialog, "Button", "No such text"), nullptr);
    EXPECT_EQ(find_control(dialog, 4242), nullptr);
    EXPECT_FALSE(is_visible(nullptr));
    EXPECT_EQ(app.program.close(dialog), 0);
}

TEST(WindowDriver, ControlsSitWhereTheTemplatePutsThemInTheSubstitutedFont) {
    // The prefix maps 新細明體 to AR PL UMing TW; without that entry wine
    // takes Liberation Sans, whose base units differ, and every rectangle
    // below is off.
    EXPECT_EQ(resolved_family(kDialogFont), "AR PL UMing TW");
    const SIZE ming = dialog_base_units(kDialogFont);
    const SIZE fallback = dialog_base_units({"Liberation Sans", 9});
    // If both fonts had the same base units, the rectangles below would match even with the wrong
    // font, and the test would prove nothing about the substitution.
    ASSERT_FALSE(ming.cx == fallback.cx && ming.cy == fallback.cy);

    Started app = start_fixture();
    ASSERT_NE(app.dialog, nullptr);
    struct Case {
        int id;
        int x, y, width, height;  // as the template gives them
    };
    const std::vector<Case> cases = {
        {FIXTURE_REVEAL, 7, 7, 50, 14},    {FIXTURE_MESSAGE, 7, 25, 50, 14},
        {FIXTURE_DISABLED, 7, 43, 50, 14}, {FIXTURE_HIDDEN, 64, 7, 100, 14},
        {FIXTURE_STATUS, 64, 25, 110, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the
        // base height. With base units of 8 by 16, a 50 by 14 button would be 100 by 28 pixels.
        // Both sides are RECTs in the dialog's client area.
        EXPECT_EQ(control_rect(find_control(app.dialog, c.id)),
                  map_dialog_rect(ming, c.x, c.y, c.width, c.height));
    }
    RECT client{};
    GetClientRect(app.dialog, &client);
    // The template's size is that of the client area; the frame and caption come on top of it.
    EXPECT_EQ(client, map_dialog_rect(ming, 0, 0, 180, 90));
    EXPECT_EQ(app.program.close(app.dialog), 0);
}

TEST(WindowDriver, ShiftF6WithTheFocusOnAButtonReachesTheProgramsLoop) {
    for (const int button : {FIXTURE_REVEAL, FIXTURE_MESSAGE}) {
        SCOPED_TRACE(button);
        // A fresh program for each button, since the test needs the edit hidden at the start and
        // the keys reveal it.
        Started app = start_fixture();
        ASSERT_NE(app.dialog, nullptr);
        HWND hidden = find_control(app.dialog, FIXTURE_HIDDEN);
        ASSERT_FALSE(is_visible(hidden));
        // The keys of one call are a chord: Shift is down while F6 is pressed.
        ASSERT_TRUE(press_keys(find_control(app.dialog, button), {VK_SHIFT, VK_F6}));
        EXPECT_EQ(focused_control(app.dialog), find_control(app.dialog, button));
        EXPECT_EQ(active_window(app.dialog), app.dialog);
        // The fixture handles the keys in its own process and its own time, so the result is
        // waited for, not read at once.
        ASSERT_TRUE(wait_until([&] { return is_visible(hidden); }));
        // The status carries the id of the button that had the focus, which shows that the keys
        // arrived at that control and not merely somewhere in the dialog.
        EXPECT_EQ(window_text(find_control(app.dialog, FIXTURE_STATUS)),
                  "shift+f6 on " + std::to_string(button));
        EXPECT_EQ(app.program.close(app.dialog), 0);
    }
}

TEST(WindowDriver, TypesIntoTheControlItFocuses) {
    Started app = start_fixture();
    ASSERT_NE(app.dialog, nullptr);
    // The edit starts hidden and has to be revealed before it can be typed into.
    ASSERT_TRUE(press_keys(find_control(app.dialog, FIXTURE_REVEAL), {VK_SHIFT, VK_F6}));
    HWND edit = find_control(app.dialog, FIXTURE_HIDDEN);
    ASSERT_TRUE(wait_until([&] { return is_visible(edit); }));
    // Letters are given as virtual-key codes, which equal the upper-case characters, so 'Q'
    // without Shift types a small q. Were Shift still down from the chord before, the text would
    // be "QW" and not "qW".
    ASSERT_TRUE(press_keys(edit, {'Q'}));
    ASSERT_TRUE(press_keys(edit, {VK_SHIFT, 'W'}));
    EXPECT_TRUE(wait_until([&] { return window_text(edit) == "qW"; })) << window_text(edit);
    EXPECT_EQ(app.program.close(app.dialog), 0);
}

TEST(WindowDriver, APostedKeyGoesThroughTheDialogsLoopWithoutTheFocus) {
    {
        // F6 alone, with no Shift down in the program's key state: nothing
        // revealed. The click posted after it is seen after it.
        Started app = start_fixture();
        ASSERT_NE(app.dialog, nullptr);
        HWND reveal = find_control(app.dialog, FIXTURE_REVEAL);
        ASSERT_TRUE(post_key(reveal, VK_F6));
        ASSERT_TRUE(click(reveal));
        ASSERT_TRUE(wait_until([&] {
            return window_text(find_control(app.dialog, FIXTURE_STATUS)) == "clicked reveal";
        }));
        // This means something only after the wait above: without the click's trace in the status,
        // the edit could still be hidden simply because F6 had not been handled yet.
        EXPECT_FALSE(is_visible(find_control(app.dialog, FIXTURE_HIDDEN)));
        EXPECT_EQ(app.program.close(app.dialog), 0);
    }
    {
        // Escape: the dialog's loop makes it IDCANCEL, which ends with 3.
        Started app = start_fixture();
        ASSERT_NE(app.dialog, nullptr);
        ASSERT_TRUE(post_key(find_control(app.dialog, FIXTURE_REVEAL), VK_ESCAPE));
        // No close() here: Escape alone has to end the program.
        EXPECT_EQ(app.program.wait_exit(), 3);
    }
}

TEST(WindowDriver, ClicksOnlyAButtonAPersonCouldClick) {
    Started app = start_fixture();
    ASSERT_NE(app.dialog, nullptr);
    HWND status = find_control(app.dialog, FIXTURE_STATUS);
    // A refused click returns false at once: a disabled button, a control that is not visible, and
    // no control at all.
    EXPECT_FALSE(click(find_control(app.dialog, FIXTURE_DISABLED)));
    EXPECT_FALSE(click(find_control(app.dialog, FIXTURE_HIDDEN)));
    EXPECT_FALSE(click(nullptr));
    ASSERT_TRUE(click(find_control(app.dialog, FIXTURE_REVEAL)));
    EXPECT_TRUE(wait_until([&] { return window_text(status) == "clicked reveal"; }));
    EXPECT_EQ(app.program.close(app.dialog), 0);
}

TEST(WindowDriver, ReadsAMessageBoxAndPressesItsButtons) {
    Started app = start_fixture();
    ASSERT_NE(app.dialog, nullptr);
    HWND status = find_control(app.dialog, FIXTURE_STATUS);
    // No box is open yet, so the dialog itself must not be taken for one.
    EXPECT_EQ(app.program.wait_message_box(app.dialog, milliseconds(200)), nullptr);
    struct Case {
        int button;
        const char* answer;
    };
    // IDCANCEL is 2 and IDOK is 1, the numbers in the answers. Using both shows that the requested
    // button was pressed and not just whichever one is the default.
    for (const Case& c : {Case{IDCANCEL, "box answered 2"}, Case{IDOK, "box answered 1"}}) {
        SCOPED_TRACE(c.button);
        ASSERT_TRUE(click(find_control(app.dialog, FIXTURE_MESSAGE)));
        HWND box = app.program.wait_message_box(app.dialog);
        ASSERT_NE(box, nullptr);
        // The window passed in is left out of the result, so the box is the only entry while it is
        // open and the list is empty once it has gone.
        EXPECT_EQ(app.program.dialogs(app.dialog), std::vector<HWND>{box});
        EXPECT_EQ(app.program.wait_window("Box caption"), box);
        EXPECT_EQ(message_box_caption(box), "Box caption");
        EXPECT_EQ(message_box_text(box), "Text of the box.");
        EXPECT_EQ(message_box_buttons(box), (std::vector<std::string>{"OK", "Cancel"}));
        EXPECT_EQ(GetWindow(box, GW_OWNER), app.dialog);
        EXPECT_EQ(window_text(status), "box open");
        EXPECT_TRUE(
            save_screenshot(box, std::string(QUELL_SCREENSHOT_DIR) + "/window_driver_box.png"));
        ASSERT_TRUE(press_button(box, c.button));
        EXPECT_TRUE(wait_until([&] { return window_text(status) == c.answer; }))
            << window_text(status);
        // The box must be gone before the next round, or the next wait_message_box could find this
        // one again instead of the new one.
        EXPECT_TRUE(wait_until([&] { return app.program.dialogs(app.dialog).empty(); }));
    }
    EXPECT_EQ(app.program.close(app.dialog), 0);
}

TEST(WindowDriver, ScreenshotsShowWhatTheWindowPainted) {
    Started app = start_fixture();
    ASSERT_NE(app.dialog, nullptr);
    const SIZE base = dialog_base_units(kDialogFont);
    const RECT lime =
        map_dialog_rect(base, FIXTURE_LIME_X, FIXTURE_LIME_Y, FIXTURE_LIME_SIZE, FIXTURE_LIME_SIZE);
    // The place of the hidden edit, in the same template units as in the layout test.
    const RECT edit = map_dialog_rect(base, 64, 7, 100, 14);
    const std::uint32_t face = rgb_of(GetSysColor(COLOR_BTNFACE));
    const std::uint32_t white = rgb_of(GetSysColor(COLOR_WINDOW));
    // The same pixel is face-coloured while the edit is hidden and white once it shows. If the two
    // system colours were equal, the checks below could not tell these states apart.
    ASSERT_NE(face, white);

    // With true the image covers the client area only, as the size checks confirm, so client
    // coordinates from map_dialog_rect can be used directly as pixel positions.
    Image before = capture_window(app.dialog, true);
    RECT client{};
    GetClientRect(app.dialog, &client);
    ASSERT_EQ(before.width, client.right);
    ASSERT_EQ(before.height, client.bottom);
    EXPECT_EQ(before.at((lime.left + lime.right) / 2, (lime.top + lime.bottom) / 2), 0x00FF00U);
    // Two pixels outside the corner the dialog's own colour must show, which pins down where the
    // square begins, not just that some lime was painted.
    EXPECT_EQ(before.at(lime.left - 2, lime.top - 2), face);
    EXPECT_EQ(before.at((edit.left + edit.right) / 2, edit.bottom - 3), face);

    // What changes on the screen shows in the next one: the edit revealed.
    ASSERT_TRUE(press_keys(find_control(app.dialog, FIXTURE_REVEAL), {VK_SHIFT, VK_F6}));
    ASSERT_TRUE(wait_until([&] { return is_visible(find_control(app.dialog, FIXTURE_HIDDEN)); }));
    // The edit counts as visible before its painting has reached the screen, so new captures are
    // taken until the pixel turns white.
    EXPECT_TRUE(wait_until([&] {
        return capture_window(app.dialog, true).at((edit.left + edit.right) / 2, edit.bottom - 3) ==
               white;
    }));

    // The whole window, frame and caption too, as a file.
    const std::string path = std::string(QUELL_SCREENSHOT_DIR) + "/window_driver_fixture.png";
    ASSERT_TRUE(save_screenshot(app.dialog, path));
    RECT frame{};
    GetWindowRect(app.dialog, &frame);
    const std::string png = read_file(path);
    // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type,
    // then width at offset 16 and height at 20. 24 bytes are thus the least that be32 needs below.
    ASSERT_GT(png.size(), 24U);
    // From offset 1, because the signature's first byte is 0x89 and the letters follow it.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // PNG stores numbers with the highest byte first: 00 00 01 2C is 300. The casts to unsigned
    // char matter because a plain char of 0x80 or more can be negative, and its sign bits would
    // then fill the upper bytes of the result.
    const auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) |
               (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    // Compared with the window rectangle, not the client area, as this picture includes the frame.
    EXPECT_EQ(be32(16), frame.right - frame.left);
    EXPECT_EQ(be32(20), frame.bottom - frame.top);
    EXPECT_EQ(app.program.close(app.dialog), 0);
}

TEST(WindowDriver, CountsTheCpuTimeAProgramUsedAlsoInThreadsThatEnded) {
    // The fixture works until its own count says 300 ms, then opens its
    // window: the driver's count of it cannot be less, while it runs or
    // after its end. Wine's GetProcessTimes alone says a few milliseconds
    // for another process, and forgets an ended thread.
    for (const char* in_thread : {"0", "1"}) {
        SCOPED_TRACE(in_thread);
        Started app = start_fixture({"--burn-cpu-ms", "300", "--burn-in-thread", in_thread});
        ASSERT_NE(app.dialog, nullptr);
        // Read while the program runs and kept, so that the count after its end can be checked not
        // to have fallen back.
        const auto running = app.program.cpu_time();
        EXPECT_GE(running, milliseconds(300));
        EXPECT_EQ(app.program.close(app.dialog), 0);
        EXPECT_GE(app.program.cpu_time(), running);
    }
}

// quell-window-check, which the Windows package's check runs each window
// through, on the fixture.
TEST(WindowCheck, PassesOnlyAProgramWhoseWindowCameAndThatEndedWithZeroOnClose) {
    // The status tells three outcomes apart: 0 for a window that came and closed with 0, 1 for a
    // program that failed in some way, 2 when no program was given.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // what it printed, in part
        std::string err;
    };
    const std::vector<Case> cases = {
        {{kFixture, "--caption", "Checked"}, 0, "window \"Checked\" (class #32770, ", ""},
        {{kFixture, "--exit-code", "7"}, 1, "closed, exit code 7", "exit code 7 after WM_CLOSE"},
        {{kFixture, "--bad", "x"}, 1, "", "ended with 2 without showing a window"},
        {{"C:\\no\\such.exe"}, 1, "", "CreateProcess C:\\no\\such.exe failed: 3"},
        {{}, 2, "", "usage: quell-window-check PROGRAM [ARGS...]"},
    };
    for (const Case& c : cases) {
        // The last argument names the case. back() on an empty vector is undefined, hence the
        // separate text for the case without arguments.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        // The checker comes first and the program it is to start follows with its own arguments,
        // for example: checker, fixture, --exit-code, 7.
        std::vector<std::string> argv = {QUELL_WINDOW_CHECK};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunProcess(argv);
        EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
        // Only a part is searched for, since the rest of the line, such as what follows the
        // window's class, is not fixed here.
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace quell::testing::win32
