// The UART programmer's main window, TMainForm, and the few control kinds
// it needs beyond Qt's own: a raised panel with a caption, an edit with its
// label to the left, and a shape that draws the status lamp.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "common/part.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/sinks.h"

class QComboBox;
class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// A raised panel whose caption is drawn in its centre.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent, const QString& caption = QString());
    const QString& caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

// A read-only line edit with its label on its left, a few pixels away.
class TLabeledEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TLabeledEdit(QWidget* parent);
    QLabel* EditLabel() const { return label_; }
    // Places the label to the left of the box, spacing pixels away, centred
    // on the box's height.
    void place_label(int label_width, int label_height, int spacing);

private:
    QLabel* label_;
};

// A circle filled with one colour and outlined in black.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent);
    QColor brush_color() const { return brush_; }
    void set_brush_color(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brush_;
};

// The colours of the lamp, as the toolkit's clSilver and clLime.
inline const QColor kClSilver{0xC0, 0xC0, 0xC0};
inline const QColor kClLime{0x00, 0xFF, 0x00};

// Where the remembered port is read from and written to.
struct TSettingsFiles {
    QString read;   // at start-up, and again when the window goes
    QString write;  // when the window goes with another port selected
};

// Whether a file or folder can be written.
using TCanWrite = std::function<bool(const QString& path)>;

// How the window finds its settings and ports; tests fill in their own.
struct TMainFormOptions {
    // One settings file, read and written; empty: the files for
    // executable_path (see TMainForm::settings_files_for).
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

    explicit TMainForm(const quell::Part& part, Options options = {});
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // The settings files for an executable. The file beside it is its path
    // with the extension replaced by ".INI" (appended when it has none);
    // where that file, or the folder when the file does not exist, cannot be
    // written, the same name in the user's configuration folder is written
    // instead, and read too once it exists. Until then the file beside the
    // executable still provides the remembered port.
    static TSettingsFiles settings_files_for(const QString& executable_path,
                                             const TCanWrite& can_write = {});

    const TSettingsFiles& settings_files() const { return settings_files_; }
    const quell::Part& part() const { return part_; }
    // True from an action's click until the action has ended.
    bool action_running() const { return worker_.joinable(); }

    // The core's sinks; callable from any thread. The events fill ed_file,
    // ed_size and ed_sum and colour the lamp.
    void log_append(std::string_view text) override;
    void message_box(std::string_view text, std::string_view title) override;
    void event(const quell::uart::Event& e) override;

    // The controls, named as on the form.
    TPanel* Panel1;
    TPanel* Panel2;
    TPanel* Panel3;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QComboBox* cb_com;
    QPlainTextEdit* MemoLog;
    QPushButton* Button1;
    QPushButton* bt_load_bin;
    QPushButton* bt_uart_burn;
    QPushButton* bt_close;
    QPushButton* bt_get_info;
    QPushButton* bt_sync;
    TLabeledEdit* ed_file;
    TLabeledEdit* ed_size;
    TLabeledEdit* ed_sum;
    TShape* LED;
    QFileDialog* OpenDialog1;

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
    // Runs f on the window's thread: at once when called there, otherwise
    // queued behind everything sent before (blocking until it has run when
    // wait is true).
    void on_gui_thread(std::function<void()> f, bool wait);

    quell::Part part_;
    TSettingsFiles settings_files_;
    QString simulated_port_;
    double scale_ = 1.0;
    bool outer_size_fitted_ = false;
    QPointer<QWidget> focus_before_action_;

    std::unique_ptr<quell::uart::ComLink> link_;
    quell::uart::UartProgrammer programmer_;

    std::thread worker_;
    bool close_pending_ = false;
    std::atomic<bool> worker_done_{false};
    std::atomic<bool> destroying_{false};
    // The previous text appended to the log ended in a lone CR.
    bool log_after_cr_ = false;
};

// The application's one window.
extern TMainForm* MainForm;
