// The program's application object: an exception that escapes an event
// handler (a click handler, say) is shown in a message box, and the message
// loop goes on.
#pragma once

#include <QApplication>
#include <QString>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The box for an exception: std::exception's what(), an empty text for
    // anything else; titled with the application's name, OK only.
    static void show_exception(const QString& text);
};
