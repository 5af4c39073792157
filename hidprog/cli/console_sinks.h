// The command line's face of the session. Each message box becomes its text
// and one line feed on standard output, nothing more, so scripts can compare
// it; the progress bar goes to standard error, and only to a terminal. The
// "controls" are the fields as last shown, and the file dialogs are answered
// with the path given on the command line.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hidprog/core/dialog_sinks.h"

namespace quell::hid {

// "connect", "erase", "write", "verify", "read", "first word", "exit".
const char* phase_name(IspPhase phase);

// What a bar shows for an event: "waiting for the boot loader: attempt 2 of
// 11", "erase", "write   [####....] 12/256 blocks"; "" for an event that
// changes nothing on it (a failure, the end).
std::string progress_text(const IspEvent& event);

class ConsoleSinks final : public MessageSink,
                           public FieldSink,
                           public ProgressSink,
                           public ButtonSink,
                           public FileDialogSink {
public:
    ConsoleSinks(std::FILE* out, std::FILE* err, bool show_progress);
    ~ConsoleSinks() override;
    ConsoleSinks(const ConsoleSinks&) = delete;
    ConsoleSinks& operator=(const ConsoleSinks&) = delete;

    DialogSinks sinks() { return DialogSinks{*this, *this, *this, *this, *this}; }

    // What every file dialog answers; nothing: cancelled.
    void answer_file_dialogs_with(std::optional<std::string> path) { answer_ = std::move(path); }
    // Whether every message reached standard output.
    bool output_ok() const { return output_ok_; }
    // Messages that say an operation is done: once a signal has asked the
    // program to stop they are neither printed nor counted as shown, since
    // the operation did not end as the user asked it to.
    void withhold_after_interruption(std::vector<std::string_view> texts) {
        withheld_ = std::move(texts);
    }
    // Whether a success message was withheld for a stop asked for.
    bool withheld_success() const { return withheld_any_; }
    // Takes the bar off the terminal before a hint is printed under it.
    void clear_bar();
    // Each message, with its line feed, to `to` instead of standard output
    // (the records, when standard output carries them).
    void send_messages_to(std::function<void(std::string_view)> to) { to_ = std::move(to); }

    void message_box(std::string_view text, MessageIcon icon, MessageOwner owner) override;
    void show_fields(const DialogFields& fields) override { controls_ = fields; }
    void take_fields(DialogFields& fields) override { fields = controls_; }
    void progress_range(int, int) override {}
    void progress_position(int) override {}
    void progress_step(int) override {}
    // The bar on standard error: drawn again only when its text changes.
    void on_event(const IspEvent& event) override;
    void DisableOperationButtons() override {}
    void EnableOperationButtons() override {}
    std::optional<std::string> choose_file(const FileDialogRequest&) override { return answer_; }

private:
    std::FILE* out_;
    std::FILE* err_;
    bool show_progress_;
    bool bar_shown_ = false;
    std::string bar_;  // the bar's text as last drawn
    bool output_ok_ = true;
    bool withheld_any_ = false;
    DialogFields controls_;
    std::optional<std::string> answer_;
    std::vector<std::string_view> withheld_;
    std::function<void(std::string_view)> to_;
};

}  // namespace quell::hid
