#include "uartprog/model/main_form_model.h"

#include <exception>
#include <variant>

#include "common/modal_up.h"

namespace quell::uart {

const char* input_name(Input input) {
    switch (input) {
        case Input::cb_com:
            return "cb_com";
        case Input::bt_load_bin:
            return "bt_load_bin";
        case Input::bt_uart_burn:
            return "bt_uart_burn";
        case Input::Button1:
            return "Button1";
        case Input::bt_close:
            return "bt_close";
        case Input::bt_get_info:
            return "bt_get_info";
        case Input::bt_sync:
            return "bt_sync";
    }
    return "?";
}

MainFormModel::MainFormModel(const Part& part, ComLink& link, MainFormView& view, ActionHost& host,
                             const Profile& profile, std::string_view line_break,
                             std::string application_name, std::optional<Sinks> core_sinks)
    : view_(view),
      host_(host),
      profile_(profile),
      application_name_(std::move(application_name)),
      link_(link),
      programmer_(part, link_, core_sinks.value_or(Sinks{*this, *this, *this})),
      log_breaks_(line_break) {
    inputs_.enabled.fill(true);
}

void MainFormModel::start_up(const MainFormStart& start) {
    settings_ = start.settings;
    simulated_port_ = start.simulated_port;
    const std::string remembered = read_com_name(profile_, settings_);
    const PortChoice choice =
        choose_port(start.system_ports, start.extra_ports, simulated_port_, remembered);
    view_.set_ports(choice.items, choice.selected);
    set_busy(false);
    lamp_ = Lamp::Silver;
    view_.set_lamp(lamp_);
}

// ---------------------------------------------------------------------------
// Handlers

void MainFormModel::Button1Click() {
    if (!takes_clicks()) return;
    view_.log_clear();
    log_breaks_.reset();
}

void MainFormModel::bt_load_binClick() {
    // The image belongs to a running action until it ends.
    if (!takes_clicks()) return;
    std::optional<std::string> path;
    {
        const ModalUp up(modal_depth_);
        path = view_.ask_image_path();
    }
    // An action may have begun while the dialog was open (a view whose
    // dialog lets other clicks through), or a stop closed it.
    if (!path || !takes_clicks()) return;
    programmer_.load_image(path->c_str());
}

void MainFormModel::bt_uart_burnClick() { run_action(&UartProgrammer::bt_uart_burnClick); }
void MainFormModel::bt_get_infoClick() { run_action(&UartProgrammer::bt_get_infoClick); }
void MainFormModel::bt_syncClick() { run_action(&UartProgrammer::bt_syncClick); }

void MainFormModel::bt_closeClick() {
    if (!takes_clicks()) return;
    view_.terminate();
}

bool MainFormModel::close_requested() { return !host_.defer_close(); }

// Each action reads the selector's text when it starts; until it ends the
// window takes no input.
void MainFormModel::run_action(Action action) {
    if (!takes_clicks()) return;
    const std::string port = view_.selected_port();
    set_busy(true);
    const bool started = host_.start([this, action, port] {
        try {
            (programmer_.*action)(port);
        } catch (const std::exception& e) {
            message_box(e.what(), application_name_);
        } catch (...) {
            message_box("", application_name_);
        }
    });
    if (!started) set_busy(false);
}

void MainFormModel::action_ended() {
    // A stop ends the window now; its inputs stay refused until it goes.
    if (stopping()) {
        view_.terminate();
        return;
    }
    set_busy(false);
}

void MainFormModel::set_busy(bool busy) {
    inputs_.enabled.fill(!busy);
    view_.set_inputs(inputs_);
}

void MainFormModel::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    boxes_answered_ = true;
    host_.wait();
    save_port();
}

void MainFormModel::save_port() {
    const std::string current = view_.selected_port();
    // The simulated chip's port lives for one run only; remembering it
    // would only lose the port the user had before.
    if (!simulated_port_.empty() && current == simulated_port_) return;
    save_com_name(profile_, settings_, current);
}

// ---------------------------------------------------------------------------
// Stops

void MainFormModel::stop_requested(int signal_number) {
    if (stopping() || destroyed_ || signal_number <= 0) return;
    stop_signal_ = signal_number;
    boxes_answered_ = true;
    link_.stop();
    // A box the action waits on would hold the stop until someone answers
    // it; a file dialog would hold the idle window.
    if (modal_depth_ > 0) view_.close_modal();
    if (!running()) view_.terminate();
}

void MainFormModel::stop_and_wait(int signal_number) {
    if (destroyed_) return;
    stop_requested(signal_number);
    // Saved before anything that may not come back in time.
    save_port();
    // The box (or dialog) is on the stack beneath this call: it closes, and
    // the action ends, only once this has returned.
    if (modal_depth_ > 0 || !running()) return;
    // The action's last texts and its end as always: the end's callback
    // (action_ended) ends the window.
    host_.serve_until_ended();
}

// ---------------------------------------------------------------------------
// The sinks

void MainFormModel::log_append(std::string_view text) {
    host_.post([this, t = std::string(text)] { view_.log_add(log_breaks_.convert(t)); });
}

void MainFormModel::message_box(std::string_view text, std::string_view title) {
    if (boxes_answered_) return;
    host_.call([this, t = std::string(text), ti = std::string(title)] {
        if (boxes_answered_) return;
        const ModalUp up(modal_depth_);
        view_.modal_message_box(t, ti);
    });
}

void MainFormModel::on_event(const Event& e) {
    if (const auto* opening = std::get_if<ImageOpening>(&e)) {
        host_.post([this, path = opening->path] { view_.set_field(Field::ed_file, path); });
    } else if (const auto* refused = std::get_if<ImageRefused>(&e)) {
        // A file too large leaves no name behind; one that cannot be opened
        // keeps its name beside the message box.
        if (refused->why == Refusal::TooLarge) {
            host_.post([this] { view_.set_field(Field::ed_file, std::string()); });
        }
    } else if (const auto* loaded = std::get_if<ImageLoaded>(&e)) {
        host_.post([this, size = std::to_string(loaded->size), crc = loaded->crc] {
            view_.set_field(Field::ed_size, size);
            view_.set_field(Field::ed_sum, crc);
        });
    } else if (std::holds_alternative<PortHeld>(e)) {
        host_.post([this] {
            lamp_ = Lamp::Lime;
            view_.set_lamp(lamp_);
        });
    } else if (std::holds_alternative<PortReleased>(e)) {
        host_.post([this] {
            lamp_ = Lamp::Silver;
            view_.set_lamp(lamp_);
        });
    }
}

}  // namespace quell::uart
