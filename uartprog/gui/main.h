// The UART programmer's main window, TMainForm, in Qt: its controls, bound
// to what the window does (uartprog/model/main_form_model.h). The control
// kinds, the settings files and the worker thread are units of their own.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/part.h"
#include "common/qtsupport/action_runner.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/sinks.h"
#include "uartprog/gui/controls.h"
#include "uartprog/gui/settings_files.h"
#include "uartprog/model/main_form_model.h"

class QComboBox;
class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// How the window finds its settings and ports; tests fill in their own.
struct TMainFormOptions {
    // One settings file, read and written; empty: the files for
    // executable_path (see settings_files_for).
    QString settings_path;
    // The executable the settings file is named after; empty: this program.
    QString executable_path;
    // Asked whether the file beside the executable (or its folder, when the
    // file does not exist) can be written; empty: as the file system says.
    TCanWrite can_write;
    // The system's ports; nothing: ask com_list_ports().
    std::optional<QStringList> ports;
    // Ports named on the command line, listed after the system's.
    QStringList extra_ports;
    // A port to select after the remembered one has been looked for (the
    // simulated chip's); it is never written to the settings file.
    QString simulated_port;
};

class TMainForm : public QWidget,
                  public quell::uart::LogSink,
                  public quell::uart::MessageSink,
                  public quell::uart::EventSink,
                  private quell::uart::MainFormView {
    Q_OBJECT
public:
    using Options = TMainFormOptions;

    explicit TMainForm(const quell::Part& part, const Options& options = {});
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    const TSettingsFiles& settings_files() const { return settings_files_; }
    const quell::Part& part() const { return part_; }
    // True from an action's click until the action has ended.
    bool action_running() const { return model_.running(); }
    // 0, or 128 + the signal of the stop that ends the window.
    int exit_status() const { return model_.exit_status(); }

    // The core's sinks; callable from any thread. Each is handed on to the
    // model, whose events fill ed_file, ed_size and ed_sum and colour the
    // lamp.
    void log_append(std::string_view text) override;
    void message_box(std::string_view text, std::string_view title) override;
    void on_event(const quell::uart::Event& e) override;

    // The controls, named as on the form.
    TPanel* Panel1 = nullptr;
    TPanel* Panel2 = nullptr;
    TPanel* Panel3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* cb_com = nullptr;
    QPlainTextEdit* MemoLog = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* bt_load_bin = nullptr;
    QPushButton* bt_uart_burn = nullptr;
    QPushButton* bt_close = nullptr;
    QPushButton* bt_get_info = nullptr;
    QPushButton* bt_sync = nullptr;
    TLabeledEdit* ed_file = nullptr;
    TLabeledEdit* ed_size = nullptr;
    TLabeledEdit* ed_sum = nullptr;
    TShape* LED = nullptr;
    QFileDialog* OpenDialog1 = nullptr;

signals:
    // After an action's end, once the window takes input again.
    void action_finished();

public slots:
    // A stop signal: the window ends now, or once a running action has
    // stopped at its next exchange and given the port back
    // (MainFormModel::stop_requested).
    void stop(int signal_number);

    void Button1Click();
    void bt_load_binClick();
    void bt_uart_burnClick();
    void bt_closeClick();
    void bt_get_infoClick();
    void bt_syncClick();

protected:
    // Shows a modal box with an OK button only and returns once it is
    // closed. Always called on the window's thread.
    virtual void show_message_box(const QString& text, const QString& title);

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What the model asks of the controls.
    void set_ports(const std::vector<std::string>& items, int selected) override;
    std::string selected_port() const override;
    void set_inputs(const quell::uart::InputStates& states) override;
    void set_field(quell::uart::Field field, const std::string& text) override;
    void set_lamp(quell::uart::Lamp lamp) override;
    void log_add(const std::string& text) override;
    void log_clear() override;
    void modal_message_box(const std::string& text, const std::string& title) override;
    std::optional<std::string> ask_image_path() override;
    void close_modal() override;
    void terminate() override;

    int px(int pixels_at_120dpi) const;
    void create_controls();
    void read_settings_and_ports(const Options& options);
    void on_action_end();

    quell::Part part_;
    TSettingsFiles settings_files_;
    double scale_ = 1.0;
    bool outer_size_fitted_ = false;
    QPointer<QWidget> focus_before_action_;

    std::unique_ptr<quell::uart::ComLink> link_;
    // The actions' worker thread; the sinks' calls go through it.
    quell::qt::ActionRunner runner_;
    quell::uart::RunnerHost<quell::qt::ActionRunner> host_{runner_};
    quell::uart::MainFormModel model_;
};

// The application's one window.
extern TMainForm* MainForm;
