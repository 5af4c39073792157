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

#include "common/action_runner.h"

namespace quell::qt {

// Starts, posts, calls, defers a close and waits as quell::ActionRunner
// does; its end comes as the signals below.
class ActionRunner : public QObject, public quell::ActionRunner {
    Q_OBJECT
public:
    // Lives on the thread that creates it: the GUI thread.
    explicit ActionRunner(QObject* parent = nullptr);
    // Waits for a running action, as wait() does.
    ~ActionRunner() override;
    ActionRunner(const ActionRunner&) = delete;
    ActionRunner& operator=(const ActionRunner&) = delete;

signals:
    // On the GUI thread, after the action has ended, in this order.
    void finished();
    void close_deferred();

private:
    // The signals above are the callbacks.
    using quell::ActionRunner::set_on_close_deferred;
    using quell::ActionRunner::set_on_finished;
};

}  // namespace quell::qt
