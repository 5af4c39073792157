#include "uartprog/win32gui/controls.h"

namespace quell::uart::win32gui {

namespace {

HFONT font_of(HWND window) { return reinterpret_cast<HFONT>(GetWindowLongPtrA(window, 0)); }

LRESULT CALLBACK panel_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_SETFONT:
            SetWindowLongPtrA(window, 0, static_cast<LONG_PTR>(w));
            if (LOWORD(l) != 0) InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return static_cast<LRESULT>(GetWindowLongPtrA(window, 0));
        case WM_COMMAND:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
            return SendMessageA(GetParent(window), message, w, l);
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT r;
            GetClientRect(window, &r);
            FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
            DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
            char caption[256];
            const int n = GetWindowTextA(window, caption, sizeof caption);
            if (n > 0) {
                HGDIOBJ old = SelectObject(dc, font_of(window));
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
                DrawTextA(dc, caption, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
                SelectObject(dc, old);
            }
            EndPaint(window, &ps);
            return 0;
        }
        default:
            return DefWindowProcA(window, message, w, l);
    }
}

LRESULT CALLBACK shape_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_CREATE:
            SetWindowLongPtrA(window, 0, static_cast<LONG_PTR>(kClSilver));
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT r;
            GetClientRect(window, &r);
            FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
            // A circle as wide as the shape's shorter side, in its middle,
            // outlined in one black pixel.
            const int d = r.right < r.bottom ? r.right : r.bottom;
            const int x = (r.right - d) / 2;
            const int y = (r.bottom - d) / 2;
            HBRUSH brush = CreateSolidBrush(shape_colour(window));
            HGDIOBJ old_brush = SelectObject(dc, brush);
            HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
            Ellipse(dc, x, y, x + d, y + d);
            SelectObject(dc, old_pen);
            SelectObject(dc, old_brush);
            DeleteObject(brush);
            EndPaint(window, &ps);
            return 0;
        }
        default:
            return DefWindowProcA(window, message, w, l);
    }
}

bool register_class(HINSTANCE instance, const char* name, WNDPROC procedure) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;
    return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

bool register_control_classes(HINSTANCE instance) {
    return register_class(instance, kPanelClass, panel_procedure) &&
           register_class(instance, kShapeClass, shape_procedure);
}

void set_shape_colour(HWND shape, COLORREF colour) {
    SetWindowLongPtrA(shape, 0, static_cast<LONG_PTR>(colour));
    InvalidateRect(shape, nullptr, FALSE);
    UpdateWindow(shape);
}

COLORREF shape_colour(HWND shape) { return static_cast<COLORREF>(GetWindowLongPtrA(shape, 0)); }

}  // namespace quell::uart::win32gui
