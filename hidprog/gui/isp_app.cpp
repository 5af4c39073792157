#include "hidprog/gui/isp_app.h"

CIspApp::CIspApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool CIspApp::InitInstance(const quell::Part& part, const CIspDlgOptions& options) {
    CIspDlg dlg(part, options);
    m_pMainWnd = &dlg;
    dlg.exec();
    m_pMainWnd = nullptr;
    return false;
}
