#include "hidprog/win32gui/isp_app.h"

bool CIspApp::InitInstance(const quell::Part& part, const CIspDlgOptions& options) {
    CIspDlg dlg(part, options);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    exit_status_ = dlg.model().exit_status();
    m_pMainWnd = nullptr;
    return false;
}
