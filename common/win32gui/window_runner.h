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

#include "common/action_runner.h"

namespace quell::win32gui {

// Starts, posts, calls, defers a close and waits as quell::ActionRunner
// does; the window's thread serves it from its message loops.
class WindowRunner : public quell::ActionRunner {
public:
    // On the window's thread, which then serves it.
    WindowRunner();
    // Waits for a running action, as wait() does.
    ~WindowRunner();
    WindowRunner(const WindowRunner&) = delete;
    WindowRunner& operator=(const WindowRunner&) = delete;

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);

    HWND window_ = nullptr;
};

}  // namespace quell::win32gui
