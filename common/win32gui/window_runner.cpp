#include "common/win32gui/window_runner.h"

#include <stdexcept>

namespace quell::win32gui {

namespace {

// The one message the runner's window gets: "something is queued".
constexpr UINT kWake = WM_APP + 0x51;

const wchar_t kClassName[] = L"quell.WindowRunner";

ATOM register_class(WNDPROC procedure) {
    static const ATOM atom = [procedure] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

}  // namespace

// Nothing wakes the runner before an action starts, and by then the window
// below is there.
WindowRunner::WindowRunner()
    : quell::ActionRunner([this] {
          // A failed post (the queue of 10,000 messages full) loses nothing:
          // the next wake, or the end of the action, serves the whole queue.
          PostMessageW(window_, kWake, 0, 0);
      }) {
    if (register_class(&WindowRunner::window_procedure) == 0) {
        throw std::runtime_error("the window runner's class could not be registered");
    }
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr)
        throw std::runtime_error("the window runner's window could not be made");
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WindowRunner::~WindowRunner() {
    wait();
    // A wake still queued goes with the window and never reaches a runner
    // that is gone.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

LRESULT CALLBACK WindowRunner::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kWake) {
        auto* runner = reinterpret_cast<WindowRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (runner != nullptr) runner->serve();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

}  // namespace quell::win32gui
