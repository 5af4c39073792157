// The Win32 form in this process, over the chip in process on a virtual
// clock: what only the form's own process can see (its fonts) and what the
// Win32 controls make of the model's calls (the log in an EDIT control, the
// lamp, the inputs while an action runs).

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/testing/temp_dir.h"
#include "uartprog/model/form_layout.h"
#include "uartprog/sim/in_process_link.h"
#include "uartprog/win32gui/control_ids.h"
#include "uartprog/win32gui/controls.h"
#include "uartprog/win32gui/main.h"

namespace quell::uart::win32gui {
namespace {

int scaled(int pixels) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return MulDiv(pixels, dpi, kLayoutDpi);
}

std::string text_of(HWND w) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(w)) + 1, '\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextA(w, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Runs the window's messages until `done` holds.
template <typename Done>
void pump_until(Done done) {
    while (!done()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

// A form whose settings file lives in a folder of the test's own.
struct Form {
    explicit Form(const Part& part = QUELLARD) : link(quell::uartsim::sim_config_for(part), clock) {
        TMainFormOptions options;
        options.executable = dir.path("uartprog-test.exe");
        options.simulated_port = quell::uartsim::InProcessLink::kPortName;
        form = std::make_unique<TMainForm>(part, link, options);
    }
    HWND control(const char* name) const { return GetDlgItem(parent(name), control_id(name)); }
    HWND parent(const char* name) const {
        const std::string_view p = place_of(name).parent;
        if (p == kFormName) return form->window();
        return GetDlgItem(form->window(), control_id(p));
    }

    quell::testing::TempDir dir;
    VirtualClock clock;
    quell::uartsim::InProcessLink link;
    std::unique_ptr<TMainForm> form;
};

TEST(Win32Form, FontsAreTheLayoutsAtTheScreensResolution) {
    const struct {
        const char* control;
        const char* face;
        int height;  // at 120 dpi, character height
        bool bold;
        bool fixed_pitch;
    } rows[] = {
        {"Label1", "MS Sans Serif", 14, false, false},
        {"bt_uart_burn", "MS Sans Serif", 14, false, false},
        {"cb_com", "MS Sans Serif", 14, false, false},
        {"ed_file", "MS Sans Serif", 14, false, false},
        {"MemoLog", "Courier New", 15, false, true},
        {"Label2", "MS Sans Serif", 17, true, false},
        {"Label3", "MS Sans Serif", 17, true, false},
    };
    Form f;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.control);
        HWND w = f.control(r.control);
        ASSERT_NE(w, nullptr);
        const auto font = reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTA lf{};
        ASSERT_EQ(GetObjectA(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
        EXPECT_STREQ(lf.lfFaceName, r.face);
        EXPECT_EQ(lf.lfHeight, -scaled(r.height));
        EXPECT_EQ(lf.lfWeight, r.bold ? FW_BOLD : FW_NORMAL);
        EXPECT_EQ((lf.lfPitchAndFamily & 3) == FIXED_PITCH, r.fixed_pitch);
        // What the font system took for it (wine substitutes its own).
        HDC dc = GetDC(w);
        HGDIOBJ old = SelectObject(dc, font);
        char face[LF_FACESIZE] = {};
        GetTextFaceA(dc, sizeof face, face);
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(w, dc);
        // The bit's name says the opposite of what it means: set for a
        // font that is not of fixed pitch.
        if (r.fixed_pitch) {
            EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << face;
        }
        std::printf("%s: %s asked, %s given, %ld pixels high\n", r.control, r.face, face,
                    tm.tmHeight);
    }
}

TEST(Win32Form, TheLogIsAReadOnlyEditWithBothScrollBarsAndNoLengthLimit) {
    Form f;
    HWND memo = f.control("MemoLog");
    const auto style = static_cast<DWORD>(GetWindowLongPtrA(memo, GWL_STYLE));
    for (const DWORD bit : {DWORD{ES_MULTILINE}, DWORD{ES_READONLY}, DWORD{WS_VSCROLL},
                            DWORD{WS_HSCROLL}, DWORD{ES_AUTOHSCROLL}}) {
        EXPECT_EQ(style & bit, bit) << std::hex << bit;
    }
    EXPECT_GT(static_cast<unsigned>(SendMessageA(memo, EM_GETLIMITTEXT, 0, 0)), 0x7FFF0000u);
}

TEST(Win32Form, LogTextsLandAtTheEndAsTheEditsLineBreaks) {
    const std::string long_text = [] {
        std::string t;
        for (int i = 0; i < 2000; ++i) t.push_back(static_cast<char>('0' + i % 10));
        return t;
    }();
    // More than the 30,000 characters an EDIT control holds by default.
    std::vector<std::string> many_lines;
    std::string many_shown;
    for (int i = 0; i < 500; ++i) {
        many_lines.push_back("line " + std::to_string(i) + std::string(70, '.') + "\r\n");
        many_shown += many_lines.back();
    }
    const struct {
        const char* name;
        std::vector<std::string> texts;  // "<clr>" presses clr
        std::string shown;
    } rows[] = {
        {"the core's line ends",
         {"get_info: X\r\n", "  read size = 3\n", "File size error !!", "read file: a.bin\r\n"},
         "get_info: X\r\n  read size = 3\r\nFile size error !!read file: a.bin\r\n"},
        {"CR LF split over two texts", {"a\r", "\nb"}, "a\r\nb"},
        {"a lone CR", {"a\rb"}, "a\r\nb"},
        {"texts longer than the formatter's step, whole",
         {long_text, "<", long_text, ">\r\n"},
         long_text + "<" + long_text + ">\r\n"},
        {"more than an EDIT control holds by default", many_lines, many_shown},
        {"after clr the next text starts at the top",
         {"one\r\ntwo\r\n", "<clr>", "top\r\n"},
         "top\r\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Form f;
        HWND memo = f.control("MemoLog");
        for (const std::string& t : r.texts) {
            if (t == "<clr>") {
                f.form->model().Button1Click();
            } else {
                f.form->model().log_append(t);
                // The user puts the caret elsewhere; the next text still
                // goes to the end.
                SendMessageA(memo, EM_SETSEL, 0, 2);
            }
        }
        EXPECT_EQ(text_of(memo), r.shown);
        f.form->model().log_append("");
        DWORD begin = 0;
        DWORD end = 0;
        SendMessageA(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&begin),
                     reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(begin, r.shown.size());
        EXPECT_EQ(end, r.shown.size());
    }
}

// What the window looked like each time a text came to the log.
struct Sample {
    COLORREF lamp;
    bool any_input_enabled;
};
struct Watch {
    WNDPROC original = nullptr;
    std::function<void()> on_text;
};
Watch* g_watch = nullptr;

LRESULT CALLBACK watching_procedure(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    if (message == EM_REPLACESEL && g_watch->on_text) g_watch->on_text();
    return CallWindowProcA(g_watch->original, w, message, wp, lp);
}

TEST(Win32Form, AnActionDisablesTheInputsAndLightsTheLampUntilItEnds) {
    Form f;
    const char* inputs[] = {"cb_com",   "bt_load_bin", "bt_uart_burn", "Button1",
                            "bt_close", "bt_get_info", "bt_sync"};
    HWND led = f.control("LED");
    HWND memo = f.control("MemoLog");
    EXPECT_EQ(shape_colour(led), kClSilver);
    std::vector<Sample> samples;
    Watch watch;
    watch.on_text = [&] {
        Sample s{shape_colour(led), false};
        for (const char* name : inputs)
            s.any_input_enabled |= IsWindowEnabled(f.control(name)) != FALSE;
        samples.push_back(s);
    };
    g_watch = &watch;
    watch.original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(memo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watching_procedure)));

    f.form->model().bt_syncClick();
    bool inputs_off = true;
    for (const char* name : inputs) inputs_off &= IsWindowEnabled(f.control(name)) == FALSE;
    pump_until([&] { return !f.form->model().running(); });
    SetWindowLongPtrA(memo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watch.original));
    g_watch = nullptr;

    EXPECT_TRUE(inputs_off);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].lamp, kClLime);
    EXPECT_FALSE(samples[0].any_input_enabled);
    EXPECT_EQ(shape_colour(led), kClSilver);
    for (const char* name : inputs) EXPECT_NE(IsWindowEnabled(f.control(name)), FALSE) << name;
    EXPECT_EQ(text_of(memo), "get_info: QUELLARD ISP-V1.0 0000\r\n");
}

}  // namespace
}  // namespace quell::uart::win32gui
