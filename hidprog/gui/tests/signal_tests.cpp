// The dialog program stopped by SIGINT, SIGTERM and SIGHUP, run as a
// process with no display (QT_QPA_PLATFORM=offscreen): mid-update (after
// the erase's report, amid the block writes, amid the read-back, and under
// the update's last box, the device still held) it ends at the next report
// with the simulated boot loader released, and an idle dialog ends at once;
// either way with status 128 + the signal.

#include <signal.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

#include "common/testing/window_process_posix.h"

using quell::testing::kHangBoundMs;
using quell::testing::WindowProcess;

class SignalTests : public QObject {
    Q_OBJECT

private slots:
    void an_update_stops_at_the_next_report_and_releases_the_device_data();
    void an_update_stops_at_the_next_report_and_releases_the_device();
    void an_idle_dialog_ends_at_once_data();
    void an_idle_dialog_ends_at_once();
};

namespace {

const std::pair<int, const char*> kSignals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

}  // namespace

void SignalTests::an_update_stops_at_the_next_report_and_releases_the_device_data() {
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<QByteArray>("when");
    // 20,000 bytes: the erase is report 1, the block writes 2 to 158, the
    // read requests 159 to 315, the first word 316, then the exit and the
    // update's box.
    for (const auto& [number, name] : kSignals) {
        for (const char* when : {"report 1\n", "report 100\n", "report 250\n", "box "}) {
            QTest::addRow("%s at %s", name, QByteArray(when).trimmed().constData())
                << number << QByteArray(when);
        }
    }
}

void SignalTests::an_update_stops_at_the_next_report_and_releases_the_device() {
    QFETCH(int, signal_number);
    QFETCH(QByteArray, when);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("fw.bin"));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20000, '\x33'));
    }
    WindowProcess dialog(QStringLiteral(HIDPROG_SIGNAL_DIALOG), {image});
    QVERIFY(dialog.started());
    QVERIFY2(dialog.read_until(when), dialog.out().constData());
    dialog.send(signal_number);
    QCOMPARE(dialog.finish(), 128 + signal_number);
    const QByteArray& out = dialog.out();
    // Let go before the dialog went, not by the process's end.
    QVERIFY2(out.contains("handles held: 0\n"), out.constData());
    if (when == "box ") {
        QVERIFY(out.contains("box ButtonAuto Function OK !\n"));
    } else {
        // Stopped at the next report: none of the update's end came.
        QVERIFY2(out.contains("exited: no\n"), out.constData());
        QVERIFY2(!out.contains("box "), out.constData());
        QVERIFY2(!out.contains("report 316\n"), out.constData());
    }
}

void SignalTests::an_idle_dialog_ends_at_once_data() {
    QTest::addColumn<int>("signal_number");
    for (const auto& [number, name] : kSignals) QTest::newRow(name) << number;
}

// The program itself, on its simulated machine.
void SignalTests::an_idle_dialog_ends_at_once() {
    QFETCH(int, signal_number);
    WindowProcess dialog(QStringLiteral(HIDPROG_QUELLARD_PATH), {QStringLiteral("--simulate")});
    QVERIFY(dialog.started());
    // Sent once the program catches it itself (its handlers in place).
    QTRY_VERIFY_WITH_TIMEOUT(dialog.catches(signal_number), kHangBoundMs);
    dialog.send(signal_number);
    QCOMPARE(dialog.finish(), 128 + signal_number);
}

QTEST_MAIN(SignalTests)
#include "signal_tests.moc"
