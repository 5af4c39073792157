// The window programs as a user meets them, under wine on the session's
// virtual display: the form's controls found by their IDs at the layout's
// places scaled to the screen's resolution, screenshots of both builds, the
// settings file beside the program (real files, read and written by the
// profile calls), the error box of a port that does not open, a burn into
// the simulated chip from the window's buttons, the programs' icon and
// version record, and the command line.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "common/testing/window_driver_win32.h"
#include "uartprog/win32gui/control_ids.h"
#include "uartprog/win32gui/tests/form_driver.h"

namespace quell::uart::win32gui {
namespace {

using namespace quell::testing::win32;
using test::Form;
using test::load_through_dialog;
namespace fs = std::filesystem;

struct Build {
    const char* name;
    const char* path;
    const char* caption;
    const char* description;
};
const Build kBuilds[] = {
    {"uartprog-quellard", QUELL_UARTPROG_QUELLARD, "QUELLARD_uartprog",
     "Serial programmer for the QUELLARD (64 KB)"},
    {"uartprog-quelline", QUELL_UARTPROG_QUELLINE, "QUELLINE_uartprog",
     "Serial programmer for the QUELLINE (32 KB)"},
};

int scaled(int pixels) { return MulDiv(pixels, screen_dpi(), 120); }
RECT scaled(int left, int top, int width, int height) {
    return {scaled(left), scaled(top), scaled(left) + scaled(width), scaled(top) + scaled(height)};
}

bool same_text(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

// The program copied, under `name`, into a folder of the test's own, so its
// settings file beside it is the test's.
struct Installed {
    explicit Installed(const Build& build, const std::string& name = {})
        : exe(dir.path((name.empty() ? std::string(build.name) : name) + ".exe")),
          ini(dir.path((name.empty() ? std::string(build.name) : name) + ".INI")) {
        fs::copy_file(build.path, exe);
    }
    Program start(std::vector<std::string> args = {}) const {
        args.insert(args.begin(), exe);
        return Program::start(args);
    }
    quell::testing::TempDir dir;
    std::string exe;
    std::string ini;
};

Form wait_form(const Program& app, const char* caption) { return {app.wait_window(caption)}; }

std::string profile_value(const std::string& path) {
    char value[256] = {};
    const DWORD n =
        GetPrivateProfileStringA("Form", "ComName", "<none>", value, sizeof value, path.c_str());
    return std::string(value, n);
}

std::string file_bytes(const std::string& path) { return quell::testing::read_file(path); }

// Selects `port` in cb_com as a user's pick would, by its place in the list.
bool choose(HWND combo, const std::string& port) {
    const auto count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        if (window_text(combo) == port) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The form

TEST(Win32Window, EveryControlHasItsIdKindParentPlaceAndText) {
    const struct {
        const char* name;
        const char* kind;
        const char* parent;
        RECT place;  // left, top, width, height at 120 dpi
        const char* text;
        bool grows_with_text;
    } rows[] = {
        {"Panel2", "TPanel", "MainForm", {551, 39, 149, 90}, "", false},
        {"Label1", "Static", "Panel2", {20, 20, 93, 16}, "Select ComPort", true},
        {"cb_com", "ComboBox", "Panel2", {20, 44, 109, 24}, "COM61", false},
        {"MemoLog", "Edit", "MainForm", {49, 226, 858, 376}, "", false},
        {"Button1", "Button", "MainForm", {49, 610, 41, 31}, "clr", false},
        {"Panel1", "TPanel", "MainForm", {49, 49, 454, 80}, " ", false},
        {"bt_load_bin", "Button", "Panel1", {20, 20, 90, 30}, "Load Bin", false},
        {"bt_uart_burn", "Button", "Panel1", {158, 20, 89, 30}, "Uart Burn", false},
        {"bt_close", "Button", "MainForm", {364, 69, 90, 31}, "Close", false},
        {"bt_get_info", "Button", "MainForm", {758, 89, 80, 30}, "get_info", false},
        {"Panel3", "TPanel", "MainForm", {49, 138, 838, 80}, " ", false},
        {"ed_file", "Edit", "Panel3", {39, 10, 730, 24}, "", false},
        {"ed_size", "Edit", "Panel3", {354, 44, 90, 24}, "", false},
        {"ed_sum", "Edit", "Panel3", {542, 44, 89, 24}, "", false},
        {"bt_sync", "Button", "MainForm", {857, 89, 60, 30}, "SYNC", false},
        {"LED", "TShape", "MainForm", {719, 89, 21, 21}, "", false},
        {"Label2", "Static", "MainForm", {551, 10, 184, 20}, "<caption>", true},
        {"Label3", "Static", "MainForm", {768, 10, 48, 20}, "V0.02", true},
    };
    for (const Build& build : kBuilds) {
        SCOPED_TRACE(build.name);
        Installed installed(build);
        // Remembered, so the list's first port does not matter.
        std::FILE* f = std::fopen(installed.ini.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("[Form]\r\nComName=COM61\r\n", f);
        std::fclose(f);
        Program app = installed.start({"--port", "COM61"});
        const Form form = wait_form(app, build.caption);
        ASSERT_NE(form.window, nullptr) << app.err();
        EXPECT_EQ(window_text(form.window), build.caption);

        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            HWND w = form[r.name];
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(same_text(class_name(w), r.kind)) << class_name(w);
            const HWND parent =
                std::string(r.parent) == "MainForm" ? form.window : form.panel(r.parent);
            EXPECT_EQ(GetParent(w), parent);
            const RECT want = scaled(r.place.left, r.place.top, r.place.right, r.place.bottom);
            const RECT got = control_rect(w);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.bottom, want.bottom);
            if (r.grows_with_text) {
                EXPECT_GE(got.right, want.right);
            } else {
                EXPECT_EQ(got.right, want.right);
            }
            const std::string text = std::string(r.text) == "<caption>" ? build.caption : r.text;
            EXPECT_EQ(window_text(w), text);
            EXPECT_TRUE(is_visible(w));
            EXPECT_TRUE(is_enabled(w));
        }

        // The labelled edits' labels: 3 pixels to the left of the box, 16
        // high, centred on it, at least as wide as the layout says.
        const struct {
            const char* edit;
            const char* text;
            int width;
        } labels[] = {
            {"ed_file", "File:", 25}, {"ed_size", "Size:", 29}, {"ed_sum", "CRC16: ", 48}};
        for (const auto& l : labels) {
            SCOPED_TRACE(l.edit);
            HWND label = find_control(form.panel("Panel3"), label_id(l.edit));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(window_text(label), l.text);
            const RECT box = control_rect(form[l.edit]);
            const RECT r = control_rect(label);
            EXPECT_EQ(r.right + scaled(3), box.left);
            EXPECT_EQ(r.bottom - r.top, scaled(16));
            EXPECT_EQ(r.top, box.top + (box.bottom - box.top - scaled(16)) / 2);
            EXPECT_GE(r.right - r.left, scaled(l.width));
        }

        // The kinds' settings: a pick-only list, read-only edits, the log's
        // scroll bars, buttons in the tab order.
        EXPECT_EQ(style(form["cb_com"]) & 3, CBS_DROPDOWNLIST);
        for (const char* edit : {"MemoLog", "ed_file", "ed_size", "ed_sum"}) {
            EXPECT_NE(style(form[edit]) & ES_READONLY, 0) << edit;
        }
        EXPECT_EQ(style(form["MemoLog"]) & (WS_VSCROLL | WS_HSCROLL), WS_VSCROLL | WS_HSCROLL);
        EXPECT_GT(static_cast<unsigned>(SendMessageA(form["MemoLog"], EM_GETLIMITTEXT, 0, 0)),
                  0x7FFF0000u);

        // The window: its outer size, centred on the screen; the lamp a
        // silver circle.
        RECT outer;
        GetWindowRect(form.window, &outer);
        EXPECT_EQ(outer.right - outer.left, scaled(935));
        EXPECT_EQ(outer.bottom - outer.top, scaled(692));
        EXPECT_LE(std::abs((outer.left + outer.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2), 1);
        EXPECT_LE(std::abs((outer.top + outer.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2), 1);
        const quell::testing::Image lamp = capture_window(form["LED"]);
        ASSERT_GT(lamp.width, 0);
        EXPECT_EQ(lamp.at(lamp.width / 2, lamp.height / 2), 0xC0C0C0u);
        EXPECT_NE(lamp.at(0, 0), 0xC0C0C0u);
        EXPECT_EQ(lamp.at(lamp.width / 2, 0), 0x000000u);

        const std::string shot = std::string(QUELL_SCREENSHOT_DIR) + "/" + build.name + ".png";
        ASSERT_TRUE(save_screenshot(form.window, shot));
        std::printf("screenshot: %s\n", shot.c_str());
        EXPECT_EQ(app.close(form.window), 0);
    }
}

// ---------------------------------------------------------------------------
// The settings file beside the program

TEST(Win32Window, SettingsBesideTheProgramAreReadAtStartAndWrittenAtTheEndOnlyWhenTheyDiffer) {
    const std::optional<std::string> none;
    const struct {
        const char* name;
        std::optional<std::string> file;  // beside the program; nothing: none
        std::vector<std::string> ports;   // --port
        const char* selected;             // "<first>": the list's first item
        const char* choose;               // picked before the window goes; "" none
        bool close_button;                // Close, else the close box
        const char* after;                // ComName afterwards; "<none>": no file
        bool untouched;                   // the file's bytes as they were
    } rows[] = {
        {"first start, COM1 kept: no file is made",
         none,
         {"COM1"},
         "COM1",
         "",
         false,
         "<none>",
         false},
        {"remembered COM62 among COM61 and COM62",
         "[Form]\r\nComName=COM62\r\n",
         {"COM61", "COM62"},
         "COM62",
         "",
         true,
         "COM62",
         true},
        {"remembered com62 with COM62 listed: the first port, then written",
         "[Form]\r\nComName=com62\r\n",
         {"COM61", "COM62"},
         "<first>",
         "",
         false,
         "<first>",
         false},
        {"section and key in another case",
         "[form]\r\ncomname=COM62\r\n",
         {"COM61", "COM62"},
         "COM62",
         "",
         false,
         "COM62",
         true},
        {"another port picked, Close pressed: written",
         "[Form]\r\nComName=COM62\r\n",
         {"COM61", "COM62"},
         "COM62",
         "COM61",
         true,
         "COM61",
         false},
        {"COM1 picked back: written though it is the default",
         "[Form]\r\nComName=COM62\r\n",
         {"COM1", "COM62"},
         "COM62",
         "COM1",
         false,
         "COM1",
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Installed installed(kBuilds[0]);
        if (r.file) {
            std::FILE* f = std::fopen(installed.ini.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(r.file->data(), 1, r.file->size(), f);
            std::fclose(f);
        }
        std::vector<std::string> args;
        for (const std::string& p : r.ports) {
            args.push_back("--port");
            args.push_back(p);
        }
        Program app = installed.start(args);
        const Form form = wait_form(app, kBuilds[0].caption);
        ASSERT_NE(form.window, nullptr) << app.err();
        HWND combo = form["cb_com"];
        const std::string first = [&] {
            const auto at = SendMessageA(combo, CB_GETCURSEL, 0, 0);
            SendMessageA(combo, CB_SETCURSEL, 0, 0);
            std::string text = window_text(combo);
            SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
            return text;
        }();
        const std::string selected = std::string(r.selected) == "<first>" ? first : r.selected;
        EXPECT_EQ(window_text(combo), selected);
        if (*r.choose) {
            ASSERT_TRUE(choose(combo, r.choose));
        }
        // Nothing is written before the window goes.
        EXPECT_EQ(fs::exists(installed.ini), r.file.has_value());
        if (r.close_button) {
            ASSERT_TRUE(click(form["bt_close"]));
            EXPECT_EQ(app.wait_exit(), 0);
        } else {
            EXPECT_EQ(app.close(form.window), 0);
        }
        const std::string after = std::string(r.after) == "<first>" ? first : r.after;
        if (after == "<none>") {
            EXPECT_FALSE(fs::exists(installed.ini));
        } else {
            EXPECT_EQ(profile_value(installed.ini), after);
        }
        if (r.untouched) {
            EXPECT_EQ(file_bytes(installed.ini), *r.file);
        }
    }
}

// An installed program whose file beside it cannot be written: that file
// gives the port until the user picks another, which goes to the user's own
// file in the application data folder, read from then on.
TEST(Win32Window, ARememberedPortThatCannotBeWrittenBesideTheProgramGoesToTheUsersOwnFile) {
    const std::string name = "uartprog-quellard-ini-" + std::to_string(GetCurrentProcessId());
    Installed installed(kBuilds[0], name);
    const std::string system_wide = "[Form]\r\nComName=COM62\r\n";
    {
        std::FILE* f = std::fopen(installed.ini.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(system_wide.c_str(), f);
        std::fclose(f);
    }
    ASSERT_NE(SetFileAttributesA(installed.ini.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    char appdata[MAX_PATH] = {};
    ASSERT_NE(GetEnvironmentVariableA("APPDATA", appdata, sizeof appdata), 0u);
    const fs::path own_folder = fs::path(appdata) / name;
    const std::string own = (own_folder / (name + ".INI")).string();
    fs::remove_all(own_folder);

    auto run = [&](const char* expected, const char* pick) {
        Program app = installed.start({"--port", "COM61", "--port", "COM62"});
        const Form form = wait_form(app, kBuilds[0].caption);
        ASSERT_NE(form.window, nullptr) << app.err();
        EXPECT_EQ(window_text(form["cb_com"]), expected);
        if (*pick) {
            ASSERT_TRUE(choose(form["cb_com"], pick));
        }
        EXPECT_EQ(app.close(form.window), 0);
    };
    run("COM62", "");
    EXPECT_FALSE(fs::exists(own));
    run("COM62", "COM61");
    EXPECT_EQ(profile_value(own), "COM61");
    run("COM61", "");
    EXPECT_EQ(file_bytes(installed.ini), system_wide);
    SetFileAttributesA(installed.ini.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(own_folder);
}

// ---------------------------------------------------------------------------
// Actions

TEST(Win32Window, APortThatDoesNotOpenShowsTheErrorBoxWhileTheWindowWaits) {
    Installed installed(kBuilds[0]);
    {
        std::FILE* f = std::fopen(installed.ini.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("[Form]\r\nComName=COM59\r\n", f);
        std::fclose(f);
    }
    Program app = installed.start({"--port", "COM59"});
    const Form form = wait_form(app, kBuilds[0].caption);
    ASSERT_NE(form.window, nullptr) << app.err();
    ASSERT_EQ(window_text(form["cb_com"]), "COM59");
    ASSERT_TRUE(click(form["bt_uart_burn"]));
    HWND box = app.wait_message_box(form.window);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(message_box_caption(box), "ERROR");
    EXPECT_EQ(message_box_text(box), "cannot open COM59");
    EXPECT_EQ(message_box_buttons(box), std::vector<std::string>{"OK"});
    // While it is up the action still runs: no input, the lamp as it was.
    for (const char* input : {"bt_uart_burn", "bt_load_bin", "bt_close", "cb_com", "Button1"}) {
        EXPECT_FALSE(is_enabled(form[input])) << input;
    }
    EXPECT_EQ(static_cast<COLORREF>(GetWindowLongPtrA(form["LED"], 0)), RGB(0xC0, 0xC0, 0xC0));
    ASSERT_TRUE(press_button(box, IDOK));
    EXPECT_TRUE(wait_until([&] { return is_enabled(form["bt_uart_burn"]); }));
    EXPECT_EQ(window_text(form["MemoLog"]), "");
    EXPECT_EQ(app.close(form.window), 0);
}

TEST(Win32Window, ABurnIntoTheSimulatedChipFromTheWindowsButtons) {
    Installed installed(kBuilds[1]);
    std::string image(3000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
    const std::string path = installed.dir.write("fw.bin", image);
    Program app = installed.start({"--simulate"});
    const Form form = wait_form(app, kBuilds[1].caption);
    ASSERT_NE(form.window, nullptr) << app.err();
    EXPECT_EQ(window_text(form["cb_com"]), "in-process");

    ASSERT_TRUE(load_through_dialog(app, form, path));
    ASSERT_TRUE(wait_until([&] { return window_text(form["ed_size"]) == "3000"; }));
    EXPECT_EQ(window_text(form["ed_file"]), path);
    EXPECT_EQ(window_text(form["ed_sum"]).size(), 4u);

    ASSERT_TRUE(click(form["bt_uart_burn"]));
    // The line's pace: the window is seen busy, then done.
    ASSERT_TRUE(wait_until([&] { return !is_enabled(form["bt_uart_burn"]); }));
    ASSERT_TRUE(wait_until([&] { return is_enabled(form["bt_uart_burn"]); }));
    const std::string log = window_text(form["MemoLog"]);
    EXPECT_EQ(log.rfind("read file: " + path + "\r\n", 0), 0u) << log;
    EXPECT_NE(log.find("\r\nVerify successful, elapsed time : "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nTotal elapsed time : "), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 45), "-------------------------------------------\r\n");
    // Every break is CR LF: no LF alone, no CR alone.
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\n') {
            EXPECT_TRUE(i > 0 && log[i - 1] == '\r') << i;
        }
        if (log[i] == '\r') {
            EXPECT_TRUE(i + 1 < log.size() && log[i + 1] == '\n') << i;
        }
    }
    const std::string shot = std::string(QUELL_SCREENSHOT_DIR) + "/uartprog-quelline-burn.png";
    ASSERT_TRUE(save_screenshot(form.window, shot));
    std::printf("screenshot: %s\n", shot.c_str());

    // The close box while a burn runs: the window stays and shows the burn
    // to its end, then goes.
    ASSERT_TRUE(click(form["Button1"]));
    ASSERT_TRUE(wait_until([&] { return window_text(form["MemoLog"]).empty(); }));
    ASSERT_TRUE(click(form["bt_uart_burn"]));
    ASSERT_TRUE(wait_until([&] { return !is_enabled(form["bt_uart_burn"]); }));
    const std::size_t shown_at_close = window_text(form["MemoLog"]).size();
    ASSERT_TRUE(post_close(form.window));
    // The log goes on growing: the window is still there, taking the
    // action's texts (the stages' lines come half a second apart).
    EXPECT_TRUE(wait_until([&] { return window_text(form["MemoLog"]).size() > shown_at_close; }));
    EXPECT_EQ(app.wait_exit(), 0);
}

// Load Bin's dialog offers the images a build makes after binary files, and
// one that does not decode ends in the "Load Error" box with the decoder's
// reason, its path kept beside it and the image before it in force.
TEST(Win32Window, LoadBinOffersTheBuildFormatsAndRefusesAFileThatDoesNotDecode) {
    Installed installed(kBuilds[0]);
    Program app = installed.start({"--simulate"});
    const Form form = wait_form(app, kBuilds[0].caption);
    ASSERT_NE(form.window, nullptr) << app.err();

    ASSERT_TRUE(click(form["bt_load_bin"]));
    HWND files = app.wait_message_box(form.window);
    ASSERT_NE(files, nullptr);
    HWND types = find_control(files, 0x470);  // cmb1
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(combo_item_text(types, 0), "Binary files (*.bin)");
    EXPECT_EQ(combo_item_text(types, 1), "Intel HEX (*.hex;*.ihex)");
    EXPECT_EQ(combo_item_text(types, 2), "Motorola S-record (*.srec;*.s19;*.s28;*.s37;*.mot)");
    EXPECT_EQ(combo_item_text(types, 3), "ELF (*.elf;*.axf)");
    EXPECT_EQ(combo_item_text(types, 4), "All files (*.*)");
    HWND name = find_control(files, 0x47C);  // cmb13
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(window_text(name), "*.bin");
    // The dialog, and its list of types dropped down as the user sees it.
    SendMessageW(types, CB_SHOWDROPDOWN, TRUE, 0);
    const std::string dialog_shot =
        std::string(QUELL_SCREENSHOT_DIR) + "/uartprog-quellard-file-dialog.png";
    EXPECT_TRUE(save_screenshot(files, dialog_shot));
    std::printf("screenshot: %s\n", dialog_shot.c_str());
    // The dropped list is a window of its own (the program's, not ours).
    HWND list = nullptr;
    ASSERT_TRUE(wait_until([&] {
        list = FindWindowW(L"ComboLBox", nullptr);
        return list != nullptr && IsWindowVisible(list);
    }));
    const std::string types_shot =
        std::string(QUELL_SCREENSHOT_DIR) + "/uartprog-quellard-file-types.png";
    EXPECT_TRUE(save_screenshot(list, types_shot));
    std::printf("screenshot: %s\n", types_shot.c_str());
    SendMessageW(types, CB_SHOWDROPDOWN, FALSE, 0);
    ASSERT_TRUE(press_button(files, IDCANCEL));
    ASSERT_TRUE(wait_until([&] { return !IsWindow(files); }));

    const std::string good = installed.dir.write(
        "fw.hex", quell::testing::read_file(QUELL_IMAGE_FIXTURES "/fw-mapped.hex"));
    ASSERT_TRUE(load_through_dialog(app, form, good));
    ASSERT_TRUE(wait_until([&] { return window_text(form["ed_size"]) == "4999"; }));
    const std::string sum = window_text(form["ed_sum"]);
    const std::string log = window_text(form["MemoLog"]);
    EXPECT_NE(log.find("\r\n  Intel HEX image, flash 0x0000 to 0x1386\r\n"), std::string::npos)
        << log;

    // Line 2 gives the bytes of line 1 again.
    const std::string bad =
        installed.dir.write("overlap.hex", ":0400000001020304F2\n:020002000506F1\n:00000001FF\n");
    ASSERT_TRUE(click(form["bt_load_bin"]));
    files = app.wait_message_box(form.window);
    ASSERT_NE(files, nullptr);
    name = find_control(files, 0x47C);
    ASSERT_NE(name, nullptr);
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(bad.c_str()));
    ASSERT_TRUE(press_button(files, IDOK));
    ASSERT_TRUE(wait_until([&] { return !IsWindow(files); }));
    HWND box = app.wait_message_box(form.window);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(message_box_caption(box), "Load Error");
    EXPECT_EQ(
        message_box_text(box),
        "Cannot load " + bad + ": line 2: address 0x00000002 is given twice, line 1 gave it first");
    const std::string refused_shot =
        std::string(QUELL_SCREENSHOT_DIR) + "/uartprog-quellard-refused-hex.png";
    EXPECT_TRUE(save_screenshot(box, refused_shot));
    std::printf("screenshot: %s\n", refused_shot.c_str());
    ASSERT_TRUE(press_button(box, IDOK));
    ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
    EXPECT_EQ(window_text(form["ed_file"]), bad);
    EXPECT_EQ(window_text(form["ed_size"]), "4999");
    EXPECT_EQ(window_text(form["ed_sum"]), sum);
    EXPECT_EQ(app.close(form.window), 0);
}

// ---------------------------------------------------------------------------
// The session's end

// The answer to a message sent to the window's thread; nothing when it did
// not come back within the bound.
std::optional<LRESULT> sent(HWND window, UINT message, WPARAM w, LPARAM l) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(window, message, w, l, SMTO_NORMAL,
                            static_cast<UINT>(kWaitTimeout.count()), &result) == 0) {
        return std::nullopt;
    }
    return static_cast<LRESULT>(result);
}

// Asked (WM_QUERYENDSESSION) the window lets the session end and goes on;
// told (WM_ENDSESSION) it ends as SIGTERM ends the Linux window: 143, its
// port saved as on a close, a box that is up closed. A burn stopped by it is
// burn_window_end_session.sh's, on a real port.
TEST(Win32Window, TheSessionsEndEndsTheWindowAsSigtermWithItsPortSaved) {
    for (const bool box_up : {false, true}) {
        SCOPED_TRACE(box_up ? "under the box of a port that does not open" : "idle");
        Installed installed(kBuilds[0]);
        {
            // A port that is no longer listed: another is selected, and
            // written at the end.
            std::FILE* f = std::fopen(installed.ini.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs("[Form]\r\nComName=COM58\r\n", f);
            std::fclose(f);
        }
        Program app = installed.start({"--port", "COM59"});
        const Form form = wait_form(app, kBuilds[0].caption);
        ASSERT_NE(form.window, nullptr) << app.err();
        const std::string selected = window_text(form["cb_com"]);
        ASSERT_NE(selected, "COM58");
        ASSERT_TRUE(choose(form["cb_com"], "COM59"));
        HWND box = nullptr;
        if (box_up) {
            ASSERT_TRUE(click(form["bt_uart_burn"]));
            box = app.wait_message_box(form.window);
            ASSERT_NE(box, nullptr);
            ASSERT_EQ(message_box_text(box), "cannot open COM59");
        }
        EXPECT_EQ(sent(form.window, WM_QUERYENDSESSION, 0, 0), std::optional<LRESULT>(TRUE));
        EXPECT_TRUE(app.running());
        if (box_up) {
            EXPECT_TRUE(IsWindow(box));
        }
        ASSERT_TRUE(sent(form.window, WM_ENDSESSION, TRUE, 0).has_value());
        // Saved before the message came back: the process may be ended
        // right after it.
        EXPECT_EQ(profile_value(installed.ini), "COM59");
        EXPECT_EQ(app.wait_exit(), 143);
    }
}

// ---------------------------------------------------------------------------
// The resources

std::string version_string(const std::vector<char>& data, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) == 0 ||
        length == 0) {
        return "<none>";
    }
    return std::string(value, length - 1);
}

TEST(Win32Window, EachProgramCarriesItsIconAndItsVersionRecord) {
    for (const Build& build : kBuilds) {
        SCOPED_TRACE(build.name);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(build.path, &ignored);
        ASSERT_GT(size, 0u);
        std::vector<char> data(size);
        ASSERT_NE(GetFileVersionInfoA(build.path, 0, size, data.data()), 0);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_NE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length), 0);
        // 1.0.1.0 and 1.0.0.0, two parts to a double word.
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
        EXPECT_EQ(version_string(data, "FileVersion"), "1.0.1.0");
        EXPECT_EQ(version_string(data, "ProductVersion"), "1.0.0.0");
        EXPECT_EQ(version_string(data, "InternalName"), build.name);
        EXPECT_EQ(version_string(data, "OriginalFilename"), std::string(build.name) + ".exe");
        EXPECT_EQ(version_string(data, "FileDescription"), build.description);

        HMODULE module = LoadLibraryExA(build.path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
        EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(1), RT_GROUP_ICON), nullptr)
            << "no icon group 1";
        FreeLibrary(module);
    }
}

// ---------------------------------------------------------------------------
// The command line

TEST(Win32Window, HelpAndVersionArePrintedToStandardOutputAndABadOptionIsRefused) {
    for (const Build& build : kBuilds) {
        SCOPED_TRACE(build.name);
        {
            Program app = Program::start({build.path, "--version"});
            EXPECT_EQ(app.wait_exit(), 0);
            EXPECT_EQ(app.out(), std::string(build.name) + " " QUELL_VERSION "\n");
        }
        {
            Program app = Program::start({build.path, "--port", "COM5", "--help"});
            EXPECT_EQ(app.wait_exit(), 0);
            const std::string out = app.out();
            EXPECT_NE(out.find(build.description), std::string::npos) << out;
            EXPECT_NE(out.find("--port <PATH>"), std::string::npos) << out;
            EXPECT_NE(out.find("--simulate"), std::string::npos) << out;
        }
        for (const auto& [args, why] : {std::pair<std::vector<std::string>, std::string>{
                                            {"--bogus"}, "Unknown option 'bogus'.\n"},
                                        {{"--port"}, "Missing value after '--port'.\n"}}) {
            std::vector<std::string> argv{build.path};
            argv.insert(argv.end(), args.begin(), args.end());
            Program app = Program::start(argv);
            EXPECT_EQ(app.wait_exit(), 1);
            EXPECT_EQ(app.err(), why);
            EXPECT_TRUE(app.windows().empty());
        }
    }
}

}  // namespace
}  // namespace quell::uart::win32gui
