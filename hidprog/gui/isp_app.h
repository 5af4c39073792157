// The HID programmer's application object, CIspApp: it shows the one
// dialog modally, and the program ends when the dialog has closed.
#pragma once

#include <QApplication>

#include "common/part.h"
#include "common/qtsupport/stop_signal_watch.h"
#include "hidprog/gui/isp_dlg.h"

class CIspApp : public QApplication {
    Q_OBJECT
public:
    // Hears the stop signals (SIGINT, SIGTERM, SIGHUP) from here on: each
    // is the dialog's to act on once it is up, never the end of the process.
    CIspApp(int& argc, char** argv);

    // Runs the dialog until it closes; false, so the program then ends
    // without a message loop of its own.
    bool InitInstance(const quell::Part& part, const CIspDlgOptions& options);

    // The program's exit status once InitInstance has returned: 0, or
    // 128 + n after a stop by signal n.
    int exit_status() const { return exit_status_; }

    // The dialog while it is up; null before and after.
    CIspDlg* m_pMainWnd = nullptr;

private:
    quell::qt::StopSignalWatch stop_signals_;
    int exit_status_ = 0;
};
