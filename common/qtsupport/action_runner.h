// quell::ActionRunner (common/action_runner.h) for a Qt window: the worker's
// calls reach the GUI thread through Qt's event loop, and its end comes as
// signals. Runs a window's long action on a worker thread, so that the
// window keeps painting while the action's sink calls reach it in order,
// and the window takes no input until the action has ended.
//
//   ActionRunner runner_{this};               // a member of the window
//
//   void Window::on_burn_clicked() {
//       if (runner_.running()) return;
//       set_busy(true);
//       runner_.start([this] { core_.burn(); });   // must not throw
//   }
//   // Sink calls, from the worker (or at once on the GUI thread):
//   void Window::log_append(std::string_view t) {
//       runner_.post([this, s = QString(...)] { append(s); });
//   }
//   void Window::message_box(std::string_view t, std::string_view title) {
//       runner_.call([&] { QMessageBox(...).exec(); });  // waits for the answer
//   }
//   std::optional<std::string> Window::choose_file(...) {
//       return runner_.call([&] { return ask_with_a_file_dialog(); });
//   }
//   void Window::closeEvent(QCloseEvent* e) {
//       if (runner_.defer_close()) e->ignore();   // closed again at the end
//   }
//   Window::~Window() { runner_.wait(); ... }
//
// and connect finished() to what undoes set_busy(true), close_deferred()
// to close().
#pragma once

#include <QObject>

#include <functional>
#include <type_traits>
#include <utility>

#include "common/action_runner.h"

namespace quell::qt {

class ActionRunner : public QObject {
    Q_OBJECT
public:
    // Lives on the thread that creates it: the GUI thread.
    explicit ActionRunner(QObject* parent = nullptr);
    // Waits for a running action, as wait() does.
    ~ActionRunner() override;
    ActionRunner(const ActionRunner&) = delete;
    ActionRunner& operator=(const ActionRunner&) = delete;

    // Starts `action` on a worker thread; false, and nothing started, while
    // another one runs. The action must not let an exception out.
    bool start(std::function<void()> action) { return core_.start(std::move(action)); }
    // From start() until the GUI thread has seen the action end (just
    // before finished()). GUI thread only.
    bool running() const { return core_.running(); }

    // Runs `f` on the GUI thread: at once when called there, otherwise
    // queued behind every call posted or made before it. What is still
    // queued when the runner goes is dropped with it.
    void post(std::function<void()> f) { core_.post(std::move(f)); }

    // Runs `f` on the GUI thread and returns its result, waiting for it: at
    // once when called there. A call made while the GUI thread sits in
    // wait() is run from there. An exception `f` throws comes out here.
    template <typename F>
    std::invoke_result_t<F&> call(F&& f) {
        return core_.call(std::forward<F>(f));
    }

    // A close request while an action runs: remembered, and true so that
    // the caller ignores it; close_deferred() follows the action's end.
    bool defer_close() { return core_.defer_close(); }

    // Blocks until the running action has ended, running the blocking calls
    // it makes meanwhile (posted ones are not delivered, and are dropped).
    // No signal follows. For a window's destructor.
    void wait() { core_.wait(); }

    // Blocks until the running action has ended, serving its posts and
    // calls in order, then finished() and close_deferred(), as the event
    // loop would. GUI thread only, never from inside a call the action
    // waits on.
    void serve_until_ended() { core_.serve_until_ended(); }

signals:
    // On the GUI thread, after the action has ended, in this order.
    void finished();
    void close_deferred();

private:
    quell::ActionRunner core_;
};

}  // namespace quell::qt
