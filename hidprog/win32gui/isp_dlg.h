// The HID programmer's one dialog on Windows, CIspDlg: dialog template 102
// of the program's resources (hidprog.rc), its controls bound to the
// dialog's model (hidprog/model), which decides what they show, what the
// keys do and what is refused while an operation runs. Operations run on a
// worker thread of a quell::win32gui::WindowRunner, whose calls reach the
// dialog's thread as messages.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/part.h"
#include "hidprog/core/chip_walk.h"
#include "hidprog/core/transport.h"
#include "hidprog/model/isp_dlg_model.h"

// After the core's headers: windows.h makes INVALID_HANDLE_VALUE and
// `interface` macros, which the core spells as names of its own.
#include <windows.h>

#include "common/win32gui/window_runner.h"

struct CIspDlgOptions {
    // The caption of the application's message boxes; empty: the name of
    // this executable.
    std::string application_name;
    // The HID services and the USB walk the operations use, which must
    // outlive the dialog; null: the machine's own (SetupDi and hid.dll, the
    // hub drivers).
    quell::hid::HidTransport* transport = nullptr;
    quell::hid::ChipWalk* walk = nullptr;
    // The clock of the waits; null: the machine's.
    quell::Clock* clock = nullptr;
    // Only this device path is considered; empty: every HID interface.
    std::string device;
};

class CIspDlg {
public:
    using Options = CIspDlgOptions;

    CIspDlg(const quell::Part& part, const Options& options = {});
    ~CIspDlg();
    CIspDlg(const CIspDlg&) = delete;
    CIspDlg& operator=(const CIspDlg&) = delete;

    // Shows the dialog with no parent and runs its messages until it has
    // ended: IDOK or IDCANCEL, or -1 when the template could not be made.
    INT_PTR DoModal();

    // The application icon, resource 128, loaded with the dialog object.
    HICON m_hIcon = nullptr;

    quell::hid::model::IspDlgModel& model() { return *model_; }
    HWND window() const { return hwnd_; }

private:
    class View;

    static INT_PTR CALLBACK dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    INT_PTR on_message(UINT message, WPARAM w, LPARAM l);
    BOOL OnInitDialog();
    void OnPaint();
    HCURSOR OnQueryDragIcon() const;
    // The dialog's share of a message before the dialog manager sees it: the
    // keys go to the model wherever the focus is (the focus sits on a
    // control, so WM_KEYDOWN never reaches the dialog itself), and while an
    // operation runs the dialog's clicks and keys go nowhere. True when the
    // message is done with.
    bool PreTranslateMessage(const MSG& msg);
    bool is_dialog_window(HWND window) const;
    bool button_has_focus() const;
    HWND control(quell::hid::model::Control control) const;

    quell::Part part_;
    HWND hwnd_ = nullptr;
    // The dialog's children in template order, by the model's controls.
    std::array<HWND, quell::hid::model::kControlCount> controls_{};
    bool ended_ = false;
    INT_PTR result_ = IDCANCEL;

    std::unique_ptr<quell::hid::HidTransport> own_transport_;
    std::unique_ptr<quell::hid::ChipWalk> own_walk_;
    quell::win32gui::WindowRunner runner_;
    quell::hid::model::RunnerAdapter<quell::win32gui::WindowRunner> runner_adapter_{runner_};
    std::unique_ptr<View> view_;
    // Goes first: it lets a running operation finish while the view and the
    // runner it reports through are still there.
    std::unique_ptr<quell::hid::model::IspDlgModel> model_;
};
