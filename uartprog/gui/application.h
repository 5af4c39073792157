// The program's application object: an exception that escapes an event
// handler is shown in a message box, and the message loop goes on.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The box for an exception: std::exception's what(), an empty text for
    // anything else; titled with the application's name, OK only.
    static void show_exception(const QString& text);
};

// Runs a handler that Qt calls (a click handler, say) and shows what it
// lets out in the exception box. Caught here, the exception never passes
// through Qt's own code, which is not built for it: Qt's frames between
// notify() and the handler would be left without their clean-up.
template <typename Handler>
void run_handler(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        TApplication::show_exception(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        TApplication::show_exception(QString());
    }
}
