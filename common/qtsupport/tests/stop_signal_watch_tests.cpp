// The stop signals heard on the GUI thread through the watch: from the
// event loop and from a modal loop inside it, whichever thread the signal
// lands on, naming the first signal when more come, and one that came
// before the watch was made told once the loop runs.

#include <pthread.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <semaphore>
#include <thread>

#include "common/qtsupport/stop_signal_watch.h"
#include "common/stop_signals.h"

using quell::qt::StopSignalWatch;

namespace {

constexpr int kTimeoutMs = 30000;

bool on_gui() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace

class StopSignalWatchTests : public QObject {
    Q_OBJECT

private slots:
    void init() { quell::stop_signals::set_recorded(0); }

    void each_signal_raised_here_is_told_on_the_gui_thread_data();
    void each_signal_raised_here_is_told_on_the_gui_thread();
    void a_signal_landing_on_another_thread_is_told_on_the_gui_thread();
    void a_signal_during_a_modal_loop_is_told_inside_it();
    void a_later_signal_tells_again_naming_the_first();
    void a_signal_before_the_watch_is_told_once_the_loop_runs();
};

void StopSignalWatchTests::each_signal_raised_here_is_told_on_the_gui_thread_data() {
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void StopSignalWatchTests::each_signal_raised_here_is_told_on_the_gui_thread() {
    QFETCH(int, signal_number);
    StopSignalWatch watch;
    bool told_on_gui = false;
    connect(&watch, &StopSignalWatch::stop_requested, this, [&] { told_on_gui = on_gui(); });
    QSignalSpy told(&watch, &StopSignalWatch::stop_requested);
    // The process lives on: the handler only records.
    QCOMPARE(std::raise(signal_number), 0);
    QVERIFY(told.wait(kTimeoutMs));
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.at(0).at(0).toInt(), signal_number);
    QVERIFY(told_on_gui);
    QCOMPARE(StopSignalWatch::recorded(), signal_number);
}

void StopSignalWatchTests::a_signal_landing_on_another_thread_is_told_on_the_gui_thread() {
    StopSignalWatch watch;
    QSignalSpy told(&watch, &StopSignalWatch::stop_requested);
    std::binary_semaphore sent(0);
    std::binary_semaphore may_end(0);
    std::thread worker([&] {
        sent.release();
        may_end.acquire();
    });
    sent.acquire();
    // A signal the process catches, delivered to one thread of it: the
    // handler runs there, and the process goes on.
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
    QCOMPARE(pthread_kill(worker.native_handle(), SIGTERM), 0);
    QVERIFY(told.wait(kTimeoutMs));
    may_end.release();
    worker.join();
    QCOMPARE(told.at(0).at(0).toInt(), SIGTERM);
}

// A window's message box or file dialog runs a loop of its own; the stop
// must reach the window while it is up.
void StopSignalWatchTests::a_signal_during_a_modal_loop_is_told_inside_it() {
    StopSignalWatch watch;
    QEventLoop modal;
    int told_in_modal = 0;
    connect(&watch, &StopSignalWatch::stop_requested, this, [&](int s) {
        told_in_modal = s;
        modal.quit();
    });
    QTimer::singleShot(0, this, [] { std::raise(SIGHUP); });
    QTimer::singleShot(kTimeoutMs, &modal, &QEventLoop::quit);
    modal.exec();
    QCOMPARE(told_in_modal, SIGHUP);
}

void StopSignalWatchTests::a_later_signal_tells_again_naming_the_first() {
    StopSignalWatch watch;
    QSignalSpy told(&watch, &StopSignalWatch::stop_requested);
    QCOMPARE(std::raise(SIGINT), 0);
    QVERIFY(told.wait(kTimeoutMs));
    QCOMPARE(std::raise(SIGTERM), 0);
    QVERIFY(told.wait(kTimeoutMs));
    QCOMPARE(told.count(), 2);
    QCOMPARE(told.at(1).at(0).toInt(), SIGINT);
}

void StopSignalWatchTests::a_signal_before_the_watch_is_told_once_the_loop_runs() {
    quell::stop_signals::set_recorded(SIGTERM);
    StopSignalWatch watch;
    QSignalSpy told(&watch, &StopSignalWatch::stop_requested);
    QCOMPARE(told.count(), 0);
    QVERIFY(told.wait(kTimeoutMs));
    QCOMPARE(told.at(0).at(0).toInt(), SIGTERM);
}

QTEST_MAIN(StopSignalWatchTests)
#include "stop_signal_watch_tests.moc"
