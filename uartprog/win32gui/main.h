// The UART programmer's main window, TMainForm, as a native Win32 window:
// the controls at the layout's places scaled to the screen, bound to what
// the window does (uartprog/model/main_form_model.h). The actions run on
// the window runner's worker thread, whose calls come back as messages, so
// the window keeps painting and takes no input until an action has ended.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/part.h"
#include "common/win32gui/window_runner.h"
#include "uartprog/core/com_link.h"
#include "uartprog/model/main_form_model.h"
#include "uartprog/win32gui/settings_win32.h"

namespace quell::uart::win32gui {

struct TMainFormOptions {
    std::vector<std::string> extra_ports;  // --port
    // The executable the settings file is named after; empty: this program.
    std::string executable;
    // The simulated chip's port on `link`, selected at start-up; empty: none.
    std::string simulated_port;
};

class TMainForm final : private MainFormView {
public:
    // Makes the window and its controls (hidden); `link` opens every port
    // the window offers.
    TMainForm(const Part& part, ComLink& link, const TMainFormOptions& options);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    HWND window() const { return form_; }
    MainFormModel& model() { return model_; }
    // Shows the window and runs the message loop until the window has gone.
    int run();

    // The controls, named as on the form.
    HWND Panel1 = nullptr;
    HWND Panel2 = nullptr;
    HWND Panel3 = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND cb_com = nullptr;
    HWND MemoLog = nullptr;
    HWND Button1 = nullptr;
    HWND bt_load_bin = nullptr;
    HWND bt_uart_burn = nullptr;
    HWND bt_close = nullptr;
    HWND bt_get_info = nullptr;
    HWND bt_sync = nullptr;
    HWND ed_file = nullptr;
    HWND ed_size = nullptr;
    HWND ed_sum = nullptr;
    HWND LED = nullptr;

private:
    static LRESULT CALLBACK form_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT on_message(UINT message, WPARAM w, LPARAM l);
    void on_command(int id, int code);

    int px(int pixels_at_120dpi) const;
    void create_controls();
    HWND create(const char* name, const char* window_class, DWORD style, DWORD ex_style,
                const char* text = nullptr);
    HWND parent_of(const char* name) const;
    void fit_label(HWND label) const;
    void show_exception(const std::string& text);

    // What the model asks of the controls.
    void set_ports(const std::vector<std::string>& items, int selected) override;
    std::string selected_port() const override;
    void set_inputs(const InputStates& states) override;
    void set_field(Field field, const std::string& text) override;
    void set_lamp(Lamp lamp) override;
    void log_add(const std::string& text) override;
    void log_clear() override;
    void modal_message_box(const std::string& text, const std::string& title) override;
    std::optional<std::string> ask_image_path() override;
    void close_modal() override;
    void terminate() override;

    Part part_;
    std::string executable_;
    std::string program_name_;
    HINSTANCE instance_;
    int dpi_ = 120;
    HWND form_ = nullptr;
    HFONT form_font_ = nullptr;
    HFONT log_font_ = nullptr;
    HFONT title_font_ = nullptr;
    HWND focus_before_action_ = nullptr;

    WindowsProfile profile_;
    quell::win32gui::WindowRunner runner_;
    RunnerHost<quell::win32gui::WindowRunner> host_{runner_};
    MainFormModel model_;
};

}  // namespace quell::uart::win32gui
