// The HID programmer's one dialog, CIspDlg: template 102 drawn in Qt
// Widgets, its data exchange, the key chord that reveals the engineering
// buttons and the routines the operations bracket themselves with.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/part.h"
#include "common/qtsupport/action_runner.h"
#include "hidprog/core/chip_walk.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/transport.h"
#include "hidprog/gui/dialog_units.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quell::hid::gui {

// The dialog's controls by their template IDs.
enum ControlId : int {
    IDC_MASS_ERASE = 1000,
    IDC_WRITE = 1001,
    IDC_READ = 1002,
    IDC_VERIFY = 1003,
    IDC_RECONNECT = 1005,
    IDC_PICTURE = 1006,
    IDC_CRC = 1008,
    IDC_CHIP = 1009,
    IDC_FILE_PATH = 1010,
    IDC_OPEN_FILE = 1011,
    IDC_AUTO_UPDATE = 1012,
    IDC_READ_PROTECT = 1014,
    IDC_EXIT_ISP = 1015,
    IDC_PROGRESS = 1017,
};

// "id1011" for control 1011: how tests and the screenshots find a control.
QString control_name(int id);

// The font the template asks for and the Ming faces nearest to it, in the
// order they are tried.
QFont dialog_font();

// The application's name as the platform derives it from the executable:
// its file name without the last extension.
QString application_name_for(const QString& executable_path);

}  // namespace quell::hid::gui

struct CIspDlgOptions {
    // The caption of the application's message boxes; empty: the name of
    // this executable.
    QString application_name;
    // The HID services and the USB walk the operations use, which must
    // outlive the dialog; null: the machine's own (hidraw and libusb).
    quell::hid::HidTransport* transport = nullptr;
    quell::hid::ChipWalk* walk = nullptr;
    // The clock of the waits; null: the machine's.
    quell::Clock* clock = nullptr;
    // Only this device node is considered; empty: every HID interface.
    std::string device;
};

class CIspDlg : public QDialog {
    Q_OBJECT
public:
    using Options = CIspDlgOptions;

    explicit CIspDlg(const quell::Part& part, const Options& options = {});
    ~CIspDlg() override;
    CIspDlg(const CIspDlg&) = delete;
    CIspDlg& operator=(const CIspDlg&) = delete;

    // The members the data exchange moves.
    QString m_strFilePath;  // edit box 1010
    QString m_strChip;      // combo box 1009, its text
    QString m_strCrc;       // static text 1008
    // The window icon. A minimised window and its drag cursor are the window
    // manager's to draw here, from this icon; the dialog paints neither.
    QIcon m_hIcon;

    // save: controls into members ("take the fields"); otherwise members
    // into controls ("show the fields").
    void DoDataExchange(bool save);
    void UpdateData(bool save);

    // The chord: Shift+F6 reveals the engineering buttons; every other key
    // is left alone.
    void OnKeyDown(int key, Qt::KeyboardModifiers modifiers);

    void DisableOperationButtons();
    void EnableOperationButtons();
    void RevealEngineeringButtons();

    // True from an operation's click until it has ended.
    bool operation_running() const { return runner_.running(); }
    const quell::Part& part() const { return part_; }
    quell::hid::IspSession& session() { return *session_; }
    const QString& application_name() const { return application_name_; }
    quell::hid::gui::DialogBaseUnits base_units() const { return base_units_; }

    // The controls, in template order; create_controls makes them.
    QComboBox* m_cbChip = nullptr;
    QPushButton* m_btnOpenFile = nullptr;
    QPushButton* m_btnAutoUpdate = nullptr;
    QPushButton* m_btnReconnect = nullptr;
    QPushButton* m_btnMassErase = nullptr;
    QPushButton* m_btnWrite = nullptr;
    QPushButton* m_btnVerify = nullptr;
    QPushButton* m_btnRead = nullptr;
    QPushButton* m_btnReadProtect = nullptr;
    QPushButton* m_btnExitIsp = nullptr;
    QLabel* m_picture = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_crcLabel = nullptr;
    QLabel* m_crcValue = nullptr;
    QLabel* m_selectIcLabel = nullptr;
    QLabel* m_fileLabel = nullptr;
    QPlainTextEdit* m_editFilePath = nullptr;
    QProgressBar* m_progress = nullptr;

signals:
    // After an operation's end, once the dialog takes input again.
    void operation_finished();

public slots:
    void OnOpenFile();
    void OnAutoUpdate();
    void OnReconnect();
    void OnMassErase();
    void OnWrite();
    void OnRead();
    void OnVerify();
    void OnExitIsp();
    void OnReadProtect();

    // Ends the dialog, or once a running operation has ended.
    void done(int result) override;

protected:
    // Runs once the controls exist, before the dialog is first shown.
    bool OnInitDialog();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Sinks;

    void create_controls();
    void show_message_box(std::string_view text, quell::hid::MessageIcon icon,
                          quell::hid::MessageOwner owner);
    std::optional<std::string> show_file_dialog(const quell::hid::FileDialogRequest& request);
    void show_fields(const quell::hid::DialogFields& fields);
    void take_fields(quell::hid::DialogFields& fields);
    void place(QWidget* control, const QRect& units) const;
    // The nine buttons the bracket disables and enables, in that order.
    std::array<QPushButton*, 9> operation_buttons() const;
    // The dialog shows what an operation shows; its result is for the
    // command line, not for the dialog.
    void run_operation(std::function<void(quell::hid::IspSession&)> operation);
    void recover_from(const char* what);
    bool refuse_while_busy(QEvent* event);
    void update_event_filter();

    quell::Part part_;
    QString application_name_;
    quell::hid::gui::DialogBaseUnits base_units_;
    bool filtering_keys_ = false;
    // The bar's step as the operations set it; none of them steps the bar.
    int progress_step_ = 1;
    int deferred_result_ = QDialog::Rejected;
    // Set once the dialog is going: boxes and file dialogs an operation
    // still asks for are answered at once.
    bool destroying_ = false;

    std::unique_ptr<quell::hid::HidTransport> own_transport_;
    std::unique_ptr<quell::hid::ChipWalk> own_walk_;
    std::unique_ptr<Sinks> sinks_;
    std::unique_ptr<quell::hid::IspSession> session_;
    quell::qt::ActionRunner runner_;
};
