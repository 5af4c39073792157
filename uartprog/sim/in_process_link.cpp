#include "uartprog/sim/in_process_link.h"

#include <algorithm>
#include <cerrno>

namespace quell::uartsim {

InProcessLink::InProcessLink(SimConfig config, Clock& clock)
    : config_(std::move(config)), clock_(clock), model_(config_), shaper_(config_.faults) {}

bool InProcessLink::com_open(const std::string& name) {
    failure_ = {};
    open_ = !dead_ && name == kPortName;
    if (!open_) failure_ = {"open", dead_ ? EIO : ENOENT};
    return open_;
}

void InProcessLink::com_close() { open_ = false; }

void InProcessLink::com_write(const std::uint8_t* bytes, std::size_t count) {
    if (!open_) return;
    if (dead_) {
        failure_ = {"write", EIO};
        return;
    }
    const std::int64_t now = clock_.now_ns();
    model_.receive(bytes, count);
    request_end_ns_ = config_.wire_timing ? std::max(now, request_end_ns_) + wire_ns(count) : now;
    last_write_ns_ = now;
    pump();
}

int InProcessLink::com_read(std::uint8_t* buffer, std::size_t count) {
    if (!open_) return 0;
    pump();
    const std::size_t n = std::min(count, arrived_.size());
    std::copy_n(arrived_.begin(), n, buffer);
    arrived_.erase(arrived_.begin(), arrived_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

void InProcessLink::com_purge_rx() {
    if (!open_) return;
    pump();
    arrived_.clear();
}

void InProcessLink::com_wait_rx(std::int32_t timeout_us) {
    if (timeout_us <= 0) return;
    pump();
    if (!arrived_.empty()) return;
    std::int64_t until = clock_.now_ns() + static_cast<std::int64_t>(timeout_us) * 1000;
    if (!in_flight_.empty()) until = std::min(until, in_flight_.front().due_ns);
    clock_.sleep_until_ns(until);
}

void InProcessLink::pump() {
    const std::int64_t now = clock_.now_ns();
    const bool give_up =
        now - last_write_ns_ >= static_cast<std::int64_t>(config_.frame_timeout_us) * 1000;
    for (;;) {
        while (!in_flight_.empty() && in_flight_.front().due_ns <= now) {
            const Bytes& bytes = in_flight_.front().bytes;
            arrived_.insert(arrived_.end(), bytes.begin(), bytes.end());
            in_flight_.pop_front();
        }
        // A chip looks at the next request only once its reply is out.
        if (!in_flight_.empty() || dead_) return;
        const std::optional<Request> request = model_.next_request(give_up);
        if (!request) return;
        const Shaping shape = shaper_.match(*request);
        if (shape.hang_up) {
            dead_ = true;
            arrived_.clear();
            model_.clear_input();
            return;
        }
        if (shape.swallows()) continue;
        std::optional<Bytes> reply = model_.execute(*request);
        if (!reply) continue;
        const std::int64_t start =
            config_.wire_timing
                ? std::max(
                      request_end_ns_ + static_cast<std::int64_t>(config_.turnaround_us) * 1000,
                      tx_wire_free_ns_)
                : now;
        std::vector<Piece> pieces =
            plan_pieces(shape_reply(std::move(*reply), shape, request->command), shape,
                        config_.wire_timing, start);
        if (!pieces.empty()) tx_wire_free_ns_ = pieces.back().due_ns;
        for (Piece& p : pieces) in_flight_.push_back(std::move(p));
    }
}

}  // namespace quell::uartsim
