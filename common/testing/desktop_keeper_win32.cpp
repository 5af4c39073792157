// quell-desktop-keeper: holds wine's desktop open for a test session.
//
// Wine's desktop process (explorer.exe /desktop) ends a second after the
// last other program using the desktop has gone, and the next program to
// open a window starts it again as its own child, holding that program's
// output pipes: ctest, or a test reading a child's output, then waits for
// an end that never comes. The wine session starts this program first,
// with nothing of a test's open, so the desktop has a user from the
// session's start to its end. It shows nothing and ends when the session's
// server ends it.
#include <windows.h>

int main() {
    // A message-only window: the thread is the desktop's from here on.
    const HWND window = CreateWindowExW(0, L"STATIC", L"quell-desktop-keeper", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
