// The window program, bound to one part when it is built
// (QUELL_UARTPROG_PART is QUELLARD or QUELLINE).

#include <QCommandLineParser>

#include <exception>
#include <memory>
#include <string>

#include "uartprog/gui/application.h"
#include "uartprog/gui/main.h"
#include "uartprog/sim/uart_sim.h"

#ifndef QUELL_UARTPROG_PART
#error "QUELL_UARTPROG_PART must name the part this program is built for"
#endif

namespace {

constexpr const quell::Part& kPart = quell::QUELL_UARTPROG_PART;

}  // namespace

int main(int argc, char* argv[]) {
    TApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serial programmer for the %1 (%2 KB)")
            .arg(QString::fromLatin1(kPart.name.data(), static_cast<qsizetype>(kPart.name.size())))
            .arg(kPart.flash_size / 1024));
    parser.addHelpOption();
    const QCommandLineOption port_option(
        QStringLiteral("port"),
        QStringLiteral("Also offer the serial port PATH (may be repeated)."),
        QStringLiteral("PATH"));
    const QCommandLineOption simulate_option(
        QStringLiteral("simulate"),
        QStringLiteral("Start a simulated chip on a pseudo-terminal and select its port."));
    parser.addOption(port_option);
    parser.addOption(simulate_option);
    parser.process(app);

    try {
        TMainForm::Options options;
        options.extra_ports = parser.values(port_option);

        // Declared before the window so that it outlives it.
        std::unique_ptr<quell::uartsim::UartSim> sim;
        if (parser.isSet(simulate_option)) {
            quell::uartsim::SimConfig config = quell::uartsim::sim_config_for(kPart);
            config.wire_timing = true;  // as slow as the real line, so the log can be watched
            sim = std::make_unique<quell::uartsim::UartSim>(config);
            if (!sim->start()) {
                TApplication::show_exception(
                    QStringLiteral("The simulated chip could not be started: %1")
                        .arg(QString::fromStdString(sim->error())));
                return 1;
            }
            options.simulated_port = QString::fromStdString(sim->port_path());
        }

        TMainForm form(kPart, options);
        MainForm = &form;
        form.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        TApplication::show_exception(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        TApplication::show_exception(QString());
    }
    return 1;
}
