#include "common/qtsupport/action_runner.h"

#include <QMetaObject>
#include <QThread>

namespace quell::qt {

ActionRunner::ActionRunner(QObject* parent) : QObject(parent) {}

ActionRunner::~ActionRunner() { wait(); }

bool ActionRunner::on_gui_thread() const { return QThread::currentThread() == thread(); }

bool ActionRunner::start(std::function<void()> action) {
    if (worker_.joinable()) return false;
    {
        const std::lock_guard lock(mutex_);
        worker_done_ = false;
    }
    worker_ = std::thread([this, action = std::move(action)] {
        action();
        // Queued behind everything the action posted, so finished() comes
        // after its last sink call.
        QMetaObject::invokeMethod(
            this, [this] { on_worker_end(); }, Qt::QueuedConnection);
        {
            const std::lock_guard lock(mutex_);
            worker_done_ = true;
        }
        changed_.notify_all();
    });
    return true;
}

void ActionRunner::post(std::function<void()> f) {
    if (on_gui_thread()) {
        f();
        return;
    }
    // Posted to the runner, not to the window: what is still queued when the
    // runner goes is dropped with it and never runs against a window that
    // is gone.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void ActionRunner::run_blocking(std::function<void()> task) {
    Pending pending{std::move(task), nullptr, false};
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(&pending);
    }
    changed_.notify_all();
    // Served from the event loop, behind everything posted before; or from
    // wait(), which the notification above wakes.
    QMetaObject::invokeMethod(
        this, [this] { serve_one_call(); }, Qt::QueuedConnection);
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&pending] { return pending.done; });
    }
    if (pending.error) std::rethrow_exception(pending.error);
}

// One call per posted event: a loop here could run a call whose posts
// before it are still queued.
bool ActionRunner::serve_one_call() {
    Pending* pending = nullptr;
    {
        const std::lock_guard lock(mutex_);
        if (calls_.empty()) return false;
        pending = calls_.front();
        calls_.pop_front();
    }
    try {
        pending->task();
    } catch (...) {
        // Carried back to the caller: thrown here, it would leave the caller
        // waiting for ever.
        pending->error = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        pending->done = true;  // the caller may let go of it from here on
    }
    changed_.notify_all();
    return true;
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
        changed_.wait(lock, [this] { return worker_done_ || !calls_.empty(); });
        if (calls_.empty()) break;
        lock.unlock();
        serve_one_call();
        lock.lock();
    }
    lock.unlock();
    worker_.join();
    close_pending_ = false;
}

void ActionRunner::on_worker_end() {
    if (!worker_.joinable()) return;  // wait() has seen the end already
    worker_.join();
    const bool close = std::exchange(close_pending_, false);
    emit finished();
    if (close) emit close_deferred();
}

}  // namespace quell::qt
