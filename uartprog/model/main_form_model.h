// What the serial programmer's window does, whatever draws it: the port it
// preselects and remembers, which inputs take input while an action runs
// and afterwards, the close that waits for an action's end, the three
// fields and the lamp from the core's events, and the log's line ends. A
// view (the Qt window on Linux, the Win32 window on Windows) creates the
// controls, hands their clicks here and does what MainFormView asks; the
// actions run on the view's worker thread (ActionHost).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/part.h"
#include "common/window_actions.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/sinks.h"
#include "uartprog/model/log_text.h"
#include "uartprog/model/port_selection.h"
#include "uartprog/model/settings.h"
#include "uartprog/model/stoppable_link.h"

namespace quell::uart {

// OpenDialog1's initial name and its types: pairs of a description and its
// patterns (';' between several), '|' between all. Binary files first, as
// the window always had them, then the formats a build makes.
inline constexpr std::string_view kImageInitialName = "*.bin";
inline constexpr std::string_view kImageFilter =
    "Binary files (*.bin)|*.BIN|"
    "Intel HEX (*.hex;*.ihex)|*.hex;*.ihex|"
    "Motorola S-record (*.srec;*.s19;*.s28;*.s37;*.mot)|*.srec;*.s19;*.s28;*.s37;*.mot|"
    "ELF (*.elf;*.axf)|*.elf;*.axf|"
    "All files (*.*)|*.*";

// The controls that take no input while an action runs.
enum class Input { cb_com, bt_load_bin, bt_uart_burn, Button1, bt_close, bt_get_info, bt_sync };
inline constexpr std::array<Input, 7> kInputs{
    Input::cb_com,   Input::bt_load_bin, Input::bt_uart_burn, Input::Button1,
    Input::bt_close, Input::bt_get_info, Input::bt_sync};
const char* input_name(Input input);

// Whether each input takes input.
struct InputStates {
    std::array<bool, kInputs.size()> enabled{};
    bool operator[](Input input) const { return enabled[static_cast<std::size_t>(input)]; }
    bool operator==(const InputStates&) const = default;
};

// The read-only fields the loaded image is shown in.
enum class Field { ed_file, ed_size, ed_sum };

// The status lamp: silver when idle, lime while an action holds the port.
enum class Lamp { Silver, Lime };

// What the model asks of the window's controls; always on the window's
// thread.
class MainFormView {
public:
    virtual ~MainFormView() = default;
    // cb_com's items, in order, and the one selected (-1: none, the text
    // empty).
    virtual void set_ports(const std::vector<std::string>& items, int selected) = 0;
    // cb_com's current text: the selected port, empty when none is.
    virtual std::string selected_port() const = 0;
    virtual void set_inputs(const InputStates& states) = 0;
    virtual void set_field(Field field, const std::string& text) = 0;
    virtual void set_lamp(Lamp lamp) = 0;
    // MemoLog: `text`, already in the control's own line breaks, at the
    // very end of what it holds, with the caret after it and the end in
    // view, wherever the user had put the caret or the selection.
    virtual void log_add(const std::string& text) = 0;
    virtual void log_clear() = 0;
    // A modal box with an OK button only; returns once it is closed.
    virtual void modal_message_box(const std::string& text, const std::string& title) = 0;
    // OpenDialog1: kImageInitialName as the initial name, kImageFilter's
    // types (binary files first); the path picked, or nothing when the
    // user cancelled.
    virtual std::optional<std::string> ask_image_path() = 0;
    // Closes the message box or the file dialog that is up, if any, as if
    // it were answered with OK or cancelled: the one a stop finds open.
    virtual void close_modal() = 0;
    // Ends the program: the message loop ends and the window goes (which
    // brings FormDestroy). The program's exit status is the model's
    // exit_status().
    virtual void terminate() = 0;
};

// The view's worker thread for actions, and the adapter of any runner to it.
using ActionHost = quell::WindowActions;
template <typename Runner>
using RunnerHost = quell::WindowActionsOn<Runner>;

// The ports the window may offer, and where it remembers its choice.
struct MainFormStart {
    std::vector<std::string> system_ports;  // in the system's own order
    std::vector<std::string> extra_ports;   // named on the command line
    // The simulated chip's port: selected at start-up, never remembered.
    std::string simulated_port;
    SettingsFiles settings;
};

class MainFormModel final : public LogSink, public MessageSink, public EventSink {
public:
    // `line_break` is the log control's ("\n", "\r\n"); `application_name`
    // titles the box for an exception an action lets out. The core reports
    // to `core_sinks` when given (a view that wants to see the core's calls
    // first stands there and hands each on to this model), else here.
    MainFormModel(const Part& part, ComLink& link, MainFormView& view, ActionHost& host,
                  const Profile& profile, std::string_view line_break, std::string application_name,
                  std::optional<Sinks> core_sinks = std::nullopt);
    ~MainFormModel() override = default;
    MainFormModel(const MainFormModel&) = delete;
    MainFormModel& operator=(const MainFormModel&) = delete;

    // The constructor's steps once the controls exist: the remembered port
    // read, cb_com filled and its port preselected, every input enabled,
    // the lamp silver.
    void start_up(const MainFormStart& start);

    // The handlers of the form's buttons. Each is refused while an action
    // runs.
    void Button1Click();
    void bt_load_binClick();
    void bt_uart_burnClick();
    void bt_get_infoClick();
    void bt_syncClick();
    void bt_closeClick();

    // The window is asked to close: true when it may close now; false while
    // an action runs, and the view closes it again once the action has
    // ended (the runner's close-deferred callback).
    bool close_requested();
    // The runner's finished callback: the inputs take input again.
    void action_ended();
    // The window goes: an action still running is let run to its end (its
    // message boxes answered at once), then the selected port is saved.
    // Once only; later calls do nothing.
    void FormDestroy();

    // A stop from outside the window: a stop signal (SIGINT, SIGTERM,
    // SIGHUP) on Linux, the session's end on Windows (as SIGTERM, the signal
    // an init system sends at shutdown). An idle window ends at once. A
    // running action stops at its next exchange (a box or file dialog it
    // waits on is closed, and none opens from then on), gives the port back
    // as after any failure (settings restored, exclusive use ended, closed),
    // and the window ends once it has ended. Either way the window goes as
    // on a close, FormDestroy saving the port, and the program's status is
    // 128 + signal_number. A second stop changes nothing.
    void stop_requested(int signal_number);
    // As stop_requested(), but returns only once a running action has ended
    // and the port is saved, serving the action's calls meanwhile: for a
    // caller that must not go back to its message loop first (Windows ends
    // the process soon after WM_ENDSESSION returns). When the action waits
    // on a box that this very call came in through (the message was
    // dispatched by the box's own loop), it cannot end before this returns:
    // the box is closed, and the rest follows as for stop_requested().
    void stop_and_wait(int signal_number);
    // 0, or 128 + the signal of the stop that ends the program.
    int exit_status() const { return stop_signal_ == 0 ? 0 : 128 + stop_signal_; }
    bool stopping() const { return stop_signal_ != 0; }

    // The core's sinks, from any thread.
    void log_append(std::string_view text) override;
    void message_box(std::string_view text, std::string_view title) override;
    void on_event(const Event& e) override;

    bool running() const { return host_.running(); }
    const InputStates& inputs() const { return inputs_; }
    Lamp lamp() const { return lamp_; }
    const UartProgrammer& programmer() const { return programmer_; }
    const SettingsFiles& settings_files() const { return settings_; }

private:
    using Action = ActionResult (UartProgrammer::*)(const std::string&);

    void run_action(Action action);
    void set_busy(bool busy);
    // Whether a click is taken now: not while an action runs or a stop
    // is ending the window.
    bool takes_clicks() const { return !running() && !stopping(); }
    void save_port();

    MainFormView& view_;
    ActionHost& host_;
    const Profile& profile_;
    std::string application_name_;
    // The link the actions run on: the view's, which a stop cuts off.
    StoppableLink link_;
    UartProgrammer programmer_;

    SettingsFiles settings_;
    std::string simulated_port_;
    InputStates inputs_;
    Lamp lamp_ = Lamp::Silver;
    LogLineBreaks log_breaks_;  // window thread only
    bool destroyed_ = false;
    // From FormDestroy or a stop on, message boxes are answered at once.
    std::atomic<bool> boxes_answered_{false};
    // The stop's signal, 0 while none came; window thread only.
    int stop_signal_ = 0;
    // A box or file dialog is up (window thread only): what a stop closes.
    int modal_depth_ = 0;
};

}  // namespace quell::uart
