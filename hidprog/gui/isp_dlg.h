// The HID programmer's one dialog, CIspDlg, in Qt Widgets: template 102's
// controls bound to the dialog's model (hidprog/model), which decides what
// they show, what the keys do and what is refused while an operation runs.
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
#include "hidprog/model/isp_dlg_model.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quell::hid::gui {

// The dialog's controls by their template IDs.
using quell::hid::model::ControlId;
using enum quell::hid::model::ControlId;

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

    // The window icon. A minimised window and its drag cursor are the window
    // manager's to draw here, from this icon; the dialog paints neither.
    QIcon m_hIcon;

    // What the dialog does, and its members m_strFilePath, m_strChip and
    // m_strCrc.
    quell::hid::model::IspDlgModel& model() { return *model_; }
    const quell::hid::model::IspDlgModel& model() const { return *model_; }

    // save: controls into members ("take the fields"); otherwise members
    // into controls ("show the fields").
    void DoDataExchange(bool save) { model_->DoDataExchange(save); }
    void UpdateData(bool save) { model_->UpdateData(save); }

    // The chord: Shift+F6 reveals the engineering buttons; every other key
    // is left alone.
    void OnKeyDown(int key, Qt::KeyboardModifiers modifiers);

    void DisableOperationButtons() { model_->DisableOperationButtons(); }
    void EnableOperationButtons() { model_->EnableOperationButtons(); }
    void RevealEngineeringButtons() { model_->RevealEngineeringButtons(); }

    // True from an operation's click until it has ended.
    bool operation_running() const { return model_->running(); }
    // 0, or 128 + the signal of the stop that ended the dialog.
    int exit_status() const { return model_->exit_status(); }
    const quell::Part& part() const { return part_; }
    quell::hid::IspSession& session() { return model_->session(); }
    QString application_name() const;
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

    // A stop signal: the dialog ends now, or once a running operation has
    // stopped at its next report and released the device
    // (IspDlgModel::stop_requested).
    void stop(int signal_number);

protected:
    // Runs once the controls exist, before the dialog is first shown.
    bool OnInitDialog();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class View;
    class Runner;

    void create_controls();
    void place(QWidget* control, const QRect& units) const;
    QWidget* widget(quell::hid::model::Control control) const;
    void show_message_box(std::string_view text, quell::hid::MessageIcon icon,
                          std::string_view caption);
    std::optional<std::string> show_file_dialog(const quell::hid::FileDialogRequest& request);
    // A key for the dialog, through the model; true when nothing more is to
    // be done with it.
    bool handle_key(const QKeyEvent& key);
    void update_event_filter();

    quell::Part part_;
    quell::hid::gui::DialogBaseUnits base_units_;
    bool filtering_keys_ = false;
    // The bar's step as the operations set it; none of them steps the bar.
    int progress_step_ = 1;

    std::unique_ptr<quell::hid::HidTransport> own_transport_;
    std::unique_ptr<quell::hid::ChipWalk> own_walk_;
    quell::qt::ActionRunner runner_;
    std::unique_ptr<View> view_;
    std::unique_ptr<Runner> runner_adapter_;
    // Goes first: it lets a running operation finish while the view and the
    // runner it reports through are still there.
    std::unique_ptr<quell::hid::model::IspDlgModel> model_;
};
