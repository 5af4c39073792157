// What the tests that drive the window programs share: the form's window
// and its controls by their IDs, and Load Bin's file dialog answered as a
// user types a name into it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/testing/window_driver_win32.h"
#include "uartprog/win32gui/control_ids.h"

namespace quell::uart::win32gui::test {

struct Form {
    HWND window = nullptr;
    HWND panel(const char* name) const {
        return quell::testing::win32::find_control(window, control_id(name));
    }
    HWND operator[](const char* name) const {
        const std::string_view parent = place_of(name).parent;
        HWND p = parent == kFormName ? window : panel(std::string(parent).c_str());
        return quell::testing::win32::find_control(p, control_id(name));
    }
};

// Load Bin's dialog answered with `path`; false when no dialog came or it
// did not take the name.
inline bool load_through_dialog(const quell::testing::win32::Program& app, const Form& form,
                                const std::string& path) {
    using namespace quell::testing::win32;
    if (!click(form["bt_load_bin"])) return false;
    HWND dialog = app.wait_message_box(form.window);
    if (dialog == nullptr) return false;
    // The file name box: a combo box in the dialogs of today (cmb13), an
    // edit in the older ones (edt1).
    HWND name = find_control(dialog, 0x47C);
    if (name == nullptr) name = find_control(dialog, 0x480);
    if (name == nullptr) return false;
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    if (!press_button(dialog, IDOK)) return false;
    return wait_until([&] { return !IsWindow(dialog); });
}

}  // namespace quell::uart::win32gui::test
