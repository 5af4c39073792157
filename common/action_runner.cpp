#include "common/action_runner.h"

namespace quell {

ActionRunner::ActionRunner(std::function<void()> wake)
    : wake_(std::move(wake)), window_thread_(std::this_thread::get_id()) {}

ActionRunner::~ActionRunner() { wait(); }

bool ActionRunner::start(std::function<void()> action) {
    if (worker_.joinable()) return false;
    {
        const std::lock_guard lock(mutex_);
        worker_done_ = false;
    }
    worker_ = std::thread([this, action = std::move(action)] {
        action();
        // The end is queued behind everything the action posted, so the
        // finished callback comes after its last sink call.
        bool wake = false;
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(Entry{});
            worker_done_ = true;
            wake = !std::exchange(wake_outstanding_, true);
        }
        changed_.notify_all();
        if (wake) wake_();
    });
    return true;
}

// One wake at a time is outstanding: the serve it brings takes everything
// queued by then, and a burst of a thousand posts costs the event loop one
// message, not a thousand (a Win32 thread's queue holds 10,000 at most).
void ActionRunner::enqueue(Entry entry) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(entry));
        wake = !std::exchange(wake_outstanding_, true);
    }
    // wait() sleeps on this; the event loop on the wake.
    changed_.notify_all();
    if (wake) wake_();
}

void ActionRunner::post(std::function<void()> f) {
    if (on_window_thread()) {
        f();
        return;
    }
    enqueue(Entry{std::move(f), nullptr});
}

void ActionRunner::run_blocking(std::function<void()> task) {
    Pending pending{std::move(task), nullptr, false};
    enqueue(Entry{{}, &pending});
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&pending] { return pending.done; });
    }
    if (pending.error) std::rethrow_exception(pending.error);
}

void ActionRunner::run_call(Pending& pending) {
    try {
        pending.task();
    } catch (...) {
        // Carried back to the caller: thrown here, it would leave the caller
        // waiting for ever.
        pending.error = std::current_exception();
    }
}

void ActionRunner::finish_call(Pending& pending) {
    {
        const std::lock_guard lock(mutex_);
        pending.done = true;  // the caller may let go of it from here on
    }
    changed_.notify_all();
}

void ActionRunner::serve() {
    {
        // What is queued from here on wakes again.
        const std::lock_guard lock(mutex_);
        wake_outstanding_ = false;
    }
    for (;;) {
        Entry entry;
        {
            const std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            entry = std::move(queue_.front());
            queue_.pop_front();
        }
        // Taken off the queue before it runs: a modal loop inside a call
        // that serves again goes on with the next entry, never this one.
        if (entry.pending != nullptr) {
            run_call(*entry.pending);
            finish_call(*entry.pending);
        } else if (entry.post) {
            entry.post();
        } else {
            on_worker_end();
        }
    }
}

bool ActionRunner::defer_close() {
    if (!running()) return false;
    close_pending_ = true;
    return true;
}

void ActionRunner::wait() {
    if (!worker_.joinable()) return;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return worker_done_ || !queue_.empty(); });
        while (!queue_.empty()) {
            Entry entry = std::move(queue_.front());
            queue_.pop_front();
            if (entry.pending == nullptr) continue;  // posts and the end: dropped
            lock.unlock();
            run_call(*entry.pending);
            finish_call(*entry.pending);
            lock.lock();
        }
        if (worker_done_) break;
    }
    // A wake still on its way finds nothing; the next action wakes anew.
    wake_outstanding_ = false;
    lock.unlock();
    worker_.join();
    close_pending_ = false;
}

void ActionRunner::serve_until_ended() {
    while (running()) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty(); });
        }
        // The action's end is one of the entries: served, it ends the loop.
        serve();
    }
}

void ActionRunner::on_worker_end() {
    if (!worker_.joinable()) return;  // wait() has seen the end already
    worker_.join();
    const bool close = std::exchange(close_pending_, false);
    if (on_finished_) on_finished_();
    if (close && on_close_deferred_) on_close_deferred_();
}

}  // namespace quell
