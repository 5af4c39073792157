#include "common/qtsupport/stop_signal_watch.h"

#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include "common/stop_signals.h"
#include "common/stop_signals_posix.h"

namespace quell::qt {

StopSignalWatch::StopSignalWatch(QObject* parent) : QObject(parent) {
    // The pipe before the handlers, so that no signal after this line goes
    // unheard; one before it is in the record, looked at below.
    const int fd = stop_signals::wake_descriptor();
    stop_signals::install(stop_signals::Later::Ignored);
    if (fd >= 0) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &StopSignalWatch::on_wake);
    } else {
        // Out of descriptors: the record looked at a few times a second
        // instead, which still stops the window, only a little later.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this] {
            if (recorded() != 0 && !told_) {
                told_ = true;
                emit stop_requested(recorded());
            }
        });
        poll->start(200);
    }
    // Only one that came before the pipe was made left no byte in it.
    if (recorded() != 0) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (told_) return;
                told_ = true;
                emit stop_requested(recorded());
            },
            Qt::QueuedConnection);
    }
}

StopSignalWatch::~StopSignalWatch() = default;

int StopSignalWatch::recorded() { return stop_signals::recorded(); }

void StopSignalWatch::on_wake() {
    // Drained whole: the notifier fires again only for bytes written later.
    char bytes[64];
    while (::read(static_cast<int>(notifier_->socket()), bytes, sizeof bytes) > 0) {
    }
    told_ = true;
    if (recorded() != 0) emit stop_requested(recorded());
}

}  // namespace quell::qt
