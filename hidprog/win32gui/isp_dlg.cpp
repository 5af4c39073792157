#include "hidprog/win32gui/isp_dlg.h"

#include <commctrl.h>
#include <commdlg.h>

#include <csignal>
#include <vector>

#include "common/win32gui/owned_dialogs.h"

#include "hidprog/win32/hid_win32_transport.h"
#include "hidprog/win32/hub_driver_win32.h"

using quell::hid::model::Control;
using quell::hid::model::DialogEnd;
using quell::hid::model::DialogKey;
using quell::hid::model::KeyOutcome;

namespace {

std::string window_text(HWND window) {
    const int length = GetWindowTextLengthA(window);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int got = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

std::string executable_path() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD got = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) return {};
        if (got < path.size()) return std::string(path.data(), got);
        path.resize(path.size() * 2);
    }
}

UINT icon_style(quell::hid::MessageIcon icon) {
    switch (icon) {
        case quell::hid::MessageIcon::Information:
            return MB_ICONINFORMATION;
        case quell::hid::MessageIcon::Error:
            return MB_ICONERROR;
        case quell::hid::MessageIcon::None:
            break;
    }
    return 0;
}

// "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*": the file dialog's pairs
// of a description and its patterns, each ended by a NUL, the list by two.
std::string filter_for_dialog(std::string_view filter) {
    std::string list(filter);
    for (char& c : list) {
        if (c == '|') c = '\0';
    }
    list.append(2, '\0');
    return list;
}

// "*.dmp" as the dialog takes a default extension: without "*." or ".".
std::string default_extension(std::string_view extension) {
    if (extension.starts_with("*.")) extension.remove_prefix(2);
    if (extension.starts_with(".")) extension.remove_prefix(1);
    return std::string(extension);
}

DialogKey dialog_key(WPARAM virtual_key) {
    switch (virtual_key) {
        case VK_F6:
            return DialogKey::F6;
        case VK_ESCAPE:
            return DialogKey::Escape;
        case VK_RETURN:
            return DialogKey::Enter;
        default:
            return DialogKey::Other;
    }
}

// The modifiers as they were when the key's message was made.
quell::hid::model::KeyModifiers key_modifiers() {
    return {GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_MENU) < 0};
}

// The file dialog's name buffer, as large as the dump's.
constexpr std::size_t kFileNameBuffer = 2562;

}  // namespace

// The model's calls, turned into the dialog's controls. They come on the
// dialog's thread: the model has the operations' reports brought there.
class CIspDlg::View final : public quell::hid::model::DialogControls,
                            public quell::hid::model::DialogProgress,
                            public quell::hid::model::DialogBoxes,
                            public quell::hid::model::DialogFrame {
public:
    explicit View(CIspDlg& dlg) : dlg_(dlg) {}

    quell::hid::model::DialogViews views() { return {*this, *this, *this, *this}; }

    void set_enabled(Control c, bool enabled) override {
        EnableWindow(dlg_.control(c), enabled ? TRUE : FALSE);
    }
    void set_visible(Control c, bool visible) override {
        ShowWindow(dlg_.control(c), visible ? SW_SHOW : SW_HIDE);
    }
    std::string control_text(Control c) override { return window_text(dlg_.control(c)); }
    void set_control_text(Control c, std::string_view text) override {
        SetWindowTextA(dlg_.control(c), std::string(text).c_str());
    }
    void add_chip_item(std::string_view item) override {
        const std::string text(item);
        SendMessageA(dlg_.control(Control::Chip), CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(text.c_str()));
    }
    void set_icons() override {
        SendMessageA(dlg_.hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(dlg_.m_hIcon));
        SendMessageA(dlg_.hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(dlg_.m_hIcon));
    }

    void progress_range(int low, int high) override {
        SendMessageA(dlg_.control(Control::Progress), PBM_SETRANGE32, static_cast<WPARAM>(low),
                     high);
    }
    void progress_position(int position) override {
        SendMessageA(dlg_.control(Control::Progress), PBM_SETPOS, static_cast<WPARAM>(position), 0);
    }
    void progress_step(int step) override {
        SendMessageA(dlg_.control(Control::Progress), PBM_SETSTEP, static_cast<WPARAM>(step), 0);
    }

    // Both kinds are owned by the dialog, which takes no input meanwhile;
    // the model gives the caption.
    void message_box(std::string_view text, quell::hid::MessageIcon icon,
                     std::string_view caption) override {
        MessageBoxA(dlg_.hwnd_, std::string(text).c_str(), std::string(caption).c_str(),
                    MB_OK | icon_style(icon));
    }

    std::optional<std::string> choose_file(const quell::hid::FileDialogRequest& request) override {
        const std::string filter = filter_for_dialog(request.filter);
        const std::string extension = default_extension(request.default_extension);
        std::vector<char> name(kFileNameBuffer, '\0');
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = dlg_.hwnd_;
        ofn.lpstrFilter = filter.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = name.data();
        ofn.nMaxFile = static_cast<DWORD>(name.size());
        ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
        // The toolkit's default flags: no read-only box, and a question
        // before an existing file is replaced.
        ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
        const BOOL chosen = request.save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
        if (!chosen) return std::nullopt;
        return std::string(name.data());
    }

    void close_modal() override { quell::win32gui::close_owned_dialogs(dlg_.hwnd_); }

    void end_dialog(DialogEnd how) override {
        dlg_.result_ = how == DialogEnd::Ok ? IDOK : IDCANCEL;
        dlg_.ended_ = true;
        if (dlg_.hwnd_ != nullptr) DestroyWindow(dlg_.hwnd_);
        // The loop may sit in GetMessage with nothing to come (an end asked
        // for by a sent message, WM_ENDSESSION): it wakes, sees the end.
        PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
    }

private:
    CIspDlg& dlg_;
};

CIspDlg::CIspDlg(const quell::Part& part, const Options& options) : part_(part) {
    m_hIcon =
        LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(quell::hid::model::IDR_MAINFRAME));

    quell::hid::HidTransport* transport = options.transport;
    if (transport == nullptr) {
        own_transport_ = quell::hid::make_win32_transport();
        transport = own_transport_.get();
    }
    quell::hid::ChipWalk* walk = options.walk;
    if (walk == nullptr) {
        own_walk_ = quell::hid::make_win32_chip_walk();
        walk = own_walk_.get();
    }
    quell::Clock& clock = options.clock != nullptr ? *options.clock : quell::system_clock();
    std::string name = options.application_name.empty()
                           ? quell::hid::model::application_name_for(executable_path())
                           : options.application_name;
    view_ = std::make_unique<View>(*this);
    model_ = std::make_unique<quell::hid::model::IspDlgModel>(
        part_, std::move(name), *transport, *walk, clock, view_->views(), runner_adapter_);
    model_->set_device_filter(options.device);
}

CIspDlg::~CIspDlg() {
    // The model lets a running operation finish, its boxes answered at once,
    // before the controls it reports to go.
    model_.reset();
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

INT_PTR CIspDlg::DoModal() {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    hwnd_ = CreateDialogParamA(GetModuleHandleA(nullptr),
                               MAKEINTRESOURCEA(quell::hid::model::IDD_ISP_DIALOG), nullptr,
                               &CIspDlg::dialog_procedure, reinterpret_cast<LPARAM>(this));
    if (hwnd_ == nullptr) return -1;
    // The dialog's own loop: its keys and clicks meet the model before the
    // dialog manager sees them.
    MSG msg;
    while (!ended_) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            // Someone asked the thread to quit: pass it on once the dialog is gone.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got == -1) break;
        if (PreTranslateMessage(msg)) continue;
        if (hwnd_ != nullptr && IsDialogMessageA(hwnd_, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return result_;
}

INT_PTR CALLBACK CIspDlg::dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        auto* dlg = reinterpret_cast<CIspDlg*>(l);
        SetWindowLongPtrA(window, DWLP_USER, l);
        dlg->hwnd_ = window;
        return dlg->OnInitDialog();
    }
    auto* dlg = reinterpret_cast<CIspDlg*>(GetWindowLongPtrA(window, DWLP_USER));
    if (dlg == nullptr) return FALSE;
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(window, DWLP_USER, 0);
        dlg->hwnd_ = nullptr;
        dlg->controls_.fill(nullptr);
        return FALSE;
    }
    return dlg->on_message(message, w, l);
}

INT_PTR CIspDlg::on_message(UINT message, WPARAM w, LPARAM /*l*/) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(w);
            if (id == IDOK || id == IDCANCEL) {
                model_->request_end(id == IDOK ? DialogEnd::Ok : DialogEnd::Cancel);
                return TRUE;
            }
            if (HIWORD(w) == BN_CLICKED && model_->OnCommand(id)) return TRUE;
            return FALSE;
        }
        case WM_CLOSE:
            model_->request_end(DialogEnd::Cancel);
            return TRUE;
        // The session may end whenever it likes: an update is not a reason
        // to hold it up, and the update is stopped when it does end.
        case WM_QUERYENDSESSION:
            SetWindowLongPtrA(hwnd_, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_ENDSESSION:
            // The system may end the process as soon as this returns: the
            // update stops at its next report and lets the device go first.
            // SIGTERM is the shutdown's signal, as the command line records
            // it (common/stop_signals_win32.cpp).
            if (w != FALSE) model_->stop_and_wait(SIGTERM);
            // The dialog may be gone by now, ended by the stop.
            if (hwnd_ != nullptr) SetWindowLongPtrA(hwnd_, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_PAINT:
            if (!IsIconic(hwnd_)) return FALSE;
            OnPaint();
            return TRUE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
        default:
            return FALSE;
    }
}

BOOL CIspDlg::OnInitDialog() {
    // The children come in template order; the statics without an ID are
    // known by their place in it.
    std::size_t index = 0;
    for (HWND child = GetWindow(hwnd_, GW_CHILD); child != nullptr && index < controls_.size();
         child = GetWindow(child, GW_HWNDNEXT)) {
        controls_[index++] = child;
    }
    model_->OnInitDialog();
    // The focus is the dialog manager's default.
    return TRUE;
}

HWND CIspDlg::control(Control c) const { return controls_[static_cast<std::size_t>(c)]; }

void CIspDlg::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd_, &paint);
    SendMessageA(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(hwnd_, &client);
    const quell::hid::model::IconOrigin at = quell::hid::model::minimised_icon_origin(
        client.right - client.left, client.bottom - client.top, GetSystemMetrics(SM_CXICON),
        GetSystemMetrics(SM_CYICON));
    DrawIcon(dc, at.x, at.y, m_hIcon);
    EndPaint(hwnd_, &paint);
}

HCURSOR CIspDlg::OnQueryDragIcon() const { return static_cast<HCURSOR>(m_hIcon); }

bool CIspDlg::is_dialog_window(HWND window) const {
    return hwnd_ != nullptr && window != nullptr && (window == hwnd_ || IsChild(hwnd_, window));
}

bool CIspDlg::button_has_focus() const {
    HWND focus = GetFocus();
    if (!is_dialog_window(focus) || focus == hwnd_) return false;
    char name[16] = {};
    if (GetClassNameA(focus, name, sizeof name) == 0 || lstrcmpiA(name, "Button") != 0) {
        return false;
    }
    const LONG_PTR type = GetWindowLongPtrA(focus, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool CIspDlg::PreTranslateMessage(const MSG& msg) {
    if (!is_dialog_window(msg.hwnd)) return false;
    switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            switch (model_->key_down(dialog_key(msg.wParam), key_modifiers(), button_has_focus())) {
                case KeyOutcome::Default:
                    return false;
                case KeyOutcome::PressFocusedButton:
                    SendMessageA(GetFocus(), BM_CLICK, 0, 0);
                    return true;
                case KeyOutcome::Handled:
                    return true;
            }
            return true;
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
        case WM_DEADCHAR:
        case WM_SYSDEADCHAR:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            return model_->refuses_input();
        default:
            return false;
    }
}
