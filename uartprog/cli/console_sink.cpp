#include "uartprog/cli/console_sink.h"

namespace quell::uart {

namespace {

const char* stage_name(Stage stage) {
    switch (stage) {
        case Stage::Erase: return "erase   ";
        case Stage::Program: return "program ";
        case Stage::Verify: return "verify  ";
        case Stage::Finalize: return "finalize";
    }
    return "";
}

}  // namespace

ConsoleSink::ConsoleSink(std::FILE* out, std::FILE* err, bool show_progress)
    : out_(out), err_(err), show_progress_(show_progress) {}

ConsoleSink::~ConsoleSink() { clear_bar(); }

void ConsoleSink::clear_bar() {
    if (!bar_shown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    bar_shown_ = false;
}

void ConsoleSink::log_append(std::string_view text) {
    // The bar and the log may share one terminal: take the bar away first so
    // the log line is not drawn over it.
    clear_bar();
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void ConsoleSink::message_box(std::string_view text, std::string_view title) {
    clear_bar();
    std::fprintf(err_, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(err_);
}

void ConsoleSink::progress(const Progress& p) {
    if (!show_progress_) return;
    constexpr int kWidth = 30;
    const int total = p.total > 0 ? p.total : 1;
    const int filled = static_cast<int>(static_cast<long long>(kWidth) * p.done / total);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    const char* unit = p.stage == Stage::Erase ? "steps" : "bytes";
    std::fprintf(err_, "\r\033[K%s [%s] %d/%d %s", stage_name(p.stage), bar, p.done, p.total,
                 unit);
    std::fflush(err_);
    bar_shown_ = true;
}

}  // namespace quell::uart
