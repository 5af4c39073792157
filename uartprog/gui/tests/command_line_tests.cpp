// The window programs asked only for their help or version, run as
// processes with no display at all: they print and end normally, without
// ever needing a window.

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
            {"uartprog-quellard", QStringLiteral(UARTPROG_QUELLARD_PATH),
             QStringLiteral("Serial programmer for the QUELLARD (64 KB)")},
            {"uartprog-quelline", QStringLiteral(UARTPROG_QUELLINE_PATH),
             QStringLiteral("Serial programmer for the QUELLINE (32 KB)")},
        },
        QStringLiteral(QUELL_VERSION),
        {"--port PATH --help",
         {QStringLiteral("--port"), QStringLiteral("/dev/null"), QStringLiteral("--help")},
         QStringLiteral("--simulate")});
}

void CommandLineTests::help_and_version_need_no_display() {
    quell::qtsupport::test::run_with_no_display();
}

QTEST_GUILESS_MAIN(CommandLineTests)
#include "command_line_tests.moc"
