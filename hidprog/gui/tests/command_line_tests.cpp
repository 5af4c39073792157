// The dialog programs asked only for their help or version, run as
// processes with no display at all: they print and end normally, without
// ever needing a window. The version is the program's own file version.

#include <QTest>

#include "common/qtsupport/tests/text_only_runs.h"

class CommandLineTests : public QObject {
    Q_OBJECT

private slots:
    void help_and_version_need_no_display_data();
    void help_and_version_need_no_display();
};

void CommandLineTests::help_and_version_need_no_display_data() {
    quell::qtsupport::test::add_text_only_rows(
        {
            {"hidprog-quellard", QStringLiteral(HIDPROG_QUELLARD_PATH),
             QStringLiteral("USB HID programmer for the QUELLARD (64 KB)")},
            {"hidprog-quelline", QStringLiteral(HIDPROG_QUELLINE_PATH),
             QStringLiteral("USB HID programmer for the QUELLINE (32 KB)")},
        },
        QStringLiteral("1.1.5.0"),
        {"--device PATH --help",
         {QStringLiteral("--device"), QStringLiteral("/dev/null"), QStringLiteral("--help")},
         QStringLiteral("--sim-fault <FAULT>")});
}

void CommandLineTests::help_and_version_need_no_display() {
    quell::qtsupport::test::run_with_no_display();
}

QTEST_GUILESS_MAIN(CommandLineTests)
#include "command_line_tests.moc"
