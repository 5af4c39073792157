#include "uartprog/gui/application.h"

#include <QMessageBox>

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// The last resort, for handlers not run through run_handler(): Qt's own
// frames between here and the handler that threw are not cleaned up, but
// the user sees the error and the program carries on.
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
