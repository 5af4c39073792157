// quell::ActionRunner (common/action_runner.h) for a Win32 window: the
// worker's calls reach the window's thread as messages to a message-only
// window of the runner's own, so they run from the thread's message loop,
// the main one or a modal one (a message box, a file dialog, a dialog box),
// in the order they were made.
//
//   quell::win32gui::WindowRunner runner_;       // made on the window's thread
//   runner_.set_on_finished([this] { set_busy(false); });
//   runner_.set_on_close_deferred([this] { DestroyWindow(hwnd_); });
//
//   case WM_COMMAND: ... if (!runner_.running()) { set_busy(true); runner_.start(...); }
//   case WM_CLOSE:   if (runner_.defer_close()) return 0;   // closed at the end
//
// The sink calls, from the worker: runner_.post(...) to change a control,
// runner_.call(...) for what needs an answer (MessageBoxA, GetOpenFileNameA).
#pragma once

#include <windows.h>

#include <functional>
#include <type_traits>
#include <utility>

#include "common/action_runner.h"

namespace quell::win32gui {

class WindowRunner {
public:
    // On the window's thread, which then serves it.
    WindowRunner();
    // Waits for a running action, as wait() does.
    ~WindowRunner();
    WindowRunner(const WindowRunner&) = delete;
    WindowRunner& operator=(const WindowRunner&) = delete;

    // Starts `action` on a worker thread; false, and nothing started, while
    // another one runs. The action must not let an exception out.
    bool start(std::function<void()> action) { return core_.start(std::move(action)); }
    // From start() until the window's thread has seen the action end.
    bool running() const { return core_.running(); }

    // Runs `f` on the window's thread: at once when called there, otherwise
    // queued behind every call posted or made before it.
    void post(std::function<void()> f) { core_.post(std::move(f)); }

    // Runs `f` on the window's thread and returns its result, waiting for it.
    template <typename F>
    std::invoke_result_t<F&> call(F&& f) {
        return core_.call(std::forward<F>(f));
    }

    // While an action runs: remembers a close request and says true.
    bool defer_close() { return core_.defer_close(); }

    // Blocks until the action has ended, serving its calls; its posts are
    // dropped and no callback follows. For a window's destructor.
    void wait() { core_.wait(); }

    // Blocks until the action has ended, serving its posts and calls, then
    // the callbacks, as the message loop would (WM_ENDSESSION: the process
    // may be ended soon after it returns). Never from inside a call the
    // action waits on.
    void serve_until_ended() { core_.serve_until_ended(); }

    // On the window's thread after the action has ended, in this order.
    void set_on_finished(std::function<void()> f) { core_.set_on_finished(std::move(f)); }
    void set_on_close_deferred(std::function<void()> f) {
        core_.set_on_close_deferred(std::move(f));
    }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);

    HWND window_ = nullptr;
    quell::ActionRunner core_;
};

}  // namespace quell::win32gui
