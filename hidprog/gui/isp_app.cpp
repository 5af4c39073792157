#include "hidprog/gui/isp_app.h"

CIspApp::CIspApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool CIspApp::InitInstance(const quell::Part& part, const CIspDlgOptions& options) {
    CIspDlg dlg(part, options);
    m_pMainWnd = &dlg;
    connect(&stop_signals_, &quell::qt::StopSignalWatch::stop_requested, &dlg, &CIspDlg::stop);
    dlg.exec();
    exit_status_ = dlg.exit_status();
    m_pMainWnd = nullptr;
    return false;
}
