#include "common/qtsupport/action_runner.h"

#include <QMetaObject>

namespace quell::qt {

// Queued to the runner, not to the window: a wake still queued when the
// runner goes is dropped with it and never serves a window that is gone.
ActionRunner::ActionRunner(QObject* parent)
    : QObject(parent), quell::ActionRunner([this] {
          QMetaObject::invokeMethod(
              this, [this] { serve(); }, Qt::QueuedConnection);
      }) {
    set_on_finished([this] { emit finished(); });
    set_on_close_deferred([this] { emit close_deferred(); });
}

// The core waits in its own destructor too; here the QObject is still whole.
ActionRunner::~ActionRunner() { wait(); }

}  // namespace quell::qt
