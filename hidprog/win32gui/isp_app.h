// The HID programmer's application object on Windows, CIspApp: it shows the
// one dialog modally, and the program ends when the dialog has closed.
#pragma once

#include "common/part.h"
#include "hidprog/win32gui/isp_dlg.h"

class CIspApp {
public:
    // Runs the dialog until it closes; false, so the program then ends
    // without a message loop of its own.
    bool InitInstance(const quell::Part& part, const CIspDlgOptions& options);

    // The program's exit status once InitInstance has returned: 0, or 143
    // when the session's end stopped the dialog (as SIGTERM stops the Linux
    // one).
    int exit_status() const { return exit_status_; }

    // The dialog while it is up; null before and after.
    CIspDlg* m_pMainWnd = nullptr;

private:
    int exit_status_ = 0;
};
