// The window program, bound to one part when it is built
// (QUELL_UARTPROG_PART is QUELLARD or QUELLINE).

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <exception>
#include <string>

#include "common/qtsupport/window_command_line.h"
#include "uartprog/gui/application.h"
#include "uartprog/gui/window_program.h"

#ifndef QUELL_UARTPROG_PART
#error "QUELL_UARTPROG_PART must name the part this program is built for"
#endif
#ifndef QUELL_VERSION
#error "QUELL_VERSION must give the project's version"
#endif

namespace {

constexpr const quell::Part& kPart = quell::QUELL_UARTPROG_PART;

// The options, for the parse that looks for --help and --version before the
// display is touched and for the one the window is started with.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help_option = parser.addHelpOption();
    QCommandLineOption version_option = parser.addVersionOption();
    QCommandLineOption port_option{
        QStringLiteral("port"),
        QStringLiteral("Also offer the serial port PATH (may be repeated)."),
        QStringLiteral("PATH")};
    QCommandLineOption simulate_option{
        QStringLiteral("simulate"),
        QStringLiteral("Start a simulated chip on a pseudo-terminal and select its port.")};

    CommandLine() {
        parser.setApplicationDescription(
            QStringLiteral("Serial programmer for the %1 (%2 KB)")
                .arg(QString::fromLatin1(kPart.name.data(),
                                         static_cast<qsizetype>(kPart.name.size())))
                .arg(kPart.flash_size / 1024));
        parser.addOption(port_option);
        parser.addOption(simulate_option);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationVersion(QStringLiteral(QUELL_VERSION));
    const QStringList arguments = quell::qtsupport::window_program_arguments(argc, argv);
    if (quell::qtsupport::answer_text_only<CommandLine>(argc, argv, arguments)) return 0;

    TApplication app(argc, argv);
    CommandLine line;
    QCommandLineParser& parser = line.parser;
    const QCommandLineOption& port_option = line.port_option;
    const QCommandLineOption& simulate_option = line.simulate_option;
    parser.process(app);

    try {
        TWindowProgramOptions options;
        options.form.extra_ports = parser.values(port_option);
        options.simulate = parser.isSet(simulate_option);
        return run_window_program(kPart, options);
    } catch (const std::exception& e) {
        TApplication::show_exception(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        TApplication::show_exception(QString());
    }
    return 1;
}
