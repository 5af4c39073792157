// What the HID programmer's dialog, CIspDlg, does, free of any toolkit and
// platform: which controls are enabled and visible, the operation bracket,
// the Shift+F6 chord, the data exchange of its three fields, OnInitDialog,
// the message boxes' captions, and what input it refuses while an operation
// runs. A view (the Qt dialog on Linux, the Win32 dialog on Windows) owns the
// controls and only binds them: it tells the model what the user did and
// applies what the model says through the small interfaces below.
//
// Everything here runs on the window's thread. An operation runs on the
// view's runner's worker thread; the session's sinks reach the model from
// there through the runner, so the views see every change on their thread.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/part.h"
#include "hidprog/core/chip_walk.h"
#include "hidprog/core/dialog_sinks.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/transport.h"
#include "hidprog/model/dialog_template.h"
#include "hidprog/model/operation_runner.h"
#include "hidprog/model/stoppable_transport.h"

namespace quell::hid::model {

// The dialog's controls, as the view has them.
class DialogControls {
public:
    virtual ~DialogControls() = default;
    virtual void set_enabled(Control control, bool enabled) = 0;
    virtual void set_visible(Control control, bool visible) = 0;
    // The text of an exchanged control: edit box 1010, combo box 1009 (its
    // text, not its list) and static 1008. Paths are the file system's bytes.
    virtual std::string control_text(Control control) = 0;
    virtual void set_control_text(Control control, std::string_view text) = 0;
    // One more item in combo box 1009's list.
    virtual void add_chip_item(std::string_view item) = 0;
    // The application icon as the window's large and small icon.
    virtual void set_icons() = 0;
};

class DialogProgress {
public:
    virtual ~DialogProgress() = default;
    virtual void progress_range(int low, int high) = 0;
    virtual void progress_position(int position) = 0;
    virtual void progress_step(int step) = 0;
};

// The modal boxes, owned by the dialog; each returns once it is dismissed.
class DialogBoxes {
public:
    virtual ~DialogBoxes() = default;
    virtual void message_box(std::string_view text, MessageIcon icon, std::string_view caption) = 0;
    // The chosen path; nothing when the user cancelled.
    virtual std::optional<std::string> choose_file(const FileDialogRequest& request) = 0;
    // Closes the box or file dialog that is up, if any, as if it were
    // answered with OK or cancelled: the one a stop finds open.
    virtual void close_modal() = 0;
};

enum class DialogEnd { Ok, Cancel };  // IDOK, IDCANCEL

// The dialog's own window.
class DialogFrame {
public:
    virtual ~DialogFrame() = default;
    // Ends the dialog, and with it the program.
    virtual void end_dialog(DialogEnd how) = 0;
    // An operation has ended and the dialog takes input again.
    virtual void operation_finished() {}
};

struct DialogViews {
    DialogControls& controls;
    DialogProgress& progress;
    DialogBoxes& boxes;
    DialogFrame& frame;
};

// The keys the dialog tells apart; Enter is the main and the keypad one.
enum class DialogKey { F6, Escape, Enter, Other };

struct KeyModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
};

// What the view does with a key press after the model has seen it.
enum class KeyOutcome {
    Default,             // the toolkit's own handling
    Handled,             // nothing more: the model has acted, or refuses it
    PressFocusedButton,  // Enter on a focused button presses it
};

struct ControlState {
    bool visible = false;
    bool enabled = false;
    bool operator==(const ControlState&) const = default;
};

// The application's name as the caption of its message boxes: the
// executable's file name without its last extension ("/" and "\" both end
// a folder).
std::string application_name_for(std::string_view executable_path);

// Where a minimised dialog draws its icon in its client area: centred, the
// divisions truncating, x = (client width - icon width + 1) / 2 and y alike.
struct IconOrigin {
    int x = 0;
    int y = 0;
    bool operator==(const IconOrigin&) const = default;
};
IconOrigin minimised_icon_origin(int client_width, int client_height, int icon_width,
                                 int icon_height);

// The controls' states at start, as the template gives them.
std::array<ControlState, kControlCount> start_states();

class IspDlgModel {
public:
    // The transport, walk, clock, views and runner must outlive the model.
    IspDlgModel(const quell::Part& part, std::string application_name, HidTransport& transport,
                ChipWalk& walk, Clock& clock, DialogViews views, OperationRunner& runner);
    // Lets a running operation finish first, its boxes and file dialogs
    // answered at once: the session and the views it reports to go after it.
    ~IspDlgModel();
    IspDlgModel(const IspDlgModel&) = delete;
    IspDlgModel& operator=(const IspDlgModel&) = delete;

    // Only this device node is searched (it must still be the boot loader).
    void set_device_filter(std::string path);

    // The members the data exchange moves.
    std::string m_strFilePath;  // edit box 1010
    std::string m_strChip;      // combo box 1009, its text
    std::string m_strCrc;       // static text 1008

    // Once the view's controls exist, before the dialog is first shown.
    bool OnInitDialog();
    // save: controls into members ("take the fields"); otherwise members
    // into controls ("show the fields"). Always true: no field is checked.
    void DoDataExchange(bool save);
    bool UpdateData(bool save);

    void DisableOperationButtons();
    void EnableOperationButtons();
    // One-way: the six stay revealed until the program ends.
    void RevealEngineeringButtons();
    // A key press that reaches the dialog: Shift+F6 reveals.
    void OnKeyDown(DialogKey key, KeyModifiers modifiers);

    // Every key press meant for the dialog, whichever of its controls has
    // the focus: the chord, the keys that end it (Escape; Enter with no
    // button focused) and, while an operation runs, the refusal of all of
    // them, an end asked for being kept for the operation's end.
    KeyOutcome key_down(DialogKey key, KeyModifiers modifiers, bool button_focused);
    // Whether the dialog drops other input now (clicks, wheel, key
    // releases): while an operation runs, and while a stop ends the dialog.
    bool refuses_input() const { return running() || stopping(); }
    // Escape, Enter, the close box or IDOK/IDCANCEL: ends the dialog through
    // the frame at once, or once a running operation has ended.
    void request_end(DialogEnd how);

    // A stop from outside the dialog: a stop signal (SIGINT, SIGTERM,
    // SIGHUP) on Linux, the session's end on Windows (as SIGTERM, the signal
    // an init system sends at shutdown). An idle dialog ends at once, as
    // by its close box. A running operation stops at its next report (every
    // later report fails, its waits for a boot loader end early, a box or
    // file dialog it waits on is closed and none opens from then on),
    // releases the device on its failure path, and the dialog ends once it
    // has ended. The program's status is then 128 + signal_number. A second
    // stop changes nothing.
    void stop_requested(int signal_number);
    // As stop_requested(), but returns only once a running operation has
    // ended and released the device, serving its calls meanwhile: for a
    // caller that must not go back to its message loop first (Windows ends
    // the process soon after WM_ENDSESSION returns). When the operation
    // waits on a box that this very call came in through (the message was
    // dispatched by the box's own loop), it cannot end before this returns:
    // the box is closed, and the rest follows as for stop_requested().
    void stop_and_wait(int signal_number);
    // 0, or 128 + the signal of the stop that ends the program.
    int exit_status() const { return stop_signal_ == 0 ? 0 : 128 + stop_signal_; }
    bool stopping() const { return stop_signal_ != 0; }

    // The buttons' handlers. Each starts its operation on the runner,
    // unless one runs already (then nothing happens).
    void OnOpenFile();
    void OnAutoUpdate();
    void OnReconnect();
    void OnMassErase();
    void OnWrite();
    void OnRead();
    void OnVerify();
    void OnExitIsp();
    void OnReadProtect();
    // The handler of the button with this ID; false for a control that has
    // none.
    bool OnCommand(int id);

    bool running() const { return runner_.running(); }
    ControlState state(Control control) const;
    bool revealed() const { return revealed_; }
    // The caption of a box: the application's name, or none on the dialog.
    std::string_view caption_for(MessageOwner owner) const;
    const std::string& application_name() const { return application_name_; }
    std::string_view dialog_caption() const { return part_.hid_caption; }
    const quell::Part& part() const { return part_; }
    IspSession& session() { return *session_; }

private:
    class Sinks;

    void set_enabled(Control control, bool enabled);
    void set_visible(Control control, bool visible);
    void start(IspResult (IspSession::*operation)());
    void recover_from(const char* what);
    void show_message_box(std::string_view text, MessageIcon icon, MessageOwner owner);
    std::optional<std::string> show_file_dialog(const FileDialogRequest& request);
    void show_fields(const DialogFields& fields);
    void take_fields(DialogFields& fields);
    DialogFields members() const;

    quell::Part part_;
    std::string application_name_;
    DialogViews views_;
    OperationRunner& runner_;
    std::array<ControlState, kControlCount> states_;
    bool revealed_ = false;
    DialogEnd deferred_end_ = DialogEnd::Cancel;
    // Set once the model is going: what an operation still asks for is
    // answered at once.
    bool destroying_ = false;
    // The stop's signal, 0 while none came.
    int stop_signal_ = 0;
    // A box or file dialog is up: what a stop closes.
    int modal_depth_ = 0;
    // What the session runs on: the view's transport and clock, which a
    // stop cuts off.
    StoppableTransport stop_transport_;
    StoppableClock stop_clock_;
    std::unique_ptr<Sinks> sinks_;
    std::unique_ptr<IspSession> session_;
};

}  // namespace quell::hid::model
