// What the window's tests share: a window that also keeps the texts the
// core handed it and the message boxes it was asked to show, a settings
// file of its own, and the helpers that drive the modal dialogs.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uartprog/gui/main.h"

namespace quell::uart::guitest {

struct ShownBox {
    QString text;
    QString title;
};

// The window as it is, but every log text is also kept as the core gave it
// (before the window has shown it), and message boxes are recorded and
// closed at once instead of waiting for a user.
class RecordingForm : public TMainForm {
public:
    using TMainForm::TMainForm;

    void log_append(std::string_view text) override {
        {
            const std::lock_guard lock(mutex_);
            core_log_.append(text);
        }
        TMainForm::log_append(text);
    }

    std::string core_log() const {
        const std::lock_guard lock(mutex_);
        return core_log_;
    }

    std::vector<ShownBox> boxes;           // window thread only
    std::function<void()> while_box_open;  // runs while a box is up

protected:
    void show_message_box(const QString& text, const QString& title) override {
        boxes.push_back({text, title});
        if (while_box_open) while_box_open();
    }

private:
    mutable std::mutex mutex_;
    std::string core_log_;
};

// The log as lines: CR LF, a lone CR and a lone LF each end one line.
inline QString as_lines(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

inline QString as_lines(const std::string& text) { return as_lines(QString::fromStdString(text)); }

// Runs `step` on the next modal widget of type T that opens, from inside
// its own event loop; call before the click that opens it.
template <typename T>
void when_modal_opens(std::function<void(T*)> step) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            step(w);
        }
    });
    timer->start();
}

// What a file dialog showed when it opened.
struct SeenFileDialog {
    QStringList name_filters;
    QString file_name_text;
    bool opened = false;
};

// Puts `path` into the next file dialog's name box and presses Enter, or
// cancels the dialog when path is empty.
inline void answer_file_dialog(const QString& path, SeenFileDialog* seen = nullptr) {
    when_modal_opens<QFileDialog>([path, seen](QFileDialog* dialog) {
        auto* name_box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (seen != nullptr) {
            seen->opened = true;
            seen->name_filters = dialog->nameFilters();
            seen->file_name_text = name_box != nullptr ? name_box->text() : QString();
        }
        if (path.isEmpty() || name_box == nullptr) {
            dialog->reject();
            return;
        }
        // Set as a paste would: typed keys would open the name completer,
        // whose list takes the Enter key when it shows up in time.
        name_box->setText(path);
        QTest::keyClick(name_box, Qt::Key_Return);
        // A name the dialog does not take leaves it open: do not hang.
        if (dialog->isVisible()) dialog->reject();
    });
}

inline quell::Part part_named(const QString& name) {
    const std::string n = name.toStdString();
    return quell::find_part(n).value();
}

// A window with its own settings file in a folder of its own.
struct FormSetup {
    QTemporaryDir dir;
    QString settings_path() const { return dir.filePath(QStringLiteral("uartprog.INI")); }

    std::unique_ptr<RecordingForm> make(const quell::Part& part, const QStringList& ports) const {
        TMainForm::Options options;
        options.settings_path = settings_path();
        options.ports = ports;
        return std::make_unique<RecordingForm>(part, options);
    }
};

}  // namespace quell::uart::guitest
