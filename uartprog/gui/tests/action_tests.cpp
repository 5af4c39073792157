// Uart Burn, get_info and SYNC clicked in the window, against the simulated
// chip on a pseudo-terminal: the log is the core's, line by line as it is
// written; the lamp is lime while the port is held; the window takes no
// input until the action has ended.

#include <QComboBox>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "uartprog/core/isp.h"
#include "uartprog/gui/tests/form_fixture.h"
#include "uartprog/sim/uart_sim.h"

using namespace quell::uart::guitest;
using quell::QUELLARD;
using quell::uartsim::Fault;
using quell::uartsim::FaultKind;
using quell::uartsim::SimConfig;
using quell::uartsim::UartSim;

Q_DECLARE_METATYPE(std::vector<Fault>)

namespace {

constexpr int kActionTimeoutMs = 60000;

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    return bytes;
}

// What the window looked like each time its log changed while an action ran.
struct Sample {
    QColor lamp;
    bool running = false;
    bool any_input_enabled = false;
    QString log;
};

QList<QWidget*> inputs(TMainForm& form) {
    return {form.cb_com,  form.bt_load_bin, form.bt_uart_burn, form.bt_get_info,
            form.bt_sync, form.Button1,     form.bt_close};
}

// The chip, a window whose only port is the chip's, and an image file.
struct Bench {
    explicit Bench(const quell::Part& part, SimConfig config = {})
        : sim(std::make_unique<UartSim>(with_info(part, std::move(config)))),
          started(sim->start()) {
        if (started) form = setup.make(part, {QString::fromStdString(sim->port_path())});
    }

    static SimConfig with_info(const quell::Part& part, SimConfig config) {
        config.info_text = std::string(part.uart_default_info);
        return config;
    }

    QString write_image(const QByteArray& content) const {
        QString path = setup.dir.filePath(QStringLiteral("image.bin"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(content);
        return path;
    }

    void load(const QString& path) const {
        answer_file_dialog(path);
        QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
    }

    // Samples the window at every change of the log while the action runs;
    // `during` runs once, soon after the first change, from the event loop
    // rather than from inside the log's own signal.
    void watch(const std::function<void()>& during = {}) {
        QObject::connect(form->MemoLog, &QPlainTextEdit::textChanged, form.get(), [this, during] {
            if (!form->action_running()) return;
            Sample s;
            s.lamp = form->LED->brush_color();
            s.running = form->action_running();
            for (QWidget* w : inputs(*form)) s.any_input_enabled |= w->isEnabled();
            s.log = form->MemoLog->toPlainText();
            samples.push_back(s);
            if (samples.size() == 1 && during) {
                QTimer::singleShot(0, form.get(), during);
            }
        });
    }

    // Clicks the button and waits for the action's end.
    bool click_and_wait(QPushButton* button) const {
        QSignalSpy finished(form.get(), &TMainForm::action_finished);
        QTest::mouseClick(button, Qt::LeftButton);
        return finished.count() > 0 || finished.wait(kActionTimeoutMs);
    }

    int count_of(std::uint8_t code) const {
        const auto commands = sim->commands();
        return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                              [code](const auto& c) { return c.code == code; }));
    }

    FormSetup setup;
    std::unique_ptr<UartSim> sim;
    bool started = false;
    std::unique_ptr<RecordingForm> form;
    std::vector<Sample> samples;
};

}  // namespace

class ActionTests : public QObject {
    Q_OBJECT

private slots:
    void burn_clicked_in_the_window_programs_the_chip_and_logs_as_the_core_does_data();
    void burn_clicked_in_the_window_programs_the_chip_and_logs_as_the_core_does();
    void failed_burn_shows_the_core_log_and_gives_the_port_back_data();
    void failed_burn_shows_the_core_log_and_gives_the_port_back();
    void info_buttons_show_the_information_text_data();
    void info_buttons_show_the_information_text();
    void close_during_an_action_waits_for_its_end();
    void window_destroyed_during_a_burn_lets_it_end_and_saves_the_selection();
    void port_that_cannot_be_opened_shows_the_error_box_while_the_window_waits_data();
    void port_that_cannot_be_opened_shows_the_error_box_while_the_window_waits();
};

void ActionTests::burn_clicked_in_the_window_programs_the_chip_and_logs_as_the_core_does_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("size");
    QTest::newRow("QUELLARD, 1000 bytes") << "QUELLARD" << 1000;
    QTest::newRow("QUELLINE, the whole 32 KB") << "QUELLINE" << 32768;
}

void ActionTests::burn_clicked_in_the_window_programs_the_chip_and_logs_as_the_core_does() {
    QFETCH(QString, part);
    QFETCH(int, size);
    // The chip answers its first requests late, within the programmer's
    // time-out, so that the burn is still running when the clicks below
    // come.
    SimConfig config;
    for (int n = 1; n <= 20; ++n) config.faults.push_back({FaultKind::LateReply, -1, n, 15000});
    Bench bench(part_named(part), config);
    QVERIFY2(bench.started, bench.sim->error().c_str());
    RecordingForm& form = *bench.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    const QByteArray image = pattern(size);
    bench.load(bench.write_image(image));
    QCOMPARE(form.ed_size->text(), QString::number(size));

    // Clicks while the burn runs must start nothing, clear nothing, load
    // nothing and close nothing.
    bool busy_at_clicks = false;
    bool dialog_opened = false;
    bench.watch([&] {
        busy_at_clicks = form.action_running();
        for (QWidget* w : inputs(form)) QTest::mouseClick(w, Qt::LeftButton);
        QTest::qWait(20);
        dialog_opened = QApplication::activeModalWidget() != nullptr;
        if (dialog_opened) QApplication::activeModalWidget()->close();
    });
    QVERIFY(bench.click_and_wait(form.bt_uart_burn));

    QVERIFY(busy_at_clicks);
    QVERIFY(!dialog_opened);
    // The log grew line by line while the burn ran, never shown whole at once.
    QVERIFY2(bench.samples.size() > 8, qPrintable(QString::number(bench.samples.size())));
    const QString final_log = form.MemoLog->toPlainText();
    qsizetype shown = 0;
    for (const Sample& s : bench.samples) {
        QVERIFY(s.running);
        QCOMPARE(s.lamp, kClLime);
        QVERIFY(!s.any_input_enabled);
        QVERIFY(final_log.startsWith(s.log));
        QVERIFY(s.log.size() > shown);
        shown = s.log.size();
    }
    QVERIFY(bench.samples.front().log.size() < final_log.size());

    // After it: the window's log is what the core wrote, as lines.
    const std::string core = form.core_log();
    QVERIFY(core.find("Total elapsed time : ") != std::string::npos);
    QVERIFY(core.find("Verify successful") != std::string::npos);
    QCOMPARE(final_log, as_lines(core));
    QVERIFY(final_log.endsWith(QStringLiteral("-------------------------------------------\n")));
    QCOMPARE(form.LED->brush_color(), kClSilver);
    for (QWidget* w : inputs(form)) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(form.isVisible());
    QVERIFY(form.boxes.empty());

    // The chip holds the image, and it was burned once.
    const auto flash = bench.sim->flash();
    QVERIFY(std::equal(image.begin(), image.end(), flash.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    QCOMPARE(bench.count_of(quell::uart::ISP_CMD_GET_INFO), 1);
    QCOMPARE(bench.count_of(quell::uart::ISP_CMD_ERASE_CHIP), 1);
    QCOMPARE(bench.count_of(quell::uart::ISP_CMD_FINISH), 1);

    // The window is the same afterwards: a second burn runs again.
    QVERIFY(bench.click_and_wait(form.bt_uart_burn));
    QCOMPARE(bench.count_of(quell::uart::ISP_CMD_FINISH), 2);
    QCOMPARE(form.MemoLog->toPlainText(), as_lines(form.core_log()));
}

void ActionTests::failed_burn_shows_the_core_log_and_gives_the_port_back_data() {
    QTest::addColumn<std::vector<Fault>>("faults");
    QTest::addColumn<QString>("line");  // a line the window must show
    QTest::newRow("no information")
        << std::vector<Fault>{{FaultKind::NoReply, quell::uart::ISP_CMD_GET_INFO}}
        << "*** get_info: ERROR -1";
    QTest::newRow("program command fails")
        << std::vector<Fault>{{FaultKind::WrongChecksum, quell::uart::ISP_CMD_PROGRAM, 2}}
        << "*** ERROR, Abort! ***";
    Fault corrupt{FaultKind::CorruptReadBack};
    corrupt.address = 40;
    QTest::newRow("read-back differs")
        << std::vector<Fault>{corrupt} << "**** Mismatch !!! addr=0028 exp=0D got=F2";
}

void ActionTests::failed_burn_shows_the_core_log_and_gives_the_port_back() {
    QFETCH(std::vector<Fault>, faults);
    QFETCH(QString, line);
    SimConfig config;
    config.faults = faults;
    Bench bench(QUELLARD, config);
    QVERIFY2(bench.started, bench.sim->error().c_str());
    RecordingForm& form = *bench.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    bench.load(bench.write_image(pattern(100)));
    bench.watch();
    QVERIFY(bench.click_and_wait(form.bt_uart_burn));

    const QString log = form.MemoLog->toPlainText();
    QCOMPARE(log, as_lines(form.core_log()));
    QVERIFY2(log.split(QLatin1Char('\n')).contains(line), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("Total elapsed time")));
    QVERIFY(!bench.samples.empty());
    for (const Sample& s : bench.samples) QCOMPARE(s.lamp, kClLime);
    QCOMPARE(form.LED->brush_color(), kClSilver);
    for (QWidget* w : inputs(form)) QVERIFY(w->isEnabled());
}

void ActionTests::info_buttons_show_the_information_text_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("info");  // as the chip sends it
    QTest::addColumn<QString>("shown");
    QTest::newRow("get_info") << "bt_get_info"
                              << "QUELLARD" << QByteArray("QUELLARD ISP-V1.0 0000")
                              << "QUELLARD ISP-V1.0 0000";
    QTest::newRow("SYNC") << "bt_sync"
                          << "QUELLINE" << QByteArray("QUELLINE ISP-V1.0 0000")
                          << "QUELLINE ISP-V1.0 0000";
    QTest::newRow("get_info, bytes beyond ASCII shown byte for byte")
        << "bt_get_info"
        << "QUELLARD" << QByteArray("QUELLARD ISP\xB5V1.0 0000 \xE9\xFC")
        << QString::fromUtf8("QUELLARD ISP\u00B5V1.0 0000 \u00E9\u00FC");
}

void ActionTests::info_buttons_show_the_information_text() {
    QFETCH(QString, button);
    QFETCH(QString, part);
    QFETCH(QByteArray, info);
    QFETCH(QString, shown);
    Bench bench(part_named(part));
    QVERIFY2(bench.started, bench.sim->error().c_str());
    bench.sim->set_info_text(info.toStdString());
    RecordingForm& form = *bench.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    bench.watch();
    auto* b = form.findChild<QPushButton*>(button);
    QVERIFY(b != nullptr);
    for (int round = 1; round <= 2; ++round) {
        QVERIFY(bench.click_and_wait(b));
        QCOMPARE(bench.count_of(quell::uart::ISP_CMD_GET_INFO), round);
    }
    const QString line = QStringLiteral("get_info: %1\n").arg(shown);
    QCOMPARE(form.MemoLog->toPlainText(), line + line);
    const QByteArray core_line = "get_info: " + info + "\r\n";
    QCOMPARE(QByteArray::fromStdString(form.core_log()), core_line + core_line);
    QCOMPARE(bench.samples.size(), std::size_t{2});
    for (const Sample& s : bench.samples) {
        QCOMPARE(s.lamp, kClLime);
        QVERIFY(!s.any_input_enabled);
    }
    QCOMPARE(form.LED->brush_color(), kClSilver);
}

void ActionTests::close_during_an_action_waits_for_its_end() {
    SimConfig config;
    config.wire_timing = true;  // slow enough that the close lands mid-burn
    Bench bench(QUELLARD, config);
    QVERIFY2(bench.started, bench.sim->error().c_str());
    RecordingForm& form = *bench.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    bench.load(bench.write_image(pattern(2000)));

    bool closed_at_once = true;
    bool visible_after_close = false;
    QSignalSpy finished(&form, &TMainForm::action_finished);
    bench.watch([&] {
        closed_at_once = form.close();
        visible_after_close = form.isVisible();
    });
    QTest::mouseClick(form.bt_uart_burn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), kActionTimeoutMs);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!closed_at_once);
    QVERIFY(visible_after_close);
    // The burn ran to its end before the window went.
    QVERIFY(form.MemoLog->toPlainText().contains(QStringLiteral("Total elapsed time")));
    QCOMPARE(form.LED->brush_color(), kClSilver);
    QCOMPARE(bench.count_of(quell::uart::ISP_CMD_FINISH), 1);
}

// As when the application is torn down around the window: the window
// itself, not a recording one, whose own parts would go before the action.
void ActionTests::window_destroyed_during_a_burn_lets_it_end_and_saves_the_selection() {
    SimConfig config;
    config.info_text = "QUELLARD ISP-V1.0 0000";
    config.wire_timing = true;  // slow enough that the window goes mid-burn
    UartSim sim(config);
    QVERIFY2(sim.start(), sim.error().c_str());
    const QString port = QString::fromStdString(sim.port_path());
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("uartprog.INI"));
    const QString image_path = dir.filePath(QStringLiteral("image.bin"));
    const QByteArray image = pattern(4096);
    {
        QFile f(image_path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    TMainForm::Options options;
    options.settings_path = settings;
    options.ports = QStringList{port};
    auto form = std::make_unique<TMainForm>(QUELLARD, options);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    answer_file_dialog(image_path);
    QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
    QCOMPARE(form->ed_size->text(), QStringLiteral("4096"));

    QTest::mouseClick(form->bt_uart_burn, Qt::LeftButton);
    // Well into the programming of the image.
    QTRY_VERIFY_WITH_TIMEOUT(sim.commands().size() >= 20, kActionTimeoutMs);
    QVERIFY(form->action_running());
    QCOMPARE(sim.finish_count(), 0);
    form.reset();

    // The burn ran to its end before the window went, and the port was saved.
    QCOMPARE(sim.finish_count(), 1);
    const auto flash = sim.flash();
    QVERIFY(std::equal(image.begin(), image.end(), flash.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    const QSettings ini(settings, QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Form/ComName")).toString(), port);
}

void ActionTests::port_that_cannot_be_opened_shows_the_error_box_while_the_window_waits_data() {
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("text");
    QTest::newRow("no port listed: an empty name") << QStringList{} << "cannot open ";
    QTest::newRow("a port that is not there")
        << QStringList{"/dev/quell-no-such-port"} << "cannot open /dev/quell-no-such-port";
}

// Through the window's own message box, opened from the action's thread.
void ActionTests::port_that_cannot_be_opened_shows_the_error_box_while_the_window_waits() {
    QFETCH(QStringList, ports);
    QFETCH(QString, text);
    QTemporaryDir dir;
    TMainForm::Options options;
    options.settings_path = dir.filePath(QStringLiteral("uartprog.INI"));
    options.ports = ports;
    TMainForm form(QUELLARD, options);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QString shown_text;
    QString shown_title;
    QMessageBox::StandardButtons buttons;
    bool running_while_open = false;
    bool inputs_enabled_while_open = true;
    QColor lamp_while_open;
    when_modal_opens<QMessageBox>([&](QMessageBox* box) {
        shown_text = box->text();
        shown_title = box->windowTitle();
        buttons = box->standardButtons();
        running_while_open = form.action_running();
        inputs_enabled_while_open = false;
        for (QWidget* w : inputs(form)) inputs_enabled_while_open |= w->isEnabled();
        lamp_while_open = form.LED->brush_color();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    QSignalSpy finished(&form, &TMainForm::action_finished);
    QTest::mouseClick(form.bt_uart_burn, Qt::LeftButton);
    QVERIFY(finished.wait(kActionTimeoutMs));

    QCOMPARE(shown_text, text);
    QCOMPARE(shown_title, QStringLiteral("ERROR"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(running_while_open);
    QVERIFY(!inputs_enabled_while_open);
    QCOMPARE(lamp_while_open, kClSilver);
    QCOMPARE(form.LED->brush_color(), kClSilver);
    QCOMPARE(form.MemoLog->toPlainText(), QString());
    for (QWidget* w : inputs(form)) QVERIFY(w->isEnabled());
}

QTEST_MAIN(ActionTests)
#include "action_tests.moc"
