// Dialog template 102, the HID programmer's one dialog, as data: its size
// in dialog units and every control's ID, kind, text, place and state at
// start, in template order. The Qt view builds its widgets from this table;
// the Win32 view's .rc carries the same template for windres (which reads
// no C++), and its tests hold the window the .rc makes against this table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quell::hid::model {

// The template's control IDs; the statics without one share IDC_STATIC.
enum ControlId : int {
    IDC_STATIC = -1,
    IDC_MASS_ERASE = 1000,
    IDC_WRITE = 1001,
    IDC_READ = 1002,
    IDC_VERIFY = 1003,
    IDC_RECONNECT = 1005,
    IDC_PICTURE = 1006,
    IDC_CRC = 1008,
    IDC_CHIP = 1009,
    IDC_FILE_PATH = 1010,
    IDC_OPEN_FILE = 1011,
    IDC_AUTO_UPDATE = 1012,
    IDC_READ_PROTECT = 1014,
    IDC_EXIT_ISP = 1015,
    IDC_PROGRESS = 1017,
};

inline constexpr int IDD_ISP_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;  // the application icon
inline constexpr int IDB_PICTURE = 141;    // the picture's bitmap

// Every control of the template, in its order. The four statics without an
// ID are told apart here by what they show.
enum class Control : int {
    Chip,
    OpenFile,
    AutoUpdate,
    Reconnect,
    MassErase,
    Write,
    Verify,
    Read,
    ReadProtect,
    ExitIsp,
    Picture,
    Notice,
    CrcLabel,
    Crc,
    SelectIcLabel,
    FileLabel,
    FilePath,
    Progress,
};
inline constexpr std::size_t kControlCount = 18;

enum class ControlKind { ComboBox, PushButton, Picture, Static, Edit, ProgressBar };

// x, y, width and height in dialog units.
struct DialogRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DialogRect&) const = default;
};

struct TemplateControl {
    Control control;
    int id;
    // The widget's name in the Qt view, which its tests find it by: "id1011",
    // or a word for a static without an ID.
    std::string_view name;
    ControlKind kind;
    std::string_view text;
    DialogRect units;
    bool visible;  // at start
    bool enabled;  // at start
};

// The template's place and size. Its font is 9-point "新細明體".
inline constexpr DialogRect kDialogUnits{0, 0, 250, 155};
inline constexpr int kFontPoints = 9;
inline constexpr std::string_view kFontFace = "新細明體";

// The two lines beside the picture: what the program is and which chips it
// serves.
inline constexpr std::string_view kNotice = "quelltools USB ISP\nQUELLARD / QUELLINE";
// The combo box's one list item, which OnInitDialog also makes its text.
inline constexpr std::string_view kChipItem = "PELORIAN";

inline constexpr std::array<TemplateControl, kControlCount> kTemplate102{{
    {Control::Chip, IDC_CHIP, "id1009", ControlKind::ComboBox, "", {47, 0, 128, 72}, false, false},
    {Control::OpenFile,
     IDC_OPEN_FILE,
     "id1011",
     ControlKind::PushButton,
     "Open File",
     {16, 62, 90, 24},
     true,
     true},
    {Control::AutoUpdate,
     IDC_AUTO_UPDATE,
     "id1012",
     ControlKind::PushButton,
     "Auto Update",
     {140, 62, 90, 24},
     true,
     true},
    {Control::Reconnect,
     IDC_RECONNECT,
     "id1005",
     ControlKind::PushButton,
     "Re-connect",
     {17, 90, 50, 14},
     false,
     true},
    {Control::MassErase,
     IDC_MASS_ERASE,
     "id1000",
     ControlKind::PushButton,
     "Mass Erase",
     {73, 90, 50, 14},
     false,
     true},
    {Control::Write,
     IDC_WRITE,
     "id1001",
     ControlKind::PushButton,
     "Write",
     {129, 90, 50, 14},
     false,
     true},
    {Control::Verify,
     IDC_VERIFY,
     "id1003",
     ControlKind::PushButton,
     "Verify",
     {185, 90, 50, 14},
     false,
     true},
    {Control::Read,
     IDC_READ,
     "id1002",
     ControlKind::PushButton,
     "Read",
     {73, 108, 50, 14},
     false,
     true},
    {Control::ReadProtect,
     IDC_READ_PROTECT,
     "id1014",
     ControlKind::PushButton,
     "Read Protect",
     {129, 108, 50, 14},
     false,
     false},
    {Control::ExitIsp,
     IDC_EXIT_ISP,
     "id1015",
     ControlKind::PushButton,
     "Exit ISP",
     {17, 108, 50, 14},
     false,
     true},
    {Control::Picture,
     IDC_PICTURE,
     "id1006",
     ControlKind::Picture,
     "",
     {24, 126, 67, 22},
     true,
     true},
    {Control::Notice,
     IDC_STATIC,
     "notice",
     ControlKind::Static,
     kNotice,
     {114, 130, 97, 18},
     true,
     true},
    {Control::CrcLabel,
     IDC_STATIC,
     "crcLabel",
     ControlKind::Static,
     "CRC16 :",
     {20, 48, 27, 8},
     true,
     true},
    {Control::Crc, IDC_CRC, "id1008", ControlKind::Static, "0000H", {51, 48, 29, 8}, true, true},
    {Control::SelectIcLabel,
     IDC_STATIC,
     "selectIcLabel",
     ControlKind::Static,
     "Select IC: ",
     {7, 5, 33, 8},
     false,
     false},
    {Control::FileLabel,
     IDC_STATIC,
     "fileLabel",
     ControlKind::Static,
     "File:",
     {7, 18, 14, 8},
     true,
     true},
    {Control::FilePath,
     IDC_FILE_PATH,
     "id1010",
     ControlKind::Edit,
     "",
     {26, 17, 216, 26},
     true,
     true},
    {Control::Progress,
     IDC_PROGRESS,
     "id1017",
     ControlKind::ProgressBar,
     "",
     {82, 45, 160, 13},
     true,
     true},
}};

constexpr const TemplateControl& template_control(Control control) {
    return kTemplate102[static_cast<std::size_t>(control)];
}

// The control with this ID; nullptr for IDC_STATIC and IDs not in the template.
constexpr const TemplateControl* template_control_by_id(int id) {
    if (id == IDC_STATIC) return nullptr;
    for (const TemplateControl& c : kTemplate102) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// The nine buttons DisableOperationButtons and EnableOperationButtons
// change, in that order.
inline constexpr std::array<Control, 9> kOperationButtons{
    Control::Reconnect, Control::AutoUpdate,  Control::OpenFile,
    Control::MassErase, Control::Write,       Control::Verify,
    Control::Read,      Control::ReadProtect, Control::ExitIsp};

// The six RevealEngineeringButtons enables and shows, in that order.
inline constexpr std::array<Control, 6> kEngineeringButtons{Control::MassErase, Control::Reconnect,
                                                            Control::Write,     Control::Verify,
                                                            Control::Read,      Control::ExitIsp};

}  // namespace quell::hid::model
