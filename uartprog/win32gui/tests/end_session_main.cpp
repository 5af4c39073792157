// The session's end in the middle of a burn, for burn_window_end_session.sh:
// the window program started beside a settings file that remembers the COM
// port, the image picked in Load Bin's dialog and Uart Burn clicked; once
// the burn programs, WM_QUERYENDSESSION (answered TRUE, the burn going on)
// and WM_ENDSESSION sent as the system sends them. WM_ENDSESSION must come
// back and the program end with 143 by itself; the script then reads the
// flash the stopped burn left. Exits 0 when all of it held. (Whether the
// port is closed before WM_ENDSESSION comes back is the model's test's:
// wine lets a second program open a COM port that one holds, so it cannot
// be seen from here.)
//
// usage: uartprog_win32gui_end_session WINDOW_EXE COMn IMAGE

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/testing/temp_dir.h"
#include "common/testing/window_driver_win32.h"
#include "uartprog/win32gui/tests/form_driver.h"

namespace {

using namespace quell::testing::win32;
using quell::uart::win32gui::test::Form;

int fail(const std::string& why) {
    std::fprintf(stderr, "uartprog_win32gui_end_session: %s\n", why.c_str());
    return 1;
}

bool sent(HWND window, UINT message, WPARAM w, DWORD_PTR& result) {
    return SendMessageTimeoutA(window, message, w, 0, SMTO_NORMAL,
                               static_cast<UINT>(kWaitTimeout.count()), &result) != 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) return fail("usage: WINDOW_EXE COMn IMAGE");
    const std::string port = argv[2];
    char image[MAX_PATH] = {};
    if (GetFullPathNameA(argv[3], sizeof image, image, nullptr) == 0) return fail("no such path");

    quell::testing::TempDir dir;
    const std::filesystem::path exe = std::filesystem::path(argv[1]).filename();
    std::filesystem::copy_file(argv[1], dir.path(exe.string()));
    dir.write(exe.stem().string() + ".INI", "[Form]\r\nComName=" + port + "\r\n");

    Program app = Program::start({dir.path(exe.string()), "--port", port});
    const Form form{app.wait_window()};
    if (form.window == nullptr) return fail("no window came: " + app.err());
    if (window_text(form["cb_com"]) != port) return fail(port + " is not selected");
    if (!quell::uart::win32gui::test::load_through_dialog(app, form, image)) {
        return fail("Load Bin's dialog did not take " + std::string(image));
    }
    if (!wait_until([&] { return !window_text(form["ed_size"]).empty(); })) {
        return fail("no image was loaded: " + window_text(form["MemoLog"]));
    }
    if (!click(form["bt_uart_burn"])) return fail("Uart Burn could not be clicked");
    auto log = [&] { return window_text(form["MemoLog"]); };
    if (!wait_until([&] { return log().find("Begin programming") != std::string::npos; },
                    std::chrono::minutes(2))) {
        return fail("the burn did not begin programming: " + log());
    }
    DWORD_PTR answer = 0;
    if (!sent(form.window, WM_QUERYENDSESSION, 0, answer)) {
        return fail("WM_QUERYENDSESSION did not come back");
    }
    if (answer != TRUE) return fail("WM_QUERYENDSESSION was answered " + std::to_string(answer));
    const std::size_t asked_at = log().size();
    if (!wait_until([&] { return log().size() > asked_at; })) {
        return fail("the burn did not go on after WM_QUERYENDSESSION: " + log());
    }

    if (!sent(form.window, WM_ENDSESSION, TRUE, answer)) {
        return fail("WM_ENDSESSION did not come back: the burn was not stopped");
    }
    const std::optional<int> status = app.wait_exit();
    if (status != 143) return fail("the window ended with " + std::to_string(status.value_or(-1)));
    std::printf("stopped by the session's end on %s, status 143\n", port.c_str());
    return 0;
}
