// The command line's face of the core: log texts to standard output exactly
// as the window's log holds them (on a terminal, outside text's control
// bytes written out), message boxes to standard error, and the burn's
// stages as a progress bar on standard error when it is a terminal.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "uartprog/core/sinks.h"

namespace quell::uart {

class ConsoleSink final : public LogSink, public MessageSink, public EventSink {
public:
    // `out_is_terminal`: `out` is shown on a terminal rather than kept, so
    // the control bytes of the log's outside text (the chip's information
    // text) are written \xHH there; its line ends stay.
    ConsoleSink(std::FILE* out, std::FILE* err, bool show_progress, bool out_is_terminal = false);
    ~ConsoleSink() override;
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;

    void log_append(std::string_view text) override;
    void message_box(std::string_view text, std::string_view title) override;
    // Stage events draw the bar; the image and the port are the log's.
    void on_event(const Event& e) override;

    Sinks sinks() { return {*this, *this, *this}; }

    // Why the last image was refused, if one was.
    const std::optional<ImageRefused>& last_refusal() const { return last_refusal_; }
    // Leaves the bar's last line on the terminal: what was reached when a
    // burn fails or is stopped is worth keeping in view.
    void keep_bar();

private:
    void draw_bar(Stage stage, int done, int total);
    void clear_bar();

    std::FILE* out_;
    std::FILE* err_;
    bool show_progress_;
    bool out_is_terminal_;
    bool bar_shown_ = false;
    // The bar's line as it was last written, while it is shown.
    std::string drawn_;
    // The bar's stage has not finished: a log line now is a failure's.
    bool stage_open_ = false;
    std::optional<ImageRefused> last_refusal_;
};

}  // namespace quell::uart
