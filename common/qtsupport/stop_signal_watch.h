// The stop signals (SIGINT, SIGTERM, SIGHUP) for a Qt window program. The
// handler is the command lines' (common/stop_signals.h): it records the
// first signal and does nothing else a handler may not do; it also writes a
// byte to a pipe (stop_signals::wake_descriptor) that a QSocketNotifier
// watches, so the GUI thread hears of the stop at once, from its event loop
// or from a modal one, and never inside the handler. What a stop means for
// the window is its model's to say: connect stop_requested() to it.
//
//   quell::qt::StopSignalWatch watch;              // before the window, in main
//   QObject::connect(&watch, &quell::qt::StopSignalWatch::stop_requested,
//                    &window, &Window::stop);
//
// Later signals, while the window stops, change nothing: the first is the
// one recorded, and stop_requested() always names it. SIGPIPE and SIGXFSZ
// are ignored, as in the command lines.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace quell::qt {

class StopSignalWatch : public QObject {
    Q_OBJECT
public:
    // Installs the handlers. On the GUI thread, with its event loop to come;
    // a signal that came before is told once the loop runs.
    explicit StopSignalWatch(QObject* parent = nullptr);
    ~StopSignalWatch() override;
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // The recorded signal; 0 while none has come.
    static int recorded();

signals:
    // On the GUI thread, once for each wake after a signal came (a second
    // signal brings it again, naming the first).
    void stop_requested(int signal_number);

private:
    void on_wake();

    QSocketNotifier* notifier_ = nullptr;
    // Told at least once (the record of a signal that came before the pipe,
    // and the timer standing in for a pipe that could not be made, tell
    // only once).
    bool told_ = false;
};

}  // namespace quell::qt
