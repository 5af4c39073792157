#include "application.h"

#include <QMessageBox>

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Qt's own widget code is not built to pass exceptions on, so this is the
// last place one can be caught before the loop would be left; the handler
// that threw has not finished, the rest of the program carries on.
bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        show_exception(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        show_exception(QString());
    }
    return false;
}

void TApplication::show_exception(const QString& text) {
    QMessageBox box(QMessageBox::Critical, applicationName(), text, QMessageBox::Ok);
    box.exec();
}
