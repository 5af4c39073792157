// How the dialog's model runs an operation: on a worker thread of the view's
// runner (quell::qt::ActionRunner, quell::win32gui::WindowRunner), whose
// calls reach the window's thread in order. The model needs only this much
// of it; each view adapts its runner, and the model's tests use one that
// runs on the test's own thread.
#pragma once

#include <functional>
#include <utility>

namespace quell::hid::model {

class OperationRunner {
public:
    virtual ~OperationRunner() = default;
    // Starts `action` on a worker thread; false, and nothing started, while
    // another one runs. The action lets no exception out.
    virtual bool start(std::function<void()> action) = 0;
    // From start() until the window's thread has seen the action end.
    virtual bool running() const = 0;
    // Runs `f` on the window's thread, in order: at once when called there.
    virtual void post(std::function<void()> f) = 0;
    // Runs `f` on the window's thread and waits for it.
    virtual void call(const std::function<void()>& f) = 0;
    // While an action runs: a close request remembered, and true.
    virtual bool defer_close() = 0;
    // Blocks until the action has ended, serving its calls; for teardown.
    virtual void wait() = 0;
    // Blocks until the action has ended, serving all it queues and then
    // the callbacks below, as the message loop would.
    virtual void serve_until_ended() = 0;
    // On the window's thread after the action's end, in this order; the
    // second only when a close was deferred.
    virtual void set_on_finished(std::function<void()> f) = 0;
    virtual void set_on_close_deferred(std::function<void()> f) = 0;
};

// A runner with those members by name (quell::win32gui::WindowRunner) as an
// OperationRunner.
template <typename Runner>
class RunnerAdapter final : public OperationRunner {
public:
    explicit RunnerAdapter(Runner& runner) : runner_(runner) {}

    bool start(std::function<void()> action) override { return runner_.start(std::move(action)); }
    bool running() const override { return runner_.running(); }
    void post(std::function<void()> f) override { runner_.post(std::move(f)); }
    void call(const std::function<void()>& f) override {
        runner_.call([&f] { f(); });
    }
    bool defer_close() override { return runner_.defer_close(); }
    void wait() override { runner_.wait(); }
    void serve_until_ended() override { runner_.serve_until_ended(); }
    void set_on_finished(std::function<void()> f) override {
        runner_.set_on_finished(std::move(f));
    }
    void set_on_close_deferred(std::function<void()> f) override {
        runner_.set_on_close_deferred(std::move(f));
    }

private:
    Runner& runner_;
};

}  // namespace quell::hid::model
