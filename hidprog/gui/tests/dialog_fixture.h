// What the dialog's tests share: a dialog shown and active, and the
// controls of the template by name.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "common/part.h"
#include "hidprog/gui/isp_dlg.h"

namespace quell::hid::guitest {

inline quell::Part part_named(const QString& name) {
    return quell::find_part(name.toStdString()).value();
}

// The dialog on the (offscreen) screen, the active window, as the user
// finds it at start.
inline std::unique_ptr<CIspDlg> shown_dialog(const quell::Part& part = quell::QUELLARD,
                                             const CIspDlgOptions& options = {}) {
    auto dlg = std::make_unique<CIspDlg>(part, options);
    dlg->show();
    dlg->activateWindow();
    if (!QTest::qWaitForWindowActive(dlg.get())) return nullptr;
    return dlg;
}

inline QPushButton* button(const CIspDlg& dlg, int id) {
    return dlg.findChild<QPushButton*>(quell::hid::gui::control_name(id));
}

// The six buttons the chord reveals, in the order it reveals them.
inline const QList<int> kEngineeringButtons{1000, 1005, 1001, 1003, 1002, 1015};
// The nine the operation bracket disables and enables.
inline const QList<int> kOperationButtons{1005, 1012, 1011, 1000, 1001, 1003, 1002, 1014, 1015};

// The objectNames of the dialog's visible controls.
inline QStringList visible_controls(const CIspDlg& dlg) {
    QStringList names;
    for (const QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible()) names << w->objectName();
    }
    names.sort();
    return names;
}

// A message box as it came up, and what the dialog looked like meanwhile.
struct SeenBox {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    bool owned_by_dialog = false;  // its parent is the dialog
    bool any_operation_button_enabled = false;
    bool operation_running = false;
};

// A file dialog as it came up.
struct SeenFileDialog {
    QStringList name_filters;
    QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptOpen;
    QString default_suffix;
    bool qt_own_dialog = false;
    bool confirms_overwrite = false;
    bool owned_by_dialog = false;
};

// Answers every message box and file dialog that opens, as a user would,
// from inside the box's own event loop: boxes with OK (or Yes, for the
// question whether to replace a file), file dialogs with the next of
// file_answers (an empty text cancels; none left cancels too).
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(const CIspDlg* dlg) : dlg_(dlg) { qApp->installEventFilter(this); }
    ~ModalAnswerer() override { qApp->removeEventFilter(this); }
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    std::vector<SeenBox> boxes;              // the operations' boxes
    std::vector<QString> replace_questions;  // the file dialog's own
    std::vector<SeenFileDialog> file_dialogs;
    QStringList file_answers;
    // Runs while a box of the operations is up, before it is answered.
    std::function<void(QMessageBox*)> while_box_open;
    // Runs while a file dialog is up, before it is answered.
    std::function<void(QFileDialog*)> before_file_answer;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            QTimer::singleShot(0, box, [this, box] { answer(box); });
        } else if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
            QTimer::singleShot(0, dialog, [this, dialog] { answer(dialog); });
        }
        return false;
    }

private:
    void answer(QMessageBox* box) {
        if (qobject_cast<QFileDialog*>(box->parentWidget()) != nullptr) {
            replace_questions.push_back(box->text());
            box->button(QMessageBox::Yes)->click();
            return;
        }
        SeenBox seen{box->text(), box->icon(), box->windowTitle(), box->parentWidget() == dlg_};
        if (dlg_ != nullptr) {
            for (int id : kOperationButtons) {
                seen.any_operation_button_enabled |= button(*dlg_, id)->isEnabled();
            }
            seen.operation_running = dlg_->operation_running();
        }
        boxes.push_back(seen);
        if (while_box_open) while_box_open(box);
        box->button(QMessageBox::Ok)->click();
    }

    void answer(QFileDialog* dialog) {
        SeenFileDialog seen;
        seen.name_filters = dialog->nameFilters();
        seen.accept_mode = dialog->acceptMode();
        seen.default_suffix = dialog->defaultSuffix();
        seen.qt_own_dialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
        seen.confirms_overwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        seen.owned_by_dialog = dialog->parentWidget() == dlg_;
        file_dialogs.push_back(seen);
        if (before_file_answer) before_file_answer(dialog);
        const QString path = file_answers.isEmpty() ? QString() : file_answers.takeFirst();
        auto* name_box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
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
    }

    const CIspDlg* dlg_;
};

}  // namespace quell::hid::guitest
