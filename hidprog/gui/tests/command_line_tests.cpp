// The dialog programs asked only for their help or version, run as
// processes with no display at all: they print and end normally, without
// ever needing a window. The version is the program's own file version.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class CommandLineTests : public QObject {
    Q_OBJECT

private slots:
    void help_and_version_need_no_display_data();
    void help_and_version_need_no_display();
};

void CommandLineTests::help_and_version_need_no_display_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");  // the whole output, or a line of it
    QTest::addColumn<bool>("whole");

    const QString version = QStringLiteral("1.1.5.0");
    const struct {
        const char* name;
        QString path;
        QString description;
    } programs[] = {
        {"hidprog-quellard", QStringLiteral(HIDPROG_QUELLARD_PATH),
         QStringLiteral("USB HID programmer for the QUELLARD (64 KB)")},
        {"hidprog-quelline", QStringLiteral(HIDPROG_QUELLINE_PATH),
         QStringLiteral("USB HID programmer for the QUELLINE (32 KB)")},
    };
    for (const auto& p : programs) {
        const QString name = QString::fromLatin1(p.name);
        const QString version_line = name + u' ' + version + u'\n';
        auto row = [&](const char* what, const QStringList& args, const QString& expected,
                       bool whole) {
            QTest::addRow("%s %s", p.name, what) << p.path << args << expected << whole;
        };
        row("--help", {QStringLiteral("--help")}, p.description, false);
        row("-h", {QStringLiteral("-h")}, p.description, false);
        row("--help-all", {QStringLiteral("--help-all")}, p.description, false);
        row("--version", {QStringLiteral("--version")}, version_line, true);
        row("-v", {QStringLiteral("-v")}, version_line, true);
        // Qt's own window options, not read without a window, are not in the way.
        row("-platform xcb --version",
            {QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--version")},
            version_line, true);
        row("--device PATH --help",
            {QStringLiteral("--device"), QStringLiteral("/dev/null"), QStringLiteral("--help")},
            QStringLiteral("--sim-fault <SPEC>"), false);
    }
}

void CommandLineTests::help_and_version_need_no_display() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QFETCH(bool, whole);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        env.remove(QString::fromLatin1(name));
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    // Only a bound on a run that hangs.
    QVERIFY(p.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(err, QString());
    if (whole) {
        QCOMPARE(out, expected);
    } else {
        QVERIFY2(out.contains(expected), qPrintable(out));
    }
}

QTEST_GUILESS_MAIN(CommandLineTests)
#include "command_line_tests.moc"
