#include "uartprog/cli/console_sink.h"

#include <algorithm>
#include <string>
#include <variant>

#include "common/terminal_text.h"

namespace quell::uart {

namespace {

const char* stage_name(Stage stage) {
    switch (stage) {
        case Stage::Erase:
            return "erase   ";
        case Stage::Program:
            return "program ";
        case Stage::Verify:
            return "verify  ";
        case Stage::Finalize:
            return "finalize";
        case Stage::Read:
            return "read    ";
        case Stage::BlankCheck:
            return "blank   ";
    }
    return "";
}

}  // namespace

ConsoleSink::ConsoleSink(std::FILE* out, std::FILE* err, bool show_progress, bool out_is_terminal)
    : out_(out), err_(err), show_progress_(show_progress), out_is_terminal_(out_is_terminal) {}

ConsoleSink::~ConsoleSink() { clear_bar(); }

void ConsoleSink::clear_bar() {
    if (!bar_shown_) return;
    if (stage_open_) {
        keep_bar();
        return;
    }
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    bar_shown_ = false;
}

void ConsoleSink::keep_bar() {
    if (!bar_shown_) return;
    std::fputs("\n", err_);
    std::fflush(err_);
    bar_shown_ = false;
}

void ConsoleSink::log_append(std::string_view text) {
    // The bar and the log may share one terminal: take the bar away first so
    // the log line is not drawn over it.
    clear_bar();
    if (out_is_terminal_) {
        const std::string shown = quell::terminal_text(text, "\r\n");
        std::fwrite(shown.data(), 1, shown.size(), out_);
    } else {
        std::fwrite(text.data(), 1, text.size(), out_);
    }
    std::fflush(out_);
}

void ConsoleSink::message_box(std::string_view text, std::string_view title) {
    clear_bar();
    const std::string line = quell::terminal_text(std::string(title) + ": " + std::string(text));
    std::fprintf(err_, "%s\n", line.c_str());
    std::fflush(err_);
}

void ConsoleSink::on_event(const Event& e) {
    if (const auto* started = std::get_if<StageStarted>(&e)) {
        stage_open_ = true;
        draw_bar(started->stage, 0, started->total);
    } else if (const auto* progress = std::get_if<StageProgress>(&e)) {
        draw_bar(progress->stage, progress->done, progress->total);
    } else if (std::holds_alternative<StageFinished>(e)) {
        stage_open_ = false;
    } else if (std::holds_alternative<StageFailed>(e)) {
        // What the stage reached stays in view above the failure's lines.
        keep_bar();
        stage_open_ = false;
    } else if (const auto* refused = std::get_if<ImageRefused>(&e)) {
        last_refusal_ = *refused;
    } else if (std::holds_alternative<ImageLoaded>(e)) {
        last_refusal_.reset();
    }
}

void ConsoleSink::draw_bar(Stage stage, int done, int total) {
    if (!show_progress_) return;
    constexpr int kWidth = 30;
    const int filled =
        static_cast<int>(static_cast<long long>(kWidth) * done / (total > 0 ? total : 1));
    std::string bar(kWidth, '.');
    for (int i = 0; i < filled && i < kWidth; ++i) bar[static_cast<std::size_t>(i)] = '#';
    const char* unit = stage == Stage::Erase ? "steps" : "bytes";
    char line[128];
    const int length = std::snprintf(line, sizeof line, "\r\033[K%s [%s] %d/%d %s",
                                     stage_name(stage), bar.c_str(), done, total, unit);
    if (length < 0) return;
    const std::string_view drawn(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
    // Only a line that differs from the one shown: a write that repeats it
    // costs a system call and a redraw of the terminal for nothing.
    if (bar_shown_ && drawn == drawn_) return;
    std::fwrite(drawn.data(), 1, drawn.size(), err_);
    std::fflush(err_);
    drawn_ = drawn;
    bar_shown_ = true;
}

}  // namespace quell::uart
