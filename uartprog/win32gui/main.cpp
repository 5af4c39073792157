#include "uartprog/win32gui/main.h"

#include <commdlg.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/win32gui/owned_dialogs.h"
#include "uartprog/model/form_layout.h"
#include "uartprog/win32/com_win32.h"
#include "uartprog/win32gui/control_ids.h"
#include "uartprog/win32gui/controls.h"

namespace quell::uart::win32gui {

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

int screen_dpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kLayoutDpi;
}

HFONT make_font(const FontStyle& style, int height) {
    const std::string family(style.family);
    return CreateFontA(height, 0, 0, 0, style.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       style.fixed_pitch ? FIXED_PITCH | FF_MODERN : DEFAULT_PITCH | FF_SWISS,
                       family.c_str());
}

std::string window_text(HWND window) {
    const int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int n = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return text;
}

void register_form_class(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.lpszClassName = kFormClass;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    wc.hIconSm = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    if (RegisterClassExA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("the form's window class could not be registered");
    }
}

}  // namespace

TMainForm::TMainForm(const Part& part, ComLink& link, const TMainFormOptions& options)
    : part_(part),
      executable_(options.executable.empty() ? executable_path() : options.executable),
      program_name_(program_name(executable_)),
      instance_(GetModuleHandleA(nullptr)),
      dpi_(screen_dpi()),
      model_(part, link, *this, host_, profile_, kEditLineBreak, program_name_) {
    if (!register_control_classes(instance_)) {
        throw std::runtime_error("the form's control classes could not be registered");
    }
    register_form_class(instance_, &TMainForm::form_procedure);
    create_controls();

    runner_.set_on_finished([this] { model_.action_ended(); });
    // Closed again now that the action has ended.
    runner_.set_on_close_deferred([this] { PostMessageA(form_, WM_CLOSE, 0, 0); });

    MainFormStart start;
    start.system_ports = registry_port_names();
    start.extra_ports = options.extra_ports;
    start.simulated_port = options.simulated_port;
    start.settings = settings_files_for(executable_, WindowsFolders(program_name_));
    model_.start_up(start);
}

TMainForm::~TMainForm() {
    if (form_ != nullptr && IsWindow(form_)) DestroyWindow(form_);
    model_.FormDestroy();
    for (HFONT f : {form_font_, log_font_, title_font_}) {
        if (f != nullptr) DeleteObject(f);
    }
}

int TMainForm::px(int pixels_at_120dpi) const { return MulDiv(pixels_at_120dpi, dpi_, kLayoutDpi); }

HWND TMainForm::parent_of(const char* name) const {
    const std::string_view parent = place_of(name).parent;
    if (parent == "Panel1") return Panel1;
    if (parent == "Panel2") return Panel2;
    if (parent == "Panel3") return Panel3;
    return form_;
}

HWND TMainForm::create(const char* name, const char* window_class, DWORD style, DWORD ex_style,
                       const char* text) {
    const ControlPlace& p = place_of(name);
    const std::string caption = text != nullptr ? std::string(text) : std::string(p.text);
    HWND w = CreateWindowExA(ex_style, window_class, caption.c_str(), style, px(p.left), px(p.top),
                             px(p.width), px(p.height), parent_of(name),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id(name))),
                             instance_, nullptr);
    if (w == nullptr)
        throw std::runtime_error(std::string("the control ") + name + " could not be made");
    SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(form_font_), FALSE);
    return w;
}

// Labels size themselves to their text, as the form's labels do: at least
// the layout's width.
void TMainForm::fit_label(HWND label) const {
    const std::string text = window_text(label);
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    RECT r;
    GetWindowRect(label, &r);
    MapWindowPoints(nullptr, GetParent(label), reinterpret_cast<POINT*>(&r), 2);
    if (size.cx > r.right - r.left) {
        SetWindowPos(label, nullptr, 0, 0, size.cx, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void TMainForm::create_controls() {
    form_font_ = make_font(kFormFont, -px(-kFormFont.height));
    log_font_ = make_font(kLogFont, -px(-kLogFont.height));
    title_font_ = make_font(kTitleFont, -px(-kTitleFont.height));

    const std::string caption(part_.uart_caption);
    const int width = px(kFormWidth);
    const int height = px(kFormHeight);
    // Centred on the screen.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    form_ = CreateWindowExA(WS_EX_CONTROLPARENT, kFormClass, caption.c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, left, top, width, height,
                            nullptr, nullptr, instance_, this);
    if (form_ == nullptr) throw std::runtime_error("the form could not be made");
    SendMessageA(form_, WM_SETFONT, reinterpret_cast<WPARAM>(form_font_), FALSE);

    // Created in the layout's order, which is the tab order; later siblings
    // lie above earlier ones (bt_close over Panel1).
    const DWORD panel = kChild | WS_CLIPCHILDREN;
    const DWORD label = kChild | SS_LEFT | SS_NOPREFIX;
    const DWORD button = kChild | WS_TABSTOP | BS_PUSHBUTTON;
    const DWORD read_only = kChild | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY;

    Panel2 = create("Panel2", kPanelClass, panel, WS_EX_CONTROLPARENT);
    Label1 = create("Label1", "STATIC", label, 0);
    fit_label(Label1);
    // A pick-only list; the height given is the field's and its list's.
    const ControlPlace& combo = place_of("cb_com");
    cb_com = create("cb_com", "COMBOBOX", kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0);
    SetWindowPos(cb_com, nullptr, 0, 0, px(combo.width), px(combo.height + 8 * kPortItemHeight),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageA(cb_com, CB_SETITEMHEIGHT, 0, px(kPortItemHeight));
    // The closed field as high as the layout says, frame included: the
    // field's item height sets it, plus an amount of the system's (wine's
    // answer to CB_GETITEMHEIGHT is not what it was told: each step goes
    // from the value set last).
    int field = static_cast<int>(SendMessageA(cb_com, CB_GETITEMHEIGHT, WPARAM(-1), 0));
    for (int attempt = 0; attempt < 4; ++attempt) {
        RECT r;
        GetWindowRect(cb_com, &r);
        const int off = px(combo.height) - (r.bottom - r.top);
        if (off == 0 || field + off <= 0) break;
        field += off;
        SendMessageA(cb_com, CB_SETITEMHEIGHT, WPARAM(-1), field);
    }

    MemoLog = create("MemoLog", "EDIT",
                     kChild | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                         ES_AUTOHSCROLL | ES_READONLY | ES_NOHIDESEL,
                     WS_EX_CLIENTEDGE);
    SendMessageA(MemoLog, WM_SETFONT, reinterpret_cast<WPARAM>(log_font_), FALSE);
    // No limit: the default 30,000 characters would cut a long log short.
    SendMessageA(MemoLog, EM_SETLIMITTEXT, 0, 0);

    Button1 = create("Button1", "BUTTON", button, 0);
    Panel1 = create("Panel1", kPanelClass, panel, WS_EX_CONTROLPARENT);
    bt_load_bin = create("bt_load_bin", "BUTTON", button, 0);
    bt_uart_burn = create("bt_uart_burn", "BUTTON", button, 0);
    bt_close = create("bt_close", "BUTTON", button, 0);
    bt_get_info = create("bt_get_info", "BUTTON", button, 0);

    Panel3 = create("Panel3", kPanelClass, panel, WS_EX_CONTROLPARENT);
    auto labelled = [&](const char* name) {
        HWND edit = create(name, "EDIT", read_only, WS_EX_CLIENTEDGE, "");
        const ControlPlace& p = place_of(name);
        const std::string text(p.text);
        HWND l = CreateWindowExA(
            0, "STATIC", text.c_str(), label, 0, 0, px(p.label_width), px(kEditLabelHeight), Panel3,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(label_id(name))), instance_, nullptr);
        SendMessageA(l, WM_SETFONT, reinterpret_cast<WPARAM>(form_font_), FALSE);
        fit_label(l);
        RECT r;
        GetWindowRect(l, &r);
        const int w = r.right - r.left;
        // To the left of the box, a few pixels away, centred on its height.
        SetWindowPos(l, nullptr, px(p.left) - px(kEditLabelSpacing) - w,
                     px(p.top) + (px(p.height) - px(kEditLabelHeight)) / 2, w, px(kEditLabelHeight),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return edit;
    };
    ed_file = labelled("ed_file");
    ed_size = labelled("ed_size");
    ed_sum = labelled("ed_sum");

    bt_sync = create("bt_sync", "BUTTON", button, 0);
    LED = create("LED", kShapeClass, kChild, 0);

    Label2 = create("Label2", "STATIC", label, 0, caption.c_str());
    Label3 = create("Label3", "STATIC", label, 0);
    for (HWND title : {Label2, Label3}) {
        SendMessageA(title, WM_SETFONT, reinterpret_cast<WPARAM>(title_font_), FALSE);
        fit_label(title);
    }
}

int TMainForm::run() {
    ShowWindow(form_, SW_SHOWNORMAL);
    UpdateWindow(form_);
    SetFocus(cb_com);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Tab and the arrow keys move between the controls, as on a form.
        if (IsWindow(form_) && IsDialogMessageA(form_, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK TMainForm::form_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(l);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<TMainForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (form == nullptr || form->form_ == nullptr) return DefWindowProcA(window, message, w, l);
    // An exception a handler lets out is shown, and the program goes on.
    try {
        return form->on_message(message, w, l);
    } catch (const std::exception& e) {
        form->show_exception(e.what());
    } catch (...) {
        form->show_exception("");
    }
    return 0;
}

void TMainForm::show_exception(const std::string& text) {
    MessageBoxA(form_, text.c_str(), program_name_.c_str(), MB_OK | MB_ICONERROR);
}

LRESULT TMainForm::on_message(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_COMMAND:
            on_command(LOWORD(w), HIWORD(w));
            return 0;
        case WM_CTLCOLORSTATIC: {
            // Read-only edits keep the window's colour, as on the form.
            const HWND control = reinterpret_cast<HWND>(l);
            if (control == MemoLog || control == ed_file || control == ed_size ||
                control == ed_sum) {
                const HDC dc = reinterpret_cast<HDC>(w);
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                SetBkColor(dc, GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
            }
            break;
        }
        case WM_CLOSE:
            if (!model_.close_requested()) return 0;
            DestroyWindow(form_);
            return 0;
        // The session may end whenever it likes: a burn is not a reason to
        // hold it up, and the burn is stopped when it does end.
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The system may end the process as soon as this returns: the
            // burn stops at its next exchange and the port is closed and
            // saved first. SIGTERM is the shutdown's signal, as the command
            // line records it (common/stop_signals_win32.cpp).
            if (w != FALSE) model_.stop_and_wait(SIGTERM);
            return 0;
        case WM_DESTROY:
            model_.FormDestroy();
            PostQuitMessage(model_.exit_status());
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrA(form_, GWLP_USERDATA, 0);
            form_ = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcA(form_, message, w, l);
}

void TMainForm::on_command(int id, int code) {
    if (code != BN_CLICKED) return;
    if (id == control_id("Button1")) {
        model_.Button1Click();
    } else if (id == control_id("bt_load_bin")) {
        model_.bt_load_binClick();
    } else if (id == control_id("bt_uart_burn")) {
        model_.bt_uart_burnClick();
    } else if (id == control_id("bt_close")) {
        model_.bt_closeClick();
    } else if (id == control_id("bt_get_info")) {
        model_.bt_get_infoClick();
    } else if (id == control_id("bt_sync")) {
        model_.bt_syncClick();
    }
}

// ---------------------------------------------------------------------------
// What the model asks of the controls

void TMainForm::set_ports(const std::vector<std::string>& items, int selected) {
    SendMessageA(cb_com, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
        SendMessageA(cb_com, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    SendMessageA(cb_com, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

std::string TMainForm::selected_port() const { return window_text(cb_com); }

void TMainForm::set_inputs(const InputStates& states) {
    const std::pair<Input, HWND> inputs[] = {{Input::cb_com, cb_com},
                                             {Input::bt_load_bin, bt_load_bin},
                                             {Input::bt_uart_burn, bt_uart_burn},
                                             {Input::Button1, Button1},
                                             {Input::bt_close, bt_close},
                                             {Input::bt_get_info, bt_get_info},
                                             {Input::bt_sync, bt_sync}};
    bool any_disabled = false;
    for (const auto& [input, control] : inputs) any_disabled |= !states[input];
    // A disabled control keeps no focus: it comes back where it was once
    // every input takes input again.
    if (any_disabled && focus_before_action_ == nullptr) focus_before_action_ = GetFocus();
    for (const auto& [input, control] : inputs) EnableWindow(control, states[input] ? TRUE : FALSE);
    if (!any_disabled && focus_before_action_ != nullptr) {
        if (IsWindow(focus_before_action_)) SetFocus(focus_before_action_);
        focus_before_action_ = nullptr;
    }
}

void TMainForm::set_field(Field field, const std::string& text) {
    HWND edit = field == Field::ed_file ? ed_file : field == Field::ed_size ? ed_size : ed_sum;
    SetWindowTextA(edit, text.c_str());
}

void TMainForm::set_lamp(Lamp lamp) {
    set_shape_colour(LED, lamp == Lamp::Lime ? kClLime : kClSilver);
}

void TMainForm::log_add(const std::string& text) {
    // At the very end, wherever the user put the caret or the selection;
    // the caret stays after the text, and the end in view.
    const int length = GetWindowTextLengthA(MemoLog);
    SendMessageA(MemoLog, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    SendMessageA(MemoLog, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageA(MemoLog, EM_SCROLLCARET, 0, 0);
}

void TMainForm::log_clear() { SetWindowTextA(MemoLog, ""); }

void TMainForm::modal_message_box(const std::string& text, const std::string& title) {
    MessageBoxA(form_, text.c_str(), title.c_str(), MB_OK);
}

std::optional<std::string> TMainForm::ask_image_path() {
    // Room for any path the dialog can give; it starts with "*.bin".
    std::string path(32768, '\0');
    path.replace(0, kImageInitialName.size(), kImageInitialName);
    // The pairs of description and patterns, each ended by a NUL, the list
    // by two.
    std::string filter(kImageFilter);
    std::replace(filter.begin(), filter.end(), '|', '\0');
    filter.append(2, '\0');
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = form_;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = static_cast<DWORD>(path.size());
    // No file must exist: a name typed in that cannot be opened ends in the
    // "Load Error" box.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    if (GetOpenFileNameA(&ofn) == 0) return std::nullopt;
    path.resize(path.find('\0'));
    return path;
}

void TMainForm::close_modal() { quell::win32gui::close_owned_dialogs(form_); }

void TMainForm::terminate() { PostMessageA(form_, WM_CLOSE, 0, 0); }

}  // namespace quell::uart::win32gui
