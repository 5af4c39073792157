// A window program asked only for its help or version, run as a process with
// no display at all, for the command line tests of each window program: the
// rows to run and the checks of one run.
#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

namespace quell::qtsupport::test {

struct WindowProgram {
    const char* name;
    QString path;
    QString description;
};

// One of the program's own options before --help: it must not keep the
// help from being printed.
struct OwnOptionRow {
    const char* what;
    QStringList arguments;
    QString expected;  // a line of the help
};

// The columns and rows for run_with_no_display, each program's version line
// being "<name> <version>".
inline void add_text_only_rows(const QList<WindowProgram>& programs, const QString& version,
                               const OwnOptionRow& own_option) {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");  // the whole output, or a line of it
    QTest::addColumn<bool>("whole");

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
        row(own_option.what, own_option.arguments, own_option.expected, false);
    }
}

// Runs the current row of add_text_only_rows: the program prints and ends
// normally, without ever needing a window.
inline void run_with_no_display() {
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

}  // namespace quell::qtsupport::test
