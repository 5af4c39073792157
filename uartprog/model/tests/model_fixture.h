// What the model's tests share: a view that records what it is told, a
// profile on files held in memory (by the INI rules of ini_text.h), the
// real action runner served from the test's thread as a window's message
// loop would serve it, and the simulated chip in process on a virtual
// clock, so a whole burn costs no real time.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/action_runner.h"
#include "common/clock.h"
#include "common/testing/gate.h"
#include "uartprog/core/forwarding_link.h"
#include "uartprog/model/ini_text.h"
#include "uartprog/model/main_form_model.h"
#include "uartprog/sim/in_process_link.h"

namespace quell::uart::modeltest {

// What the view looked like each time the log grew.
struct LogSample {
    bool running;
    InputStates inputs;
    Lamp lamp;
    std::string log;
};

struct ShownBox {
    std::string text;
    std::string title;
    InputStates inputs;
    Lamp lamp;
};

class RecordingView final : public MainFormView {
public:
    void set_ports(const std::vector<std::string>& ports, int index) override {
        items = ports;
        selected = index;
    }
    std::string selected_port() const override {
        return selected < 0 ? std::string() : items.at(static_cast<std::size_t>(selected));
    }
    void set_inputs(const InputStates& states) override { inputs.push_back(states); }
    void set_field(Field field, const std::string& text) override { fields[field] = text; }
    void set_lamp(Lamp l) override { lamps.push_back(l); }
    void log_add(const std::string& text) override {
        log += text;
        if (on_log) on_log();
    }
    void log_clear() override { log.clear(); }
    void modal_message_box(const std::string& text, const std::string& title) override {
        boxes.push_back({text, title, inputs.empty() ? InputStates{} : inputs.back(),
                         lamps.empty() ? Lamp::Silver : lamps.back()});
        if (on_box) on_box(boxes.back());
    }
    std::optional<std::string> ask_image_path() override {
        ++dialogs;
        if (on_dialog) on_dialog();
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void close_modal() override {
        ++modals_closed;
        if (on_close_modal) on_close_modal();
    }
    void terminate() override { ++terminated; }

    // Select a port as the user would.
    void choose(const std::string& port) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i] == port) selected = static_cast<int>(i);
        }
    }

    std::vector<std::string> items;
    int selected = -2;  // never set
    std::vector<InputStates> inputs;
    std::map<Field, std::string> fields;
    std::vector<Lamp> lamps;
    std::string log;
    std::vector<ShownBox> boxes;
    std::vector<std::optional<std::string>> answers;  // for the file dialogs, in order
    int dialogs = 0;
    int terminated = 0;
    int modals_closed = 0;
    std::function<void()> on_log;
    std::function<void()> on_close_modal;
    std::function<void()> on_dialog;  // while the file dialog is up
    std::function<void(ShownBox&)> on_box;
};

// Files as texts, read and written by the INI rules of ini_text.h.
class MemoryProfile final : public Profile {
public:
    std::string read_string(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view fallback) const override {
        const auto file = files.find(path);
        if (file == files.end()) return std::string(fallback);
        return ini_value(file->second, section, key).value_or(std::string(fallback));
    }
    bool write_string(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view value) const override {
        ++writes;
        files[path] = ini_with_value(files[path], section, key, value);
        return true;
    }

    mutable std::map<std::string, std::string> files;
    mutable int writes = 0;
};

// The core's calls as the core made them, each then handed to the model.
class CoreRecorder final : public LogSink, public MessageSink, public EventSink {
public:
    void log_append(std::string_view text) override {
        {
            const std::lock_guard lock(mutex_);
            log_.append(text);
        }
        model->log_append(text);
    }
    void message_box(std::string_view text, std::string_view title) override {
        model->message_box(text, title);
    }
    void on_event(const Event& e) override { model->on_event(e); }
    std::string log() const {
        const std::lock_guard lock(mutex_);
        return log_;
    }

    MainFormModel* model = nullptr;

private:
    mutable std::mutex mutex_;
    std::string log_;
};

inline constexpr const char* kChipPort = quell::uartsim::InProcessLink::kPortName;

// The link in front of the chip: it counts the opens and closes, and can
// hold the action's thread at its n-th write (the n-th request of a burn:
// get-information, the erase, then the chunks) until the test lets it go,
// so the test acts on the window at a chosen exchange.
class HoldingLink final : public ForwardingLink {
public:
    using ForwardingLink::ForwardingLink;

    void hold_at_write(int n) { hold_at_ = n; }
    // The test's thread: until the action's thread is held.
    void wait_held() { held_.wait(); }
    void release() { released_.open(); }

    bool com_open(const std::string& name) override {
        const bool opened = inner().com_open(name);
        if (opened) ++opens;
        return opened;
    }
    void com_close() override {
        ++closes;
        inner().com_close();
    }
    void com_write(const std::uint8_t* bytes, std::size_t count) override {
        if (++writes == hold_at_) {
            held_.open();
            released_.wait();
        }
        inner().com_write(bytes, count);
    }

    // The action's thread's own, read once it has ended.
    int writes = 0;
    int opens = 0;
    int closes = 0;

private:
    int hold_at_ = 0;
    quell::testing::Gate held_;
    quell::testing::Gate released_;
};

// A window without a toolkit: the runner is woken as a message loop would
// be and served from the test's thread in pump().
class Window {
public:
    explicit Window(const Part& part = QUELLARD, quell::uartsim::SimConfig config = chip(QUELLARD),
                    std::string_view line_break = kQtLineBreak)
        : link(std::move(config), clock),
          front(link),
          runner([this] {
              const std::lock_guard lock(mutex_);
              woken_ = true;
              wake_.notify_all();
          }),
          host(runner),
          model(part, front, view, host, profile, line_break, "uartprog-test",
                Sinks{core, core, core}) {
        core.model = &model;
        runner.set_on_finished([this] {
            model.action_ended();
            ++finished;
        });
        runner.set_on_close_deferred([this] { ++closed_again; });
    }
    ~Window() { model.FormDestroy(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    static quell::uartsim::SimConfig chip(const Part& part) {
        return quell::uartsim::sim_config_for(part);
    }

    void start(std::vector<std::string> ports, std::string simulated = {}) {
        MainFormStart s;
        s.system_ports = std::move(ports);
        s.simulated_port = std::move(simulated);
        s.settings = {"prog.INI", "prog.INI"};
        model.start_up(s);
    }

    // Serves the runner until the action that runs has ended.
    void pump() {
        while (finished_seen_ == finished) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return woken_; });
                woken_ = false;
            }
            runner.serve();
        }
        finished_seen_ = finished;
    }

    // Clicks a button of an action and serves the window until it ends.
    void click_and_wait(void (MainFormModel::*handler)()) {
        (model.*handler)();
        if (model.running()) pump();
    }

    VirtualClock clock;
    quell::uartsim::InProcessLink link;
    HoldingLink front;
    RecordingView view;
    MemoryProfile profile;
    CoreRecorder core;
    ActionRunner runner;
    RunnerHost<ActionRunner> host;
    MainFormModel model;
    int finished = 0;
    int closed_again = 0;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    int finished_seen_ = 0;
};

inline InputStates all_inputs(bool enabled) {
    InputStates s;
    s.enabled.fill(enabled);
    return s;
}

}  // namespace quell::uart::modeltest
