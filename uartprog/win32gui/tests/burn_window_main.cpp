// A whole burn from the window's buttons, for burn_window_vs_linux.sh: the
// window program started beside a settings file that remembers the COM
// port, the image picked in Load Bin's dialog, Uart Burn clicked, and what
// the log then holds written out byte for byte, with a screenshot of the
// window as it ends.
//
// usage: uartprog_win32gui_burn WINDOW_EXE COMn IMAGE LOG_OUT SCREENSHOT

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/testing/temp_dir.h"
#include "common/testing/window_driver_win32.h"
#include "uartprog/win32gui/tests/form_driver.h"

namespace {

using namespace quell::testing::win32;
using quell::uart::win32gui::test::Form;

int fail(const std::string& why) {
    std::fprintf(stderr, "uartprog_win32gui_burn: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 6) return fail("usage: WINDOW_EXE COMn IMAGE LOG_OUT SCREENSHOT");
    const std::string port = argv[2];
    char image[MAX_PATH] = {};
    // As Windows names the file: Z:\... for a path of the Linux side.
    if (GetFullPathNameA(argv[3], sizeof image, image, nullptr) == 0) return fail("no such path");

    quell::testing::TempDir dir;
    const std::filesystem::path exe = std::filesystem::path(argv[1]).filename();
    std::filesystem::copy_file(argv[1], dir.path(exe.string()));
    dir.write(exe.stem().string() + ".INI", "[Form]\r\nComName=" + port + "\r\n");

    Program app = Program::start({dir.path(exe.string()), "--port", port});
    const Form form{app.wait_window()};
    if (form.window == nullptr) return fail("no window came: " + app.err());
    if (window_text(form["cb_com"]) != port) {
        return fail(port + " is not selected but \"" + window_text(form["cb_com"]) + "\"");
    }
    if (!quell::uart::win32gui::test::load_through_dialog(app, form, image)) {
        return fail("Load Bin's dialog did not take " + std::string(image));
    }
    if (!wait_until([&] { return !window_text(form["ed_size"]).empty(); })) {
        return fail("no image was loaded: " + window_text(form["MemoLog"]));
    }
    if (!click(form["bt_uart_burn"])) return fail("Uart Burn could not be clicked");
    const std::chrono::minutes burn_time(3);
    if (!wait_until([&] { return !is_enabled(form["bt_uart_burn"]); }, burn_time) ||
        !wait_until([&] { return is_enabled(form["bt_uart_burn"]); }, burn_time)) {
        return fail("the burn did not end: " + window_text(form["MemoLog"]));
    }
    std::ofstream(argv[4], std::ios::binary) << window_text(form["MemoLog"]);
    if (!save_screenshot(form.window, argv[5])) return fail("no screenshot");
    if (!click(form["bt_close"])) return fail("Close could not be clicked");
    const std::optional<int> status = app.wait_exit();
    if (status != 0) return fail("the window ended with " + std::to_string(status.value_or(-1)));
    return 0;
}
