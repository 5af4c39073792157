// What the dialog's tests share: a dialog shown and active, and the
// controls of the template by name.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <memory>

#include "common/part.h"
#include "hidprog/gui/isp_dlg.h"

namespace quell::hid::guitest {

inline quell::Part part_named(const QString& name) {
    return quell::find_part(name.toStdString()).value();
}

// The dialog on the (offscreen) screen, the active window, as the user
// finds it at start.
inline std::unique_ptr<CIspDlg> shown_dialog(const quell::Part& part = quell::QUELLARD,
                                             CIspDlgOptions options = {}) {
    auto dlg = std::make_unique<CIspDlg>(part, options);
    dlg->show();
    dlg->activateWindow();
    if (!QTest::qWaitForWindowActive(dlg.get()))
        return nullptr;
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
        if (w->isVisible())
            names << w->objectName();
    }
    names.sort();
    return names;
}

}  // namespace quell::hid::guitest
