// A window's long action on a worker thread, so that the window keeps
// painting while the action's sink calls reach it in order, and the window
// takes no input until the action has ended. Toolkit-free: a window toolkit
// gives it one thing, a way to wake the window's thread, and calls serve()
// there when woken (quell::qt::ActionRunner with a queued call,
// quell::win32gui::WindowRunner with PostMessage).
//
//   ActionRunner runner_{[this] { toolkit_wake(); }};   // on the window's thread
//   void on_wake() { runner_.serve(); }                 // on the window's thread
//
//   void Window::on_burn_clicked() {
//       if (runner_.running()) return;
//       set_busy(true);
//       runner_.start([this] { core_.burn(); });   // must not throw
//   }
//   // Sink calls, from the worker (or at once on the window's thread):
//   void Window::log_append(std::string_view t) { runner_.post([this, s = std::string(t)] { ... });
//   } void Window::message_box(...) { runner_.call([&] { show_box(...); }); }  // waits for the
//   answer Window::~Window() { runner_.wait(); ... }
//
// set_on_finished() is what undoes set_busy(true); set_on_close_deferred()
// closes the window that was asked to close while the action ran.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace quell {

class ActionRunner {
public:
    // On the window's thread, which it then serves. `wake` is called from
    // any thread whenever there is something to serve; it must make the
    // window's thread call serve() soon, from its event loop.
    explicit ActionRunner(std::function<void()> wake);
    // Waits for a running action, as wait() does.
    ~ActionRunner();
    ActionRunner(const ActionRunner&) = delete;
    ActionRunner& operator=(const ActionRunner&) = delete;

    // Starts `action` on a worker thread; false, and nothing started, while
    // another one runs. The action must not let an exception out.
    bool start(std::function<void()> action);
    // From start() until the window's thread has seen the action end (just
    // before the finished callback). Window's thread only.
    bool running() const { return worker_.joinable(); }
    bool on_window_thread() const { return std::this_thread::get_id() == window_thread_; }

    // Runs `f` on the window's thread: at once when called there, otherwise
    // queued behind every call posted or made before it.
    void post(std::function<void()> f);

    // Runs `f` on the window's thread and returns its result, waiting for
    // it: at once when called there. A call made while the window's thread
    // sits in wait() is run from there. An exception `f` throws comes out
    // here.
    template <typename F>
    std::invoke_result_t<F&> call(F&& f);

    // A close request while an action runs: remembered, and true so that
    // the caller ignores it; the close-deferred callback follows the end.
    bool defer_close();

    // Blocks until the running action has ended, running the blocking calls
    // it makes meanwhile; what it posted is dropped (the window is going)
    // and no callback follows. For a window's destructor.
    void wait();

    // Blocks until the running action has ended, serving everything it
    // queues meanwhile as the event loop would: its posts and calls in
    // order, then the finished and close-deferred callbacks. For a window
    // that must see an action end before it returns to its event loop (the
    // session's end on Windows). Window's thread only; not from inside a
    // call the action waits on, which could then never return.
    void serve_until_ended();

    // The window toolkit's side: runs, in order, what has been queued, and
    // the callbacks once the action's end is reached. Window's thread only;
    // safe to re-enter from a modal loop inside a call.
    void serve();

    // On the window's thread after the action has ended, in this order.
    void set_on_finished(std::function<void()> f) { on_finished_ = std::move(f); }
    void set_on_close_deferred(std::function<void()> f) { on_close_deferred_ = std::move(f); }

private:
    struct Pending {
        std::function<void()> task;
        std::exception_ptr error;
        bool done = false;
    };
    // One entry of the queue: a post, a call (pending set) or the action's
    // end (neither).
    struct Entry {
        std::function<void()> post;
        Pending* pending = nullptr;
    };

    void enqueue(Entry entry);
    void run_blocking(std::function<void()> task);
    static void run_call(Pending& pending);
    void finish_call(Pending& pending);
    void on_worker_end();

    std::function<void()> wake_;
    std::thread::id window_thread_;
    std::thread worker_;
    bool close_pending_ = false;
    std::function<void()> on_finished_;
    std::function<void()> on_close_deferred_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> queue_;   // under mutex_
    bool worker_done_ = false;  // under mutex_
    // A wake has been asked for and serve() has not begun since.
    bool wake_outstanding_ = false;  // under mutex_
};

template <typename F>
std::invoke_result_t<F&> ActionRunner::call(F&& f) {
    using Result = std::invoke_result_t<F&>;
    if (on_window_thread()) return f();
    if constexpr (std::is_void_v<Result>) {
        run_blocking([&f] { f(); });
    } else {
        std::optional<Result> result;
        run_blocking([&f, &result] { result.emplace(f()); });
        return std::move(*result);
    }
}

}  // namespace quell
