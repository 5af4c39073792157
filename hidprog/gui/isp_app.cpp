#include "hidprog/gui/isp_app.h"

#include <utility>

CIspApp::CIspApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool CIspApp::InitInstance(const quell::Part& part, CIspDlgOptions options) {
    CIspDlg dlg(part, std::move(options));
    m_pMainWnd = &dlg;
    dlg.exec();
    m_pMainWnd = nullptr;
    return false;
}
