// The window program stopped by SIGINT, SIGTERM and SIGHUP, run as a
// process with no display (QT_QPA_PLATFORM=offscreen), on a real
// pseudo-terminal served by the simulated chip at the wire's pace: mid-burn
// (while it erases, programs and verifies) it ends at the next exchange
// with the port as it was before the window opened it and no longer
// exclusive, and an idle window ends at once; either way with status
// 128 + the signal and the port it had written to its INI file, as a close
// writes it.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "common/testing/window_process_posix.h"
#include "uartprog/sim/uart_sim.h"

using quell::testing::WindowProcess;
using quell::uartsim::SimConfig;
using quell::uartsim::UartSim;

namespace {

using quell::testing::kHangBoundMs;

// A port's settings and whether it is held exclusively, as a second
// program finds them when it opens the port.
struct PortState {
    bool opened = false;
    termios settings{};
    int exclusive = -1;
};

PortState port_state(const QString& port) {
    PortState state;
    const int fd = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return state;
    state.opened =
        tcgetattr(fd, &state.settings) == 0 && ioctl(fd, TIOCGEXCL, &state.exclusive) == 0;
    ::close(fd);
    return state;
}

// The port as some other program left it: slow, seven bits with parity,
// line editing and echo on; nothing like the programmer's 115200 raw.
bool leave_port_cooked(const QString& port) {
    const int fd = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    termios tio{};
    bool ok = tcgetattr(fd, &tio) == 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
    tio.c_lflag |= ICANON | ECHO;
    tio.c_iflag |= ICRNL;
    tio.c_oflag |= OPOST | ONLCR;
    ok = ok && tcsetattr(fd, TCSANOW, &tio) == 0;
    ::close(fd);
    return ok;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    return bytes;
}

QString ini_port(const QString& path) {
    return QSettings(path, QSettings::IniFormat).value(QStringLiteral("Form/ComName")).toString();
}

}  // namespace

class SignalTests : public QObject {
    Q_OBJECT

private slots:
    void a_burn_stops_at_the_next_exchange_and_gives_the_port_back_data();
    void a_burn_stops_at_the_next_exchange_and_gives_the_port_back();
    void an_idle_window_ends_at_once_with_its_port_saved_data();
    void an_idle_window_ends_at_once_with_its_port_saved();
    void the_program_itself_ends_idle_on_a_signal_and_writes_its_ini_data();
    void the_program_itself_ends_idle_on_a_signal_and_writes_its_ini();
};

namespace {

void add_signal_rows(const QList<QByteArray>& stages) {
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<QByteArray>("stage");
    const std::pair<int, const char*> signals_[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [number, name] : signals_) {
        for (const QByteArray& stage : stages) {
            QTest::addRow("%s %s", name, stage.isEmpty() ? "idle" : stage.constData())
                << number << stage;
        }
    }
}

}  // namespace

void SignalTests::a_burn_stops_at_the_next_exchange_and_gives_the_port_back_data() {
    // With the wire modelled, 8 KB take about a second to program and as
    // long to verify: the signal lands inside the stage its heading names.
    add_signal_rows({"Begin erase chip data", "Begin programming", "Begin verifying"});
}

void SignalTests::a_burn_stops_at_the_next_exchange_and_gives_the_port_back() {
    QFETCH(int, signal_number);
    QFETCH(QByteArray, stage);
    SimConfig config;
    config.info_text = "QUELLARD ISP-V1.0 0000";
    config.wire_timing = true;
    UartSim sim(config);
    QVERIFY2(sim.start(), sim.error().c_str());
    const QString port = QString::fromStdString(sim.port_path());
    QVERIFY(leave_port_cooked(port));
    const PortState before = port_state(port);
    QVERIFY(before.opened);
    QCOMPARE(before.exclusive, 0);

    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("fw.bin"));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pattern(8192));
    }
    const QString ini = dir.filePath(QStringLiteral("uartprog.INI"));
    WindowProcess window(QStringLiteral(UARTPROG_SIGNAL_WINDOW), {port, ini, image});
    QVERIFY(window.started());
    QVERIFY2(window.read_until(stage), window.out().constData());
    // The window holds the port now, exclusively and in its own settings.
    const PortState during = port_state(port);
    QVERIFY(!during.opened || during.exclusive == 1);

    window.send(signal_number);
    QCOMPARE(window.finish(), 128 + signal_number);
    // The burn left by its failure path at the next exchange.
    QVERIFY2(window.out().contains("*** ERROR, Abort! ***"), window.out().constData());
    QVERIFY(!window.out().contains("Total elapsed time"));
    QVERIFY(!window.out().contains(" OK!"));
    QCOMPARE(sim.finish_count(), 0);

    // The port as it was found, no longer exclusive: a second open succeeds.
    const PortState after = port_state(port);
    QVERIFY(after.opened);
    QCOMPARE(after.exclusive, 0);
    QVERIFY(same_settings(after.settings, before.settings));
    // And the window went as on a close: its port remembered.
    QCOMPARE(ini_port(ini), port);
}

void SignalTests::an_idle_window_ends_at_once_with_its_port_saved_data() { add_signal_rows({""}); }

void SignalTests::an_idle_window_ends_at_once_with_its_port_saved() {
    QFETCH(int, signal_number);
    UartSim sim;
    QVERIFY2(sim.start(), sim.error().c_str());
    const QString port = QString::fromStdString(sim.port_path());
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("uartprog.INI"));
    WindowProcess window(
        QStringLiteral(UARTPROG_SIGNAL_WINDOW),
        {port, ini, dir.filePath(QStringLiteral("none.bin")), QStringLiteral("--idle")});
    QVERIFY(window.started());
    QVERIFY2(window.read_until("ready\n"), window.out().constData());
    window.send(signal_number);
    QCOMPARE(window.finish(), 128 + signal_number);
    QCOMPARE(ini_port(ini), port);
}

void SignalTests::the_program_itself_ends_idle_on_a_signal_and_writes_its_ini_data() {
    add_signal_rows({""});
}

// The installed program, not a test's hand on its code: copied beside an
// INI file that remembers a port no longer listed, it selects another and
// writes that one when a signal ends it, as a close does.
void SignalTests::the_program_itself_ends_idle_on_a_signal_and_writes_its_ini() {
    QFETCH(int, signal_number);
    UartSim sim;
    QVERIFY2(sim.start(), sim.error().c_str());
    const QString port = QString::fromStdString(sim.port_path());
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("uartprog-quellard"));
    QVERIFY(QFile::copy(QStringLiteral(UARTPROG_QUELLARD_PATH), exe));
    const QString ini = dir.filePath(QStringLiteral("uartprog-quellard.INI"));
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Form]\nComName=/dev/quell-gone\n");
    }
    WindowProcess window(exe, {QStringLiteral("--port"), port}, dir.path());
    QVERIFY(window.started());
    // Sent once the program catches it itself (its handlers in place).
    QTRY_VERIFY_WITH_TIMEOUT(window.catches(signal_number), kHangBoundMs);
    window.send(signal_number);
    QCOMPARE(window.finish(), 128 + signal_number);
    const QString saved = ini_port(ini);
    QVERIFY2(!saved.isEmpty() && saved != QStringLiteral("/dev/quell-gone"), qPrintable(saved));
}

QTEST_MAIN(SignalTests)
#include "signal_tests.moc"
