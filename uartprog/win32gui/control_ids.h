// The control IDs of the Win32 form, stable so that tests find each control:
// 1001 and up in the layout's order (uartprog/model/form_layout.h), and a
// labelled edit's label 100 above its edit.
#pragma once

#include <cstddef>
#include <string_view>

#include "uartprog/model/form_layout.h"

namespace quell::uart::win32gui {

constexpr int control_id(std::string_view name) {
    for (std::size_t i = 0; i < kFormLayout.size(); ++i) {
        if (kFormLayout[i].name == name) return 1001 + static_cast<int>(i);
    }
    throw std::out_of_range("no control of that name on the form");
}

constexpr int label_id(std::string_view labelled_edit) { return control_id(labelled_edit) + 100; }

// The form's window class, for a test to find the window by.
inline constexpr const char* kFormClass = "TMainForm";

}  // namespace quell::uart::win32gui
