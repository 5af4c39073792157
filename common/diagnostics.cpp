#include "common/diagnostics.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quell::diagnostics {

HeldBack::HeldBack(Write write, WaitReady wait_ready, std::size_t capacity)
    : write_(std::move(write)), wait_ready_(std::move(wait_ready)), capacity_(capacity) {}

void HeldBack::push_out() {
    while (!held_.empty() && !broken_) {
        const std::string_view rest = std::string_view(held_.front()).substr(written_);
        const std::int64_t n = write_(rest);
        if (n < 0) {
            broken_ = true;
        } else if (n == 0) {
            return;
        } else if (static_cast<std::size_t>(n) < rest.size()) {
            written_ += static_cast<std::size_t>(n);
        } else {
            held_bytes_ -= held_.front().size();
            held_.pop_front();
            written_ = 0;
        }
    }
    // An output that takes nothing any more loses what it is given, as a
    // failed write always lost it.
    if (broken_) drop_held();
}

void HeldBack::drop(std::string_view message) {
    dropped_messages_ += std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::count(message.begin(), message.end(), '\n')));
    dropped_bytes_ += message.size();
}

void HeldBack::drop_held() {
    for (const std::string& message : held_) drop(message);
    held_.clear();
    held_bytes_ = 0;
    written_ = 0;
}

void HeldBack::write(std::string_view message) {
    if (message.empty()) return;
    const std::lock_guard lock(mutex_);
    push_out();
    if (dropping_ && held_bytes_ <= capacity_ / 2) dropping_ = false;
    if (broken_) {
        drop(message);
        return;
    }
    if (dropping_ || held_bytes_ + message.size() > capacity_) {
        dropping_ = true;
        drop(message);
        return;
    }
    held_.emplace_back(message);
    held_bytes_ += message.size();
    push_out();
}

void HeldBack::finish(std::string_view program, std::int64_t patience_ns) {
    const std::lock_guard lock(mutex_);
    push_out();
    // A reader that is only slow gets a little time; one that let anything
    // be dropped is not waited for at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(patience_ns);
    while (!held_.empty() && !broken_ && dropped_bytes_ == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !wait_ready_(left)) break;
        push_out();
    }
    drop_held();
    if (dropped_bytes_ == 0 || broken_) return;
    std::string note(program);
    note += ": standard error did not take " + std::to_string(dropped_messages_) +
            (dropped_messages_ == 1 ? " message (" : " messages (") +
            std::to_string(dropped_bytes_) + " bytes) in time; they were dropped\n";
    held_.push_back(std::move(note));
    held_bytes_ = held_.back().size();
    push_out();
    held_.clear();
    held_bytes_ = 0;
    written_ = 0;
}

std::uint64_t HeldBack::dropped_messages() const {
    const std::lock_guard lock(mutex_);
    return dropped_messages_;
}

std::uint64_t HeldBack::dropped_bytes() const {
    const std::lock_guard lock(mutex_);
    return dropped_bytes_;
}

}  // namespace quell::diagnostics
