// While an operation runs on its worker thread: the dialog keeps painting
// and its progress bar moves, it takes no keys and no clicks (the chord
// included), a request to close it waits for the operation's end, and a
// dialog torn down meanwhile lets the operation finish first.

#include <QEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>

#include "hidprog/gui/tests/dialog_fixture.h"
#include "hidprog/gui/tests/sim_bench.h"

using namespace quell::hid::guitest;
using quell::hidsim::SimConfig;

namespace {

// Every report takes a millisecond of real time, so an update lasts long
// enough to be caught in the middle.
SimConfig slow_reports() {
    SimConfig config;
    config.report_time_ms = 1;
    return config;
}

// Runs `during` once, from the dialog's event loop, the first time the bar
// stands between the erase and the end of the verify phase.
void when_mid_update(Bench& bench, const std::function<void()>& during) {
    auto done = std::make_shared<bool>(false);
    QObject::connect(bench.dlg->m_progress, &QProgressBar::valueChanged, bench.dlg.get(),
                     [&bench, done, during](int value) {
                         if (*done || value <= 10 || value >= bench.dlg->m_progress->maximum()) {
                             return;
                         }
                         *done = true;
                         during();
                     });
}

// Counts the paints of a widget that happen while `condition` holds.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* widget, std::function<bool()> condition)
        : condition_(std::move(condition)) {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint && condition_()) ++count;
        return false;
    }

private:
    std::function<bool()> condition_;
};

}  // namespace

class BusyTests : public QObject {
    Q_OBJECT

private slots:
    void progress_bar_is_painted_as_it_moves_while_auto_update_runs();
    void chord_keys_and_clicks_during_an_operation_change_nothing();
    void close_during_an_operation_waits_for_its_end_data();
    void close_during_an_operation_waits_for_its_end();
    void dialog_torn_down_during_an_operation_lets_it_finish();
};

void BusyTests::progress_bar_is_painted_as_it_moves_while_auto_update_runs() {
    Bench bench(quell::QUELLINE, slow_reports(), true);
    QVERIFY(bench.dlg);
    QVERIFY(bench.open_file(bench.write_file(QStringLiteral("image.bin"), pattern(20000))));
    QProgressBar* bar = bench.dlg->m_progress;
    PaintCounter paints(bar, [&] {
        return bench.dlg->operation_running() && bar->value() > 10 && bar->value() < 138;
    });
    QVERIFY(bench.click(1012));
    QCOMPARE(bench.box_texts(), QStringList{QStringLiteral("ButtonAuto Function OK !")});
    QVERIFY2(paints.count > 0, "the bar was never drawn between 10 and its maximum");
    QCOMPARE(bar->value(), 138);
}

void BusyTests::chord_keys_and_clicks_during_an_operation_change_nothing() {
    Bench bench(quell::QUELLARD, slow_reports(), true);
    QVERIFY(bench.dlg);
    CIspDlg& dlg = *bench.dlg;
    QVERIFY(bench.open_file(bench.write_file(QStringLiteral("image.bin"), pattern(3000))));
    const QStringList plain = visible_controls(dlg);
    const QString path = dlg.m_editFilePath->toPlainText();

    bool running_then = false;
    bool buttons_disabled_then = false;
    when_mid_update(bench, [&] {
        running_then = dlg.operation_running();
        buttons_disabled_then = !button(dlg, 1011)->isEnabled();
        // The chord through the window system, and straight to the dialog.
        QTest::keyClick(dlg.windowHandle(), Qt::Key_F6, Qt::ShiftModifier);
        QTest::keyClick(&dlg, Qt::Key_F6, Qt::ShiftModifier);
        for (int id : {1011, 1012}) QTest::mouseClick(button(dlg, id), Qt::LeftButton);
        QTest::mouseDClick(dlg.m_editFilePath->viewport(), Qt::LeftButton);
        QTest::keyClick(dlg.m_editFilePath, Qt::Key_A, Qt::ControlModifier);
    });
    QVERIFY(bench.click(1012));

    QVERIFY(running_then);
    QVERIFY(buttons_disabled_then);
    QCOMPARE(visible_controls(dlg), plain);
    QCOMPARE(bench.box_texts(), QStringList{QStringLiteral("ButtonAuto Function OK !")});
    QCOMPARE(bench.user->file_dialogs.size(), std::size_t{1});  // the Open File before
    QCOMPARE(dlg.m_editFilePath->toPlainText(), path);
    QVERIFY(!dlg.m_editFilePath->textCursor().hasSelection());
    QVERIFY(dlg.isVisible());

    // Once it has ended the chord works again. (Offscreen there is no window
    // manager to give the dialog back the activation its box took.)
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClick(dlg.windowHandle(), Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(button(dlg, 1000)->isVisible());
}

void BusyTests::close_during_an_operation_waits_for_its_end_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    QTest::newRow("the close box") << "close" << int(QDialog::Rejected);
    QTest::newRow("Enter, no button focused") << "enter" << int(QDialog::Accepted);
}

void BusyTests::close_during_an_operation_waits_for_its_end() {
    QFETCH(QString, how);
    QFETCH(int, result);
    Bench bench(quell::QUELLINE, slow_reports(), true);
    QVERIFY(bench.dlg);
    CIspDlg& dlg = *bench.dlg;
    QVERIFY(bench.open_file(bench.write_file(QStringLiteral("image.bin"), pattern(32768))));

    bool visible_after_request = false;
    when_mid_update(bench, [&] {
        if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
        if (how == "escape") QTest::keyClick(dlg.windowHandle(), Qt::Key_Escape);
        if (how == "enter") QTest::keyClick(dlg.windowHandle(), Qt::Key_Return);
        if (how == "close") dlg.close();
        visible_after_request = dlg.isVisible();
    });
    bool visible_with_box = false;
    bench.user->while_box_open = [&](QMessageBox*) { visible_with_box = dlg.isVisible(); };
    QVERIFY(bench.click(1012));

    QVERIFY(visible_after_request);
    QCOMPARE(bench.box_texts(), QStringList{QStringLiteral("ButtonAuto Function OK !")});
    QVERIFY(visible_with_box);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), result);
    const QByteArray image = pattern(32768);
    QCOMPARE(as_bytes(bench.flash()), image);
}

void BusyTests::dialog_torn_down_during_an_operation_lets_it_finish() {
    Bench bench(quell::QUELLINE, slow_reports(), true);
    QVERIFY(bench.dlg);
    QVERIFY(bench.open_file(bench.write_file(QStringLiteral("image.bin"), pattern(1000))));
    bool torn_down = false;
    when_mid_update(bench, [&] {
        // As the application's end does; the click's own loop unwinds after.
        QTimer::singleShot(0, [&] {
            bench.user.reset();
            bench.dlg.reset();
            torn_down = true;
        });
    });
    QTest::mouseClick(button(*bench.dlg, 1012), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(torn_down, kOperationTimeoutMs);
    // The update ran to its end: the chip holds the image and has left its
    // boot loader, and no handle was left open.
    QByteArray expected = pattern(1000);
    expected.append(QByteArray(32768 - 1000, '\xFF'));
    QCOMPARE(as_bytes(bench.flash()), expected);
    QVERIFY(bench.transport.boot_loader().exited());
    QCOMPARE(bench.transport.open_handle_count(), 0);
}

QTEST_MAIN(BusyTests)
#include "busy_tests.moc"
