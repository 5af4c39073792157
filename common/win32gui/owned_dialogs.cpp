#include "common/win32gui/owned_dialogs.h"

namespace quell::win32gui {

namespace {

struct Search {
    HWND owner;
    int asked = 0;
};

BOOL CALLBACK close_if_owned(HWND window, LPARAM l) {
    auto* search = reinterpret_cast<Search*>(l);
    if (GetWindow(window, GW_OWNER) != search->owner) return TRUE;
    wchar_t name[16] = {};
    // The dialog class's own name: message boxes and file dialogs alike.
    if (GetClassNameW(window, name, 16) == 0 || lstrcmpW(name, L"#32770") != 0) return TRUE;
    // Posted, not sent: the box's own loop takes it and ends the box, after
    // the caller has returned to it.
    if (PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0) != 0) {
        ++search->asked;
    }
    return TRUE;
}

}  // namespace

int close_owned_dialogs(HWND owner) {
    if (owner == nullptr) return 0;
    Search search{owner};
    EnumThreadWindows(GetCurrentThreadId(), close_if_owned, reinterpret_cast<LPARAM>(&search));
    return search.asked;
}

}  // namespace quell::win32gui
