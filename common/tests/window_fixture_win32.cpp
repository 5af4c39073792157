// A small window program for the window driver's own tests: real windows
// and real messages, reporting what reached it in its status line.
//   window_driver_fixture [--caption TEXT] [--exit-code N] [--print TEXT]
//                         [--eprint TEXT] [--burn-cpu-ms N] [--burn-in-thread 1]
// Closing it (WM_CLOSE) ends it with the exit code given (0); Escape, which
// its dialog loop turns into IDCANCEL, with 3.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/tests/window_fixture_ids_win32.h"

namespace {

int g_exit_code = 0;
HBRUSH g_lime = nullptr;

void set_status(HWND dialog, const std::string& text) {
    SetDlgItemTextA(dialog, FIXTURE_STATUS, text.c_str());
}

std::uint64_t own_cpu_ms() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10000;
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(dialog, &paint);
            RECT lime{FIXTURE_LIME_X, FIXTURE_LIME_Y, FIXTURE_LIME_X + FIXTURE_LIME_SIZE,
                      FIXTURE_LIME_Y + FIXTURE_LIME_SIZE};
            MapDialogRect(dialog, &lime);
            FillRect(dc, &lime, g_lime);
            EndPaint(dialog, &paint);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case FIXTURE_REVEAL:
                    set_status(dialog, "clicked reveal");
                    return TRUE;
                case FIXTURE_DISABLED:
                    set_status(dialog, "clicked disabled");
                    return TRUE;
                case FIXTURE_MESSAGE: {
                    set_status(dialog, "box open");
                    const int answer = MessageBoxA(dialog, "Text of the box.", "Box caption",
                                                   MB_OKCANCEL | MB_ICONINFORMATION);
                    set_status(dialog, "box answered " + std::to_string(answer));
                    return TRUE;
                }
                case IDCANCEL:
                    DestroyWindow(dialog);
                    PostQuitMessage(3);
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_CLOSE:
            DestroyWindow(dialog);
            PostQuitMessage(g_exit_code);
            return TRUE;
        default:
            return FALSE;
    }
}

// Shift+F6 on whatever has the focus: the focus sits on a button, so the
// key reaches the loop, never the dialog's procedure.
bool filter(HWND dialog, const MSG& msg) {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_F6 || GetKeyState(VK_SHIFT) >= 0) {
        return false;
    }
    ShowWindow(GetDlgItem(dialog, FIXTURE_HIDDEN), SW_SHOW);
    set_status(dialog, "shift+f6 on " + std::to_string(GetDlgCtrlID(msg.hwnd)));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string caption;
    std::uint64_t burn_ms = 0;
    bool burn_in_thread = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 == argc) {
            std::fprintf(stderr, "%s needs a value\n", option.c_str());
            return 2;
        }
        const char* value = argv[i + 1];
        if (option == "--caption") {
            caption = value;
        } else if (option == "--exit-code") {
            g_exit_code = std::atoi(value);
        } else if (option == "--print") {
            std::fputs(value, stdout);
            std::fflush(stdout);
        } else if (option == "--eprint") {
            std::fputs(value, stderr);
            std::fflush(stderr);
        } else if (option == "--burn-cpu-ms") {
            burn_ms = std::strtoull(value, nullptr, 10);
        } else if (option == "--burn-in-thread") {
            burn_in_thread = std::atoi(value) != 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    // Work that costs what it says, by the process's own count; in a
    // thread that has ended before the window opens, if asked.
    const auto burn = [burn_ms] {
        volatile std::uint64_t sink = 0;
        while (own_cpu_ms() < burn_ms) {
            for (int i = 0; i < 100000; ++i) sink = sink + static_cast<std::uint64_t>(i);
        }
    };
    if (burn_in_thread) {
        std::thread(burn).join();
    } else {
        burn();
    }
    g_lime = CreateSolidBrush(RGB(0, 255, 0));
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(FIXTURE_DIALOG),
                                     nullptr, dialog_proc, 0);
    if (dialog == nullptr) return 4;
    if (!caption.empty()) SetWindowTextA(dialog, caption.c_str());
    ShowWindow(dialog, SW_SHOW);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (filter(dialog, msg)) continue;
        if (IsWindow(dialog) && IsDialogMessageA(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    DeleteObject(g_lime);
    return static_cast<int>(msg.wParam);
}
