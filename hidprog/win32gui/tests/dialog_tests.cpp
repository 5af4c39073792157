// The dialog programs as a person meets them, under wine on its virtual
// display: each build's window found and its controls held against template
// 102 (places through MapDialogRect on a copy of the program's own template
// made in this process), plain and after Shift+F6 typed with SendInput while
// a button has the focus, with screenshots of both layouts; an Auto Update
// against the simulated boot loader clicked through with window messages,
// the file dialog answered and the boxes' texts and captions read back; the
// time-out box on the dialog itself; and the ways the dialog ends.
//
// Screenshots are kept in the build folder's screenshots/ (the test prints
// each path).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/crc16.h"
#include "common/testing/temp_dir.h"
#include "hidprog/model/dialog_template.h"
#include "hidprog/model/isp_dlg_model.h"

// After the model's headers: windows.h makes macros of names they use.
#include <windows.h>
// Each needs windows.h before it.
#include <commctrl.h>

#include "common/testing/window_driver_win32.h"

namespace {

// A row is listed by its name, not by its bytes: those hold addresses,
// which change with every build.
template <typename Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

using namespace quell::hid::model;
namespace driver = quell::testing::win32;

struct Build {
    const char* name;
    const char* path;
    const char* caption;
    int flash_size;
};

const Build kBuilds[] = {
    {"hidprog-quellard", HIDPROG_QUELLARD_EXE, "QUELLARD USB ISP( Ver 1.15)", 65536},
    {"hidprog-quelline", HIDPROG_QUELLINE_EXE, "QUELLINE USB ISP( Ver 1.15)", 32768},
};

std::string build_name(const Build& b) {
    std::string name = b.name;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

// Template 102 of the program's own resources made into a hidden dialog of
// this process, whose MapDialogRect then places a control as the program's
// dialog manager placed it (MapDialogRect reaches no other process's dialog).
class TemplateCopy {
public:
    explicit TemplateCopy(const char* program) {
        module_ = LoadLibraryExA(program, nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        if (module_ == nullptr) return;
        HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(IDD_ISP_DIALOG),
                                    MAKEINTRESOURCEA(5));  // RT_DIALOG
        if (found == nullptr) return;
        const auto* bytes =
            static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, found)));
        bytes_.assign(bytes, bytes + SizeofResource(module_, found));
        // DLGTEMPLATEEX: the style after dlgVer, signature, helpID, exStyle.
        constexpr std::size_t kStyleAt = 12;
        if (bytes_.size() < kStyleAt + 4) return;
        DWORD style;
        std::memcpy(&style, bytes_.data() + kStyleAt, sizeof style);
        style &= ~static_cast<DWORD>(WS_VISIBLE);
        std::memcpy(bytes_.data() + kStyleAt, &style, sizeof style);
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        window_ = CreateDialogIndirectParamW(
            module_, reinterpret_cast<LPCDLGTEMPLATEW>(bytes_.data()), nullptr,
            [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    }
    ~TemplateCopy() {
        if (window_ != nullptr) DestroyWindow(window_);
        if (module_ != nullptr) FreeLibrary(module_);
    }
    TemplateCopy(const TemplateCopy&) = delete;
    TemplateCopy& operator=(const TemplateCopy&) = delete;

    bool ok() const { return window_ != nullptr; }

    // Where the dialog puts a control of these units: its corner and its
    // size each mapped, as the dialog manager does.
    RECT place(const DialogRect& units) const {
        RECT r{units.x, units.y, units.width, units.height};
        MapDialogRect(window_, &r);
        return {r.left, r.top, r.left + r.right, r.top + r.bottom};
    }

private:
    HMODULE module_ = nullptr;
    std::vector<std::uint8_t> bytes_;
    HWND window_ = nullptr;
};

const char* class_of(ControlKind kind) {
    switch (kind) {
        case ControlKind::ComboBox:
            return "ComboBox";
        case ControlKind::PushButton:
            return "Button";
        case ControlKind::Picture:
        case ControlKind::Static:
            return "Static";
        case ControlKind::Edit:
            return "Edit";
        case ControlKind::ProgressBar:
            return "msctls_progress32";
    }
    return "";
}

bool same_text_ignoring_case(std::string a, std::string b) {
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a == b;
}

std::string screenshot_path(const Build& b, const char* layout) {
    return std::string(HIDPROG_SCREENSHOT_DIR) + "/" + b.name + "-" + layout + ".png";
}

// The running dialog's controls against the template, in the layout the
// model's states give.
void expect_controls_as_template(HWND dlg, const TemplateCopy& copy,
                                 const std::array<ControlState, kControlCount>& states) {
    const std::vector<HWND> children = driver::child_controls(dlg);
    ASSERT_EQ(children.size(), kControlCount);
    const RECT client = driver::client_rect_on_screen(dlg);
    const RECT size = copy.place(kDialogUnits);
    EXPECT_EQ(client.right - client.left, size.right - size.left);
    EXPECT_EQ(client.bottom - client.top, size.bottom - size.top);
    for (std::size_t i = 0; i < kControlCount; ++i) {
        const TemplateControl& t = kTemplate102[i];
        SCOPED_TRACE(std::string(t.name));
        HWND c = children[i];
        EXPECT_EQ(driver::control_id(c), t.id);
        EXPECT_TRUE(same_text_ignoring_case(driver::class_name(c), class_of(t.kind)))
            << driver::class_name(c);
        EXPECT_EQ(driver::is_visible(c), states[i].visible);
        EXPECT_EQ(driver::is_enabled(c), states[i].enabled);
        const RECT at = driver::control_rect(c);
        const RECT expected = copy.place(t.units);
        if (t.kind == ControlKind::ComboBox) {
            // Its template height is that of the dropped list; the box
            // itself is as high as its edit field.
            EXPECT_EQ(at.left, expected.left);
            EXPECT_EQ(at.top, expected.top);
            EXPECT_EQ(at.right, expected.right);
        } else if (t.kind == ControlKind::Picture) {
            // A bitmap static takes its bitmap's size, 101 x 33 pixels.
            EXPECT_EQ(at.left, expected.left);
            EXPECT_EQ(at.top, expected.top);
            EXPECT_EQ(at.right - at.left, 101);
            EXPECT_EQ(at.bottom - at.top, 33);
        } else {
            EXPECT_EQ(at, expected);
        }
        if (t.kind == ControlKind::PushButton ||
            (t.kind == ControlKind::Static && t.control != Control::Crc)) {
            EXPECT_EQ(driver::window_text(c), std::string(t.text));
        }
    }
}

std::array<ControlState, kControlCount> revealed_states() {
    std::array<ControlState, kControlCount> states = start_states();
    for (Control c : {Control::MassErase, Control::Reconnect, Control::Write, Control::Verify,
                      Control::Read, Control::ExitIsp}) {
        states[static_cast<std::size_t>(c)] = {true, true};
    }
    return states;
}

// The dialog the program shows, once it is up.
struct Running {
    explicit Running(const Build& b, std::vector<std::string> extra = {})
        : build(b), program([&] {
              std::vector<std::string> argv{b.path, "--simulate"};
              argv.insert(argv.end(), extra.begin(), extra.end());
              return driver::Program::start(argv);
          }()) {
        dlg = program.wait_window(b.caption);
    }
    HWND control(int id) const { return driver::find_control(dlg, id); }

    // The next box or file dialog other than the dialog itself, once the
    // one before it has gone.
    HWND next_box(HWND before = nullptr,
                  driver::milliseconds timeout = driver::kWaitTimeout) const {
        if (before != nullptr) {
            driver::wait_until([&] { return !IsWindow(before) || !driver::is_visible(before); });
        }
        return program.wait_message_box(dlg, timeout);
    }

    // Open File answered with `path` in the file dialog.
    bool open_file(const std::string& path) const {
        if (!driver::click(control(IDC_OPEN_FILE))) return false;
        HWND files = next_box();
        if (files == nullptr) return false;
        // The explorer dialog's file name box (cmb13).
        HWND name = driver::find_control(files, 0x47C);
        if (name == nullptr) return false;
        std::wstring wide(path.begin(), path.end());
        SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        return driver::press_button(files, IDOK);
    }

    const Build& build;
    driver::Program program;
    HWND dlg = nullptr;
};

// Shift+F6 typed on the control with this ID until the engineering
// buttons show; false when they never did.
bool reveal(const Running& app, int id) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!driver::press_keys(app.control(id), {VK_SHIFT, VK_F6})) continue;
        if (driver::wait_until([&] { return driver::is_visible(app.control(IDC_EXIT_ISP)); },
                               driver::milliseconds(2000))) {
            return true;
        }
    }
    return false;
}

class DialogTest : public ::testing::TestWithParam<Build> {};

TEST_P(DialogTest, LooksLikeTheTemplatePlainAndAfterShiftF6OnAFocusedButton) {
    const Build& b = GetParam();
    TemplateCopy copy(b.path);
    ASSERT_TRUE(copy.ok());
    Running app(b);
    ASSERT_NE(app.dlg, nullptr) << app.program.err();
    EXPECT_EQ(driver::window_text(app.dlg), b.caption);
    EXPECT_EQ(driver::style(app.dlg) & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    EXPECT_NE(driver::ex_style(app.dlg) & WS_EX_APPWINDOW, 0);
    // The fields as OnInitDialog leaves them: "0000H" gone, the combo box's
    // text and its one item PELORIAN.
    EXPECT_EQ(driver::window_text(app.control(IDC_CRC)), "");
    EXPECT_EQ(driver::window_text(app.control(IDC_CHIP)), "PELORIAN");
    EXPECT_EQ(SendMessageW(app.control(IDC_CHIP), CB_GETCOUNT, 0, 0), 1);
    {
        SCOPED_TRACE("plain");
        expect_controls_as_template(app.dlg, copy, start_states());
    }
    const std::string plain = screenshot_path(b, "plain");
    EXPECT_TRUE(driver::save_screenshot(app.dlg, plain));
    std::cout << "screenshot: " << plain << std::endl;

    // Keys that are not the chord, on the focused Open File, then Enter
    // there, which presses it: once its file dialog is up, the keys before
    // it have all been read, and none revealed anything.
    HWND open = app.control(IDC_OPEN_FILE);
    ASSERT_TRUE(driver::press_keys(open, {VK_F6}));
    ASSERT_TRUE(driver::press_keys(open, {VK_SHIFT, VK_F5}));
    ASSERT_TRUE(driver::press_keys(open, {VK_CONTROL, VK_F6}));
    ASSERT_TRUE(driver::press_keys(open, {VK_RETURN}));
    HWND files = app.next_box();
    ASSERT_NE(files, nullptr);
    for (int id : {IDC_MASS_ERASE, IDC_RECONNECT, IDC_WRITE, IDC_VERIFY, IDC_READ, IDC_EXIT_ISP}) {
        EXPECT_FALSE(driver::is_visible(app.control(id))) << id;
    }
    // Cancelled: the path is empty, which cannot be opened.
    ASSERT_TRUE(driver::press_button(files, IDCANCEL));
    HWND box = app.next_box(files);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(driver::message_box_text(box), "Open file error !!");
    EXPECT_EQ(driver::message_box_caption(box), b.name);
    ASSERT_TRUE(driver::press_button(box, IDOK));
    ASSERT_TRUE(driver::wait_until([&] { return !IsWindow(box); }));

    // The chord on Auto Update. Until the dialog has seen Open File's end
    // (which shows nothing once its box is gone) it refuses keys, and the
    // closing box hands the focus back meanwhile: the chord is typed again
    // until it has been taken, which it may be as often as it likes.
    ASSERT_TRUE(reveal(app, IDC_AUTO_UPDATE));
    {
        SCOPED_TRACE("engineering");
        expect_controls_as_template(app.dlg, copy, revealed_states());
    }
    const std::string engineering = screenshot_path(b, "engineering");
    EXPECT_TRUE(driver::save_screenshot(app.dlg, engineering));
    std::cout << "screenshot: " << engineering << std::endl;

    // Escape ends the dialog and with it the program.
    ASSERT_TRUE(driver::post_key(app.control(IDC_AUTO_UPDATE), VK_ESCAPE));
    EXPECT_EQ(app.program.wait_exit(), 0);
}

std::string crc_text(const std::string& image) {
    std::vector<std::uint8_t> buffer(65536, 0xFF);
    std::copy(image.begin(), image.end(), buffer.begin());
    char text[16];
    std::snprintf(text, sizeof text, "%4Xh",
                  static_cast<unsigned>(quell::ComputeCrc16(buffer.data(), 65536, 0xFFFF, 0)));
    return text;
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256 + 1) & 0xFF);
    return bytes;
}

TEST_P(DialogTest, AutoUpdateClickedThroughProgramsTheSimulatedChip) {
    const Build& b = GetParam();
    quell::testing::TempDir dir;
    const std::string image = pattern(5000);
    const std::string path = dir.write("image.bin", image);
    Running app(b);
    ASSERT_NE(app.dlg, nullptr) << app.program.err();

    // Open File: the session's filter in the dialog's list of types.
    ASSERT_TRUE(driver::click(app.control(IDC_OPEN_FILE)));
    HWND files = app.next_box();
    ASSERT_NE(files, nullptr);
    HWND types = driver::find_control(files, 0x470);  // cmb1
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(driver::combo_item_text(types, 0), "Binary Files (*.bin)");
    EXPECT_EQ(driver::combo_item_text(types, 1), "Intel HEX (*.hex;*.ihex)");
    EXPECT_EQ(driver::combo_item_text(types, 2),
              "Motorola S-record (*.srec;*.s19;*.s28;*.s37;*.mot)");
    EXPECT_EQ(driver::combo_item_text(types, 3), "ELF (*.elf;*.axf)");
    EXPECT_EQ(driver::combo_item_text(types, 4), "All Files (*.*)");
    // The list as the user sees it, dropped down.
    SendMessageW(types, CB_SHOWDROPDOWN, TRUE, 0);
    const std::string dialog_shot = screenshot_path(b, "file-dialog");
    EXPECT_TRUE(driver::save_screenshot(files, dialog_shot));
    std::cout << "screenshot: " << dialog_shot << std::endl;
    // The dropped list is a window of its own (the program's, not ours).
    HWND list = nullptr;
    ASSERT_TRUE(driver::wait_until([&] {
        list = FindWindowW(L"ComboLBox", nullptr);
        return list != nullptr && IsWindowVisible(list);
    }));
    const std::string types_shot = screenshot_path(b, "file-types");
    EXPECT_TRUE(driver::save_screenshot(list, types_shot));
    std::cout << "screenshot: " << types_shot << std::endl;
    SendMessageW(types, CB_SHOWDROPDOWN, FALSE, 0);
    ASSERT_TRUE(driver::press_button(files, IDCANCEL));
    HWND refused = app.next_box(files);
    ASSERT_NE(refused, nullptr);
    ASSERT_TRUE(driver::press_button(refused, IDOK));
    driver::wait_until([&] { return !IsWindow(refused); });

    ASSERT_TRUE(driver::wait_until([&] { return driver::is_enabled(app.control(IDC_OPEN_FILE)); }));
    ASSERT_TRUE(app.open_file(path));
    const std::string crc = crc_text(image);
    ASSERT_TRUE(driver::wait_until([&] {
        return driver::window_text(app.control(IDC_CRC)) == crc;
    })) << driver::window_text(app.control(IDC_CRC));
    EXPECT_EQ(driver::window_text(app.control(IDC_FILE_PATH)), path);

    ASSERT_TRUE(driver::click(app.control(IDC_AUTO_UPDATE)));
    HWND box = app.next_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(driver::message_box_text(box), "ButtonAuto Function OK !");
    EXPECT_EQ(driver::message_box_caption(box), b.name);
    EXPECT_EQ(GetWindow(box, GW_OWNER), app.dlg);
    // Shown inside the bracket: the nine disabled, the hidden ones too, and
    // the bar at its end, 10 + one step a block.
    for (int id : {IDC_RECONNECT, IDC_AUTO_UPDATE, IDC_OPEN_FILE, IDC_MASS_ERASE, IDC_WRITE,
                   IDC_VERIFY, IDC_READ, IDC_READ_PROTECT, IDC_EXIT_ISP}) {
        EXPECT_FALSE(driver::is_enabled(app.control(id))) << id;
    }
    const LRESULT maximum = 10 + b.flash_size / 256;
    HWND bar = app.control(IDC_PROGRESS);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), maximum);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), maximum);
    ASSERT_TRUE(driver::press_button(box, IDOK));

    // The nine back, Read Protect too though still hidden.
    ASSERT_TRUE(
        driver::wait_until([&] { return driver::is_enabled(app.control(IDC_READ_PROTECT)); }));
    for (int id : {IDC_RECONNECT, IDC_AUTO_UPDATE, IDC_OPEN_FILE, IDC_MASS_ERASE}) {
        EXPECT_TRUE(driver::is_enabled(app.control(id))) << id;
    }
    EXPECT_FALSE(driver::is_visible(app.control(IDC_READ_PROTECT)));
    EXPECT_FALSE(driver::is_visible(app.control(IDC_MASS_ERASE)));

    ASSERT_TRUE(driver::post_key(app.control(IDC_OPEN_FILE), VK_ESCAPE));
    EXPECT_EQ(app.program.wait_exit(), 0);
}

TEST(DialogRead, AsksForADumpAndGivesANameWithoutExtensionDmp) {
    const Build& b = kBuilds[1];
    quell::testing::TempDir dir;
    Running app(b);
    ASSERT_NE(app.dlg, nullptr) << app.program.err();
    ASSERT_TRUE(reveal(app, IDC_OPEN_FILE));
    ASSERT_TRUE(driver::click(app.control(IDC_READ)));
    HWND files = app.next_box();
    ASSERT_NE(files, nullptr);
    HWND types = driver::find_control(files, 0x470);  // cmb1
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(driver::combo_item_text(types, 0), "Dump Files (*.dmp)");
    EXPECT_EQ(driver::combo_item_text(types, 1), "All Files (*.*)");
    HWND name = driver::find_control(files, 0x47C);  // cmb13
    ASSERT_NE(name, nullptr);
    const std::string dump = dir.path("flash");
    const std::wstring wide(dump.begin(), dump.end());
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    ASSERT_TRUE(driver::press_button(files, IDOK));
    HWND box = app.next_box(files);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(driver::message_box_text(box), "Read Function OK !");
    EXPECT_EQ(driver::message_box_caption(box), b.name);
    ASSERT_TRUE(driver::press_button(box, IDOK));
    // The simulated chip's flash, erased: the whole 32 KB of 0xFF.
    EXPECT_EQ(quell::testing::read_file(dump + ".dmp"), std::string(32768, '\xFF'));
    EXPECT_EQ(app.program.close(app.dlg), 0);
}

// Without --simulate the operations go to the machine's HID devices through
// SetupDi and hid.dll, as hidprog-cli.exe's do: wine has none that is a boot
// loader.
TEST(DialogMachine, MassEraseOnTheMachinesOwnDevicesFindsNoBootLoader) {
    const Build& b = kBuilds[0];
    driver::Program program = driver::Program::start({b.path});
    HWND dlg = program.wait_window(b.caption);
    ASSERT_NE(dlg, nullptr) << program.err();
    ASSERT_TRUE(driver::press_keys(driver::find_control(dlg, IDC_AUTO_UPDATE), {VK_SHIFT, VK_F6}));
    HWND erase = driver::find_control(dlg, IDC_MASS_ERASE);
    ASSERT_TRUE(driver::wait_until([&] { return driver::is_visible(erase); }));
    ASSERT_TRUE(driver::click(erase));
    HWND box = program.wait_message_box(dlg);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(driver::message_box_text(box), "MassErase Function Fail !!!");
    EXPECT_EQ(driver::message_box_caption(box), b.name);
    ASSERT_TRUE(driver::press_button(box, IDOK));
    EXPECT_EQ(program.close(dlg), 0);
}

// The images a build makes (common/tests/data/images, made by the GNU tools
// from fw.bin): Open File shows the raw binary's CRC, Write and Verify take
// them, and the flash read back (Read, to a dump) is the raw binary's, 0xFF
// after it; Auto Update takes them too. A file that does not decode is
// refused with its reason, the path kept and the CRC blank.
TEST_P(DialogTest, BuildImagesGoInAsTheirRawBinary) {
    const Build& b = GetParam();
    quell::testing::TempDir dir;
    const std::string raw = quell::testing::read_file(QUELL_IMAGE_FIXTURES "/fw.bin");
    ASSERT_EQ(raw.size(), 4999u);
    std::string expected = raw;
    expected.resize(static_cast<std::size_t>(b.flash_size), '\xFF');
    // Answers the next box, which must say `text`.
    const auto answered = [](const Running& app, HWND before, const std::string& text) {
        HWND box = app.next_box(before);
        EXPECT_NE(box, nullptr);
        if (box == nullptr) return box;
        EXPECT_EQ(driver::message_box_text(box), text);
        EXPECT_TRUE(driver::press_button(box, IDOK));
        driver::wait_until([&] { return !IsWindow(box); });
        return box;
    };
    int run = 0;
    for (const char* file : {"fw.hex", "fw-mapped.srec", "fw.elf"}) {
        SCOPED_TRACE(file);
        ++run;
        const std::string path = dir.write(
            file, quell::testing::read_file(std::string(QUELL_IMAGE_FIXTURES "/") + file));
        Running app(b);
        ASSERT_NE(app.dlg, nullptr) << app.program.err();
        ASSERT_TRUE(app.open_file(path));
        ASSERT_TRUE(driver::wait_until([&] {
            return driver::window_text(app.control(IDC_CRC)) == crc_text(raw);
        })) << driver::window_text(app.control(IDC_CRC));
        EXPECT_EQ(driver::window_text(app.control(IDC_FILE_PATH)), path);
        if (std::string(file) == "fw.elf") {
            const std::string shot = screenshot_path(b, "opened-elf");
            EXPECT_TRUE(driver::save_screenshot(app.dlg, shot));
            std::cout << "screenshot: " << shot << std::endl;
        }
        ASSERT_TRUE(reveal(app, IDC_OPEN_FILE));
        ASSERT_TRUE(driver::click(app.control(IDC_WRITE)));
        HWND box = answered(app, nullptr, "Write Function OK !");
        ASSERT_TRUE(
            driver::wait_until([&] { return driver::is_enabled(app.control(IDC_VERIFY)); }));
        ASSERT_TRUE(driver::click(app.control(IDC_VERIFY)));
        box = answered(app, box, "Verify Function OK !");
        ASSERT_TRUE(driver::wait_until([&] { return driver::is_enabled(app.control(IDC_READ)); }));

        ASSERT_TRUE(driver::click(app.control(IDC_READ)));
        HWND files = app.next_box(box);
        ASSERT_NE(files, nullptr);
        HWND name = driver::find_control(files, 0x47C);  // cmb13
        ASSERT_NE(name, nullptr);
        // No extension of its own, so that the dialog adds .dmp.
        const std::string dump = dir.path("flash-" + std::to_string(run));
        const std::wstring wide(dump.begin(), dump.end());
        SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        ASSERT_TRUE(driver::press_button(files, IDOK));
        box = answered(app, files, "Read Function OK !");
        EXPECT_TRUE(quell::testing::read_file(dump + ".dmp") == expected);

        ASSERT_TRUE(
            driver::wait_until([&] { return driver::is_enabled(app.control(IDC_AUTO_UPDATE)); }));
        ASSERT_TRUE(driver::click(app.control(IDC_AUTO_UPDATE)));
        answered(app, box, "ButtonAuto Function OK !");
        ASSERT_TRUE(
            driver::wait_until([&] { return driver::is_enabled(app.control(IDC_OPEN_FILE)); }));
        EXPECT_EQ(app.program.close(app.dlg), 0);
    }

    // Line 2 gives the bytes of line 1 again.
    const std::string bad =
        dir.write("overlap.hex", ":0400000001020304F2\n:020002000506F1\n:00000001FF\n");
    Running app(b);
    ASSERT_NE(app.dlg, nullptr) << app.program.err();
    ASSERT_TRUE(app.open_file(bad));
    // The file dialog may still be going: the box is the one with a text.
    HWND refused = nullptr;
    ASSERT_TRUE(driver::wait_until([&] {
        refused = app.next_box();
        return refused != nullptr && !driver::message_box_text(refused).empty();
    }));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(
        driver::message_box_text(refused),
        "Cannot load " + bad + ": line 2: address 0x00000002 is given twice, line 1 gave it first");
    const std::string shot = screenshot_path(b, "refused-hex");
    EXPECT_TRUE(driver::save_screenshot(refused, shot));
    std::cout << "screenshot: " << shot << std::endl;
    ASSERT_TRUE(driver::press_button(refused, IDOK));
    ASSERT_TRUE(driver::wait_until([&] { return driver::is_enabled(app.control(IDC_OPEN_FILE)); }));
    EXPECT_EQ(driver::window_text(app.control(IDC_FILE_PATH)), bad);
    EXPECT_EQ(driver::window_text(app.control(IDC_CRC)), "");
    EXPECT_EQ(app.program.close(app.dlg), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, DialogTest, ::testing::ValuesIn(kBuilds),
                         [](const auto& build_info) { return build_name(build_info.param); });

TEST(DialogTimeOut, NoBootLoaderWithinElevenAttemptsIsToldOnTheDialogWithoutACaption) {
    Running app(kBuilds[0], {"--sim-fault", "absent"});
    ASSERT_NE(app.dlg, nullptr) << app.program.err();
    const auto cpu_before = app.program.cpu_time();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver::click(app.control(IDC_AUTO_UPDATE)));
    // Eleven attempts a second apart.
    HWND box = app.next_box(nullptr, driver::milliseconds(60000));
    ASSERT_NE(box, nullptr);
    // Those ten seconds and more are spent asleep: a wait that looped on the
    // clock would cost as much processor time as it lasts.
    const auto waited = std::chrono::steady_clock::now() - started;
    const auto cpu = app.program.cpu_time() - cpu_before;
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(cpu, std::chrono::milliseconds(1000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count() << " ms of "
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_EQ(driver::message_box_text(box), "Time Out !! Please check device and try again.");
    EXPECT_EQ(driver::message_box_caption(box), "");
    EXPECT_EQ(GetWindow(box, GW_OWNER), app.dlg);
    ASSERT_TRUE(driver::press_button(box, IDOK));
    ASSERT_TRUE(
        driver::wait_until([&] { return driver::is_enabled(app.control(IDC_AUTO_UPDATE)); }));
    EXPECT_EQ(app.program.close(app.dlg), 0);
}

// How the dialog is asked to end while it is idle, and while an update
// runs: then it stays until the update's box has been answered.
struct EndRow {
    const char* name;
    bool during_update;
    const char* how;  // "escape", "close", "enter"
};

class DialogEndTest : public ::testing::TestWithParam<EndRow> {};

TEST_P(DialogEndTest, EndsTheProgramAtOnceOrAfterTheOperation) {
    const EndRow& row = GetParam();
    quell::testing::TempDir dir;
    // Every report takes 3 ms, so the update is still running when the
    // request comes.
    Running app(kBuilds[1], {"--sim-fault", "report-time:3"});
    ASSERT_NE(app.dlg, nullptr) << app.program.err();
    auto ask = [&] {
        if (std::string(row.how) == "escape") {
            return driver::post_key(app.control(IDC_AUTO_UPDATE), VK_ESCAPE);
        }
        if (std::string(row.how) == "close") return driver::post_close(app.dlg);
        // Enter with the focus on the path box, no button's.
        HWND edit = app.control(IDC_FILE_PATH);
        PostMessageW(app.dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
        if (!driver::wait_until([&] { return driver::focused_control(app.dlg) == edit; })) {
            return false;
        }
        return driver::post_key(edit, VK_RETURN);
    };
    if (!row.during_update) {
        ASSERT_TRUE(ask());
        EXPECT_EQ(app.program.wait_exit(), 0);
        return;
    }
    ASSERT_TRUE(app.open_file(dir.write("image.bin", pattern(32768))));
    ASSERT_TRUE(
        driver::wait_until([&] { return !driver::window_text(app.control(IDC_CRC)).empty(); }));
    ASSERT_TRUE(
        driver::wait_until([&] { return driver::is_enabled(app.control(IDC_AUTO_UPDATE)); }));
    // Posted behind the click, so read once the update runs.
    ASSERT_TRUE(driver::click(app.control(IDC_AUTO_UPDATE)));
    ASSERT_TRUE(ask());
    HWND box = app.next_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(driver::message_box_text(box), "ButtonAuto Function OK !");
    EXPECT_TRUE(driver::is_visible(app.dlg));
    EXPECT_TRUE(app.program.running());
    ASSERT_TRUE(driver::press_button(box, IDOK));
    EXPECT_EQ(app.program.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialog, DialogEndTest,
                         ::testing::Values(EndRow{"EscapeWhileIdle", false, "escape"},
                                           EndRow{"CloseBoxWhileIdle", false, "close"},
                                           EndRow{"EnterWithNoButtonFocused", false, "enter"},
                                           EndRow{"EscapeDuringAnUpdate", true, "escape"},
                                           EndRow{"CloseBoxDuringAnUpdate", true, "close"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// The session's end as the system tells a window of it: asked first
// (WM_QUERYENDSESSION), the dialog lets it end and goes on; told
// (WM_ENDSESSION), it stops an update at its next report, lets the device
// go and ends with 143, as SIGTERM ends the Linux dialog. Sent as the
// system sends them, each waited for.
struct EndSessionRow {
    const char* name;
    const char* when;  // "idle", "update", "box"
};

class DialogEndSessionTest : public ::testing::TestWithParam<EndSessionRow> {};

// The answer to a message sent to the dialog's thread; nothing when it did
// not come back within `bound`.
std::optional<LRESULT> sent(HWND window, UINT message, WPARAM w, LPARAM l,
                            driver::milliseconds bound = driver::kWaitTimeout) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, message, w, l, SMTO_NORMAL, static_cast<UINT>(bound.count()),
                            &result) == 0) {
        return std::nullopt;
    }
    return static_cast<LRESULT>(result);
}

TEST_P(DialogEndSessionTest, LetsTheSessionEndStoppingAnUpdateFirst) {
    const EndSessionRow& row = GetParam();
    const std::string when = row.when;
    quell::testing::TempDir dir;
    // 100 ms a report: the rest of an update would take far longer than the
    // bound WM_ENDSESSION is given to come back in. 3 ms to reach its box.
    Running app(kBuilds[1], {"--sim-fault", when == "box" ? "report-time:3" : "report-time:100"});
    ASSERT_NE(app.dlg, nullptr) << app.program.err();
    HWND bar = app.control(IDC_PROGRESS);
    HWND box = nullptr;
    if (when != "idle") {
        ASSERT_TRUE(app.open_file(dir.write("image.bin", pattern(20000))));
        ASSERT_TRUE(
            driver::wait_until([&] { return !driver::window_text(app.control(IDC_CRC)).empty(); }));
        ASSERT_TRUE(
            driver::wait_until([&] { return driver::is_enabled(app.control(IDC_AUTO_UPDATE)); }));
        ASSERT_TRUE(driver::click(app.control(IDC_AUTO_UPDATE)));
        if (when == "box") {
            box = app.next_box();
            ASSERT_NE(box, nullptr);
            ASSERT_EQ(driver::message_box_text(box), "ButtonAuto Function OK !");
        } else {
            // Past the erase (the bar at 10), into the blocks.
            ASSERT_TRUE(
                driver::wait_until([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) > 11; }));
        }
    }
    EXPECT_EQ(sent(app.dlg, WM_QUERYENDSESSION, 0, 0), std::optional<LRESULT>(TRUE));
    if (when == "update") {
        // Asked only: the update goes on.
        const LRESULT at = SendMessageW(bar, PBM_GETPOS, 0, 0);
        EXPECT_TRUE(driver::wait_until([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) > at; }));
    }
    EXPECT_TRUE(app.program.running());

    // Back within the bound, the update stopped at its next report: the
    // dialog ended (its end comes only after the operation's, which lets the
    // device go) before the message returned. Under its box it cannot: the
    // box is closed, and the rest follows.
    ASSERT_TRUE(sent(app.dlg, WM_ENDSESSION, TRUE, 0).has_value());
    if (when == "box") {
        EXPECT_TRUE(driver::wait_until([&] { return !IsWindow(box); }));
    } else {
        EXPECT_FALSE(IsWindow(app.dlg));
    }
    EXPECT_EQ(app.program.wait_exit(), 143);
}

INSTANTIATE_TEST_SUITE_P(Dialog, DialogEndSessionTest,
                         ::testing::Values(EndSessionRow{"Idle", "idle"},
                                           EndSessionRow{"DuringAnUpdate", "update"},
                                           EndSessionRow{"UnderTheUpdatesBox", "box"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace
