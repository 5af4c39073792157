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

    // The dialog while it is up; null before and after.
    CIspDlg* m_pMainWnd = nullptr;
};
