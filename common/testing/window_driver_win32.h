// Drives a Windows program's windows from a test, as a person at the screen
// would: start the program, wait for its window, find its controls, read
// them, press keys, click buttons, answer its message boxes, take
// screenshots, close it and read its exit code. For tests under wine (a
// virtual X display from the build's wine-session) and on Windows alike;
// library quell_window_driver, Windows build only.
//
// In the build (cmake/Windows.cmake): tests that use the screen's shared
// state (the foreground, the keyboard, what is on the screen) run one at a
// time among themselves with `DISCOVERY PROPERTIES RESOURCE_LOCK
// ${QUELL_DISPLAY_LOCK}` in quell_add_test_program; screenshots kept as the
// run's artefacts go to ${QUELL_SCREENSHOT_DIR} (build/windows/screenshots,
// pass it in with DEFINITIONS). The session's prefix has no window manager:
// wine itself places, activates and focuses the windows.
//
// Every wait is bounded and returns what it found (nullptr, std::nullopt or
// false when the time ran out): a test says what it expected with an
// ASSERT, never hangs. Texts are UTF-8 (the wide calls are used, so an ANSI
// program's texts come through its own code page).
//
//   using namespace quell::testing::win32;
//   Program app = Program::start({"hidprog-quellard.exe", "--simulate"});
//   HWND dlg = app.wait_window();                       // its first visible window
//   ASSERT_NE(dlg, nullptr) << app.err();
//   HWND button = find_control(dlg, 1001);              // GetDlgItem
//   const DialogFont font{"新細明體", 9};
//   EXPECT_EQ(control_rect(button),                     // in dlg's client area
//             map_dialog_rect(font, 7, 7, 50, 14));     // the template's dialog units
//   ASSERT_TRUE(press_keys(button, {VK_SHIFT, VK_F6})); // Shift+F6 with the focus there
//   ASSERT_TRUE(wait_until([&] { return is_visible(find_control(dlg, 1002)); }));
//   ASSERT_TRUE(click(find_control(dlg, 1003)));        // BM_CLICK, posted
//   HWND box = app.wait_message_box(dlg);               // a #32770 other than dlg
//   EXPECT_EQ(message_box_text(box), "Done.");
//   ASSERT_TRUE(press_button(box, IDOK));
//   save_screenshot(dlg, "dialog.png");
//   EXPECT_EQ(app.close(dlg), 0);                       // WM_CLOSE, then its exit code
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/testing/png_image.h"

// Rectangles compare and print in a test's messages as "(left, top)-(right,
// bottom)". Windows' own type, so these sit where lookup finds them.
inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
void PrintTo(const RECT& rect, std::ostream* out);

namespace quell::testing::win32 {

using std::chrono::milliseconds;

// Long enough for a loaded machine to start a wine process; a window that
// does not come in this time is a failure to report, not to wait out.
inline constexpr milliseconds kWaitTimeout{20000};

struct StartOptions {
    std::string working_dir;       // empty: the test's own
    std::vector<std::string> env;  // NAME=VALUE entries added to the test's environment
    // true: the program's standard output and error go to pipes that the
    // driver reads as it runs (out(), err()); false: it inherits the test's.
    bool capture_output = true;
};

// A started program. Moving only; the destructor ends a program that is
// still running (TerminateProcess, exit code 255), so a failed test leaves
// nothing behind.
class Program {
public:
    // argv[0] is the program's path; the arguments are quoted as the C
    // runtime reads them back. Throws std::runtime_error when CreateProcess
    // fails (the error code in the message).
    static Program start(const std::vector<std::string>& argv, const StartOptions& options = {});

    Program(Program&&) noexcept;
    Program& operator=(Program&&) noexcept;
    ~Program();

    DWORD pid() const;
    HANDLE handle() const;  // the process's handle, owned by this object
    bool running() const;

    // Its first visible top-level window (with `caption` exactly, when one
    // is given), waiting for it; nullptr when none came in time or the
    // program ended first.
    HWND wait_window(const std::string& caption = {}, milliseconds timeout = kWaitTimeout) const;
    // Its visible top-level windows now, in Z order.
    std::vector<HWND> windows() const;

    // Its dialog windows (class #32770: the message boxes, and a program's
    // own dialog) now, visible ones only, leaving out `except`.
    std::vector<HWND> dialogs(HWND except = nullptr) const;
    // The first dialog other than `except` (a program's own dialog, which
    // is a #32770 too) to appear: a message box it shows. nullptr when none
    // came in time or the program ended first.
    HWND wait_message_box(HWND except = nullptr, milliseconds timeout = kWaitTimeout) const;

    // Its exit code once it ended; std::nullopt when it still runs after
    // `timeout`.
    std::optional<int> wait_exit(milliseconds timeout = kWaitTimeout) const;
    // WM_CLOSE posted to `window`, then wait_exit.
    std::optional<int> close(HWND window, milliseconds timeout = kWaitTimeout) const;
    void terminate();

    // What it has printed so far (all of it once wait_exit has seen the end
    // and the pipes are drained); empty unless capture_output.
    std::string out() const;
    std::string err() const;

    // User and kernel time it has used so far, or in all once it ended:
    // GetProcessTimes on Windows. Wine 8 answers that call wrongly for
    // another process (a few milliseconds, whatever it used), so the driver
    // also samples the system's process list (every thread's time) every
    // 50 ms while the program runs and keeps each thread's last figure;
    // the larger count is returned. Under wine, then, what a thread used in
    // its last 50 ms before it (or the program) ended may be missing.
    std::chrono::nanoseconds cpu_time() const;

private:
    struct State;
    explicit Program(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// --- Finding and reading windows -------------------------------------------

// The child of `parent` with this control ID (GetDlgItem); nullptr if none.
HWND find_control(HWND parent, int id);
// The first descendant of `parent`, depth first, whose class is
// `class_name` (case as Windows compares it: not at all) and, unless
// `text` is empty, whose text is `text`; nullptr if none.
HWND find_control(HWND parent, const std::string& class_name, const std::string& text = {});
// Every direct child of `parent`, in Z order (a dialog's: template order).
std::vector<HWND> child_controls(HWND parent);

// A control's rectangle in its parent's client coordinates (a top-level
// window's: on the screen).
RECT control_rect(HWND control);
// The client area's size, and where it is on the screen.
RECT client_rect_on_screen(HWND window);

// Its text (WM_GETTEXT, so an edit control's current contents too), its
// class name, its control ID and its style bits.
std::string window_text(HWND window);
// Item `index` of a combo box's list (a file dialog's types, say), read as
// the Unicode control it is; empty when there is none.
std::string combo_item_text(HWND combo, int index);
std::string class_name(HWND window);
int control_id(HWND control);
LONG_PTR style(HWND window);
LONG_PTR ex_style(HWND window);
// Enabled (IsWindowEnabled); visible: IsWindowVisible, so the control and
// every window above it have WS_VISIBLE.
bool is_enabled(HWND window);
bool is_visible(HWND window);
// The window that has the keyboard focus in `window`'s thread, and the
// active one there (GetGUIThreadInfo); nullptr when none.
HWND focused_control(HWND window);
HWND active_window(HWND window);

// Repeats `condition` every 10 ms until it holds (true) or `timeout` has
// passed (false): the way to wait for what a posted message or a key did.
bool wait_until(const std::function<bool()>& condition, milliseconds timeout = kWaitTimeout);

// --- Dialog units and the screen -------------------------------------------

// The base units Windows lays a dialog with this font out by: the average
// width of "A".."Z" "a".."z" rounded as Windows rounds it, and the font's
// height (tmHeight), for a font of `points` at the screen's resolution. The
// face goes through the prefix's font substitutes, as a dialog's does.
struct DialogFont {
    std::string face;  // e.g. "新細明體"
    int points = 9;
};
SIZE dialog_base_units(const DialogFont& font);
// The family the font system really picked for that face (the outline
// metrics' family name): "AR PL UMing TW" for 新細明體 in the test prefix.
std::string resolved_family(const DialogFont& font);
// A control's rectangle in dialog units (left, top, width, height as a
// template gives them) in pixels, as a dialog places the control: the
// position and the size each mapped (MapDialogRect of {x, y, width,
// height}: x * base.cx / 4, y * base.cy / 8, rounded), so the right edge is
// left + mapped width, which may differ by one from a mapped x + width.
RECT map_dialog_rect(SIZE base_units, int x, int y, int width, int height);
RECT map_dialog_rect(const DialogFont& font, int x, int y, int width, int height);
// Pixels per logical inch of the screen (96 unless the prefix says else).
int screen_dpi();

// --- Input -----------------------------------------------------------------

// Brings `control`'s top-level window to the foreground, gives `control` the
// keyboard focus (through AttachThreadInput to its thread, as only that
// thread's own SetFocus may), waits until its thread reports that focus,
// then types the chord with SendInput: every key down in order, then up in
// reverse (e.g. {VK_SHIFT, VK_F6}). False when the focus could not be put
// there or SendInput refused. Returns once the input is queued; wait for
// its effect with wait_until.
bool press_keys(HWND control, std::initializer_list<WORD> chord);
// WM_KEYDOWN and WM_KEYUP of `virtual_key` posted to `window` (a control
// of a dialog: the dialog's loop sees them as typed there, e.g. VK_ESCAPE,
// VK_RETURN), without the focus or the foreground.
bool post_key(HWND window, WORD virtual_key);
// BM_CLICK posted to `button`, as a click of a person: false (and nothing
// sent) when the button is disabled or not visible. Posted, not sent, so a
// handler that opens a message box does not block the test.
bool click(HWND button);
// The message box's (or any dialog's) button with this ID clicked: IDOK,
// IDCANCEL, IDYES, ...; false when it has none or click refuses.
bool press_button(HWND dialog, int id);
// WM_CLOSE posted (the close box, Alt+F4).
bool post_close(HWND window);

// --- Message boxes ---------------------------------------------------------

// A message box's caption (its window text), its message (the text of its
// static control that is not the icon) and its buttons' texts in order.
std::string message_box_caption(HWND box);
std::string message_box_text(HWND box);
std::vector<std::string> message_box_buttons(HWND box);

// --- Screenshots -----------------------------------------------------------

// The window as it is on the screen, frame included (or only its client
// area), copied from the screen's DC: under wine's X11 driver the screen is
// what X shows, so the window is brought to the top first and must not be
// covered by another. Empty (width 0) when the copy failed.
Image capture_window(HWND window, bool client_only = false);
// capture_window written as a PNG file (common/testing/png_image.h); false
// when the capture or the write failed.
bool save_screenshot(HWND window, const std::string& path, bool client_only = false);

}  // namespace quell::testing::win32
