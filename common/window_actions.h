// What a window's model needs of the view's runner for its actions
// (quell::ActionRunner, quell::qt::ActionRunner, quell::win32gui::WindowRunner):
// as an interface, so a model's tests can stand in one of their own, and
// the one adapter from a runner to it.
#pragma once

#include <functional>
#include <utility>

namespace quell {

class WindowActions {
public:
    virtual ~WindowActions() = default;
    // Starts `action` on a worker thread; false, and nothing started, while
    // another one runs. The action lets no exception out.
    virtual bool start(std::function<void()> action) = 0;
    // From start() until the window's thread has seen the action end.
    virtual bool running() const = 0;
    // Runs `f` on the window's thread, in order; at once when called there.
    virtual void post(std::function<void()> f) = 0;
    // Runs `f` on the window's thread and waits for it.
    virtual void call(const std::function<void()>& f) = 0;
    // While an action runs: a close request remembered, and true.
    virtual bool defer_close() = 0;
    // Blocks until the action has ended, serving its calls; what it posted
    // is dropped. For teardown.
    virtual void wait() = 0;
    // Blocks until the action has ended, serving all it queues and then
    // the runner's callbacks, as the message loop would.
    virtual void serve_until_ended() = 0;
};

// `Interface` (WindowActions, or an interface built on it) on a runner with
// those members by name.
template <typename Runner, typename Interface = WindowActions>
class WindowActionsOn : public Interface {
public:
    explicit WindowActionsOn(Runner& runner) : runner_(runner) {}

    bool start(std::function<void()> action) override { return runner_.start(std::move(action)); }
    bool running() const override { return runner_.running(); }
    void post(std::function<void()> f) override { runner_.post(std::move(f)); }
    void call(const std::function<void()>& f) override {
        runner_.call([&f] { f(); });
    }
    bool defer_close() override { return runner_.defer_close(); }
    void wait() override { runner_.wait(); }
    void serve_until_ended() override { runner_.serve_until_ended(); }

protected:
    Runner& runner_;
};

}  // namespace quell
