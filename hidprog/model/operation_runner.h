// How the dialog's model runs an operation: on a worker thread of the view's
// runner (quell::qt::ActionRunner, quell::win32gui::WindowRunner), whose
// calls reach the window's thread in order. The model needs only this much
// of it; each view adapts its runner, and the model's tests use one that
// runs on the test's own thread.
#pragma once

#include <functional>
#include <utility>

#include "common/window_actions.h"

namespace quell::hid::model {

// The runner's actions, and its end as callbacks.
class OperationRunner : public quell::WindowActions {
public:
    // On the window's thread after the action's end, in this order; the
    // second only when a close was deferred.
    virtual void set_on_finished(std::function<void()> f) = 0;
    virtual void set_on_close_deferred(std::function<void()> f) = 0;
};

// A runner with those members by name (quell::ActionRunner,
// quell::win32gui::WindowRunner) as an OperationRunner.
template <typename Runner>
class RunnerAdapter final : public quell::WindowActionsOn<Runner, OperationRunner> {
public:
    using quell::WindowActionsOn<Runner, OperationRunner>::WindowActionsOn;
    void set_on_finished(std::function<void()> f) override {
        this->runner_.set_on_finished(std::move(f));
    }
    void set_on_close_deferred(std::function<void()> f) override {
        this->runner_.set_on_close_deferred(std::move(f));
    }
};

}  // namespace quell::hid::model
