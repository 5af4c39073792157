// The serial programmer's form as it was drawn: every control's place in
// pixels of its parent at 120 dots per inch, its text and its fonts. Both
// views build the form from this table and scale it to the screen's dots
// per inch; creating the controls in the table's order gives the tab order.
#pragma once

#include <array>
#include <stdexcept>
#include <string_view>

namespace quell::uart {

inline constexpr int kLayoutDpi = 120;
// The outer size, frame included.
inline constexpr int kFormWidth = 935;
inline constexpr int kFormHeight = 692;

enum class ControlKind { Panel, Label, ComboBox, Memo, Button, LabeledEdit, Shape };

struct ControlPlace {
    std::string_view name;
    ControlKind kind;
    std::string_view parent;  // "MainForm" for the form itself
    int left;
    int top;
    int width;
    int height;
    // The caption, or a labelled edit's label; Label2 shows the part's
    // window caption instead.
    std::string_view text;
    int label_width = 0;  // a labelled edit's label
};

inline constexpr std::string_view kFormName = "MainForm";

inline constexpr std::array<ControlPlace, 18> kFormLayout{{
    {"Panel2", ControlKind::Panel, "MainForm", 551, 39, 149, 90, ""},
    {"Label1", ControlKind::Label, "Panel2", 20, 20, 93, 16, "Select ComPort"},
    {"cb_com", ControlKind::ComboBox, "Panel2", 20, 44, 109, 24, ""},
    {"MemoLog", ControlKind::Memo, "MainForm", 49, 226, 858, 376, ""},
    {"Button1", ControlKind::Button, "MainForm", 49, 610, 41, 31, "clr"},
    {"Panel1", ControlKind::Panel, "MainForm", 49, 49, 454, 80, " "},
    {"bt_load_bin", ControlKind::Button, "Panel1", 20, 20, 90, 30, "Load Bin"},
    {"bt_uart_burn", ControlKind::Button, "Panel1", 158, 20, 89, 30, "Uart Burn"},
    // Inside Panel1's area, but the form's own: created after Panel1, so it
    // lies above it.
    {"bt_close", ControlKind::Button, "MainForm", 364, 69, 90, 31, "Close"},
    {"bt_get_info", ControlKind::Button, "MainForm", 758, 89, 80, 30, "get_info"},
    {"Panel3", ControlKind::Panel, "MainForm", 49, 138, 838, 80, " "},
    {"ed_file", ControlKind::LabeledEdit, "Panel3", 39, 10, 730, 24, "File:", 25},
    {"ed_size", ControlKind::LabeledEdit, "Panel3", 354, 44, 90, 24, "Size:", 29},
    {"ed_sum", ControlKind::LabeledEdit, "Panel3", 542, 44, 89, 24, "CRC16: ", 48},
    {"bt_sync", ControlKind::Button, "MainForm", 857, 89, 60, 30, "SYNC"},
    {"LED", ControlKind::Shape, "MainForm", 719, 89, 21, 21, ""},
    {"Label2", ControlKind::Label, "MainForm", 551, 10, 184, 20, ""},
    {"Label3", ControlKind::Label, "MainForm", 768, 10, 48, 20, "V0.02"},
}};

// A labelled edit's label: this far to the left of its box, this high,
// centred on the box's height.
inline constexpr int kEditLabelSpacing = 3;
inline constexpr int kEditLabelHeight = 16;
// The rows of cb_com's list.
inline constexpr int kPortItemHeight = 16;

struct FontStyle {
    std::string_view family;
    int height;  // negative: the character height in pixels at 120 dpi
    bool bold = false;
    bool fixed_pitch = false;
};
inline constexpr FontStyle kFormFont{"MS Sans Serif", -14};
inline constexpr FontStyle kLogFont{"Courier New", -15, false, true};
inline constexpr FontStyle kTitleFont{"MS Sans Serif", -17, true};  // Label2, Label3

// The control of that name; every name the views use is in the table.
constexpr const ControlPlace& place_of(std::string_view name) {
    for (const ControlPlace& p : kFormLayout) {
        if (p.name == name) return p;
    }
    // A name missing from the table does not compile where it is looked up
    // at compile time.
    throw std::out_of_range("no control of that name on the form");
}

}  // namespace quell::uart
