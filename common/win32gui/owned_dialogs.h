// The dialog boxes a window of this thread owns (its message boxes, the
// common file dialogs), closed as their Cancel closes them (a box with OK
// only then answers OK): what a window that must stop finds open above it.
// Each ends once its own loop runs again, so the code that opened it goes
// on as after the user's answer.
#pragma once

#include <windows.h>

namespace quell::win32gui {

// Asks every dialog box of the calling thread that `owner` owns to close;
// how many were asked.
int close_owned_dialogs(HWND owner);

}  // namespace quell::win32gui
