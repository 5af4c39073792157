#include "hidprog/cli/console_sinks.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>

#include "hidprog/cli/interruption.h"

namespace quell::hid {

const char* phase_name(IspPhase phase) {
    switch (phase) {
        case IspPhase::Connect:
            return "connect";
        case IspPhase::Erase:
            return "erase";
        case IspPhase::Write:
            return "write";
        case IspPhase::Verify:
            return "verify";
        case IspPhase::Read:
            return "read";
        case IspPhase::FirstWord:
            return "first word";
        case IspPhase::Exit:
            return "exit";
    }
    return "";
}

ConsoleSinks::ConsoleSinks(std::FILE* out, std::FILE* err, bool show_progress)
    : out_(out), err_(err), show_progress_(show_progress) {}

ConsoleSinks::~ConsoleSinks() { clear_bar(); }

void ConsoleSinks::clear_bar() {
    if (!bar_shown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    bar_shown_ = false;
}

void ConsoleSinks::message_box(std::string_view text, MessageIcon, MessageOwner) {
    if (cli::interrupting_signal() != 0 &&
        std::find(withheld_.begin(), withheld_.end(), text) != withheld_.end()) {
        withheld_any_ = true;
        return;
    }
    // Standard output and the bar may share one terminal.
    clear_bar();
    if (to_) {
        to_(std::string(text) + '\n');
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out_) == text.size() &&
                         std::fputc('\n', out_) != EOF && std::fflush(out_) == 0;
    output_ok_ = output_ok_ && written;
}

namespace {

std::string blocks_text(IspPhase phase, int done, int total) {
    constexpr int kWidth = 32;
    const int filled =
        total > 0 ? static_cast<int>(static_cast<long long>(kWidth) * done / total) : 0;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    char line[96];
    std::snprintf(line, sizeof line, "%-7s [%s] %d/%d blocks", phase_name(phase), bar, done, total);
    return line;
}

}  // namespace

std::string progress_text(const IspEvent& event) {
    if (const auto* c = std::get_if<Connecting>(&event)) {
        return "waiting for the boot loader: attempt " + std::to_string(c->attempt) + " of " +
               std::to_string(c->limit);
    }
    if (const auto* p = std::get_if<PhaseStarted>(&event)) return phase_name(p->phase);
    if (const auto* w = std::get_if<BlockWritten>(&event))
        return blocks_text(IspPhase::Write, w->block, w->total);
    if (const auto* v = std::get_if<BlockVerified>(&event))
        return blocks_text(IspPhase::Verify, v->block, v->total);
    if (const auto* r = std::get_if<BlockRead>(&event))
        return blocks_text(IspPhase::Read, r->block, r->total);
    return "";
}

void ConsoleSinks::on_event(const IspEvent& event) {
    if (!show_progress_) return;
    const std::string text = progress_text(event);
    if (text.empty() || (bar_shown_ && text == bar_)) return;
    std::fprintf(err_, "\r\033[K%s", text.c_str());
    std::fflush(err_);
    bar_ = text;
    bar_shown_ = true;
}

}  // namespace quell::hid
