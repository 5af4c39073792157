// The UART programmer's main window, TMainForm: its controls and their
// layout, the port list, the log, and the actions it runs through the core.
// The control kinds, the settings files and the worker thread are units of
// their own.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

#include "common/part.h"
#include "common/qtsupport/action_runner.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/sinks.h"
#include "uartprog/gui/controls.h"
#include "uartprog/gui/settings_files.h"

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
                  public quell::uart::EventSink {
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
    bool action_running() const { return runner_.running(); }

    // The core's sinks; callable from any thread. The events fill ed_file,
    // ed_size and ed_sum and colour the lamp.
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
    using Action = quell::uart::ActionResult (quell::uart::UartProgrammer::*)(const std::string&);

    int px(int pixels_at_120dpi) const;
    void create_controls();
    void read_settings_and_ports(const Options& options);
    void FormDestroy();
    void run_action(Action action);
    void set_busy(bool busy);
    void on_action_end();
    void append_to_log(const QString& text);

    quell::Part part_;
    TSettingsFiles settings_files_;
    QString simulated_port_;
    double scale_ = 1.0;
    bool outer_size_fitted_ = false;
    QPointer<QWidget> focus_before_action_;

    std::unique_ptr<quell::uart::ComLink> link_;
    quell::uart::UartProgrammer programmer_;

    // Message boxes are answered at once while the window goes.
    std::atomic<bool> destroying_{false};
    // The previous text appended to the log ended in a lone CR.
    bool log_after_cr_ = false;

    // The actions' worker thread; the sinks' calls go through it.
    quell::qt::ActionRunner runner_;
};

// The application's one window.
extern TMainForm* MainForm;
