// The dialog program, bound to one part when it is built
// (QUELL_HIDPROG_PART is QUELLARD or QUELLINE).

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/part.h"
#include "common/qtsupport/window_command_line.h"
#include "hidprog/gui/isp_app.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"

#ifndef QUELL_HIDPROG_PART
#error "QUELL_HIDPROG_PART must name the part this program is built for"
#endif

namespace {

constexpr const quell::Part& kPart = quell::QUELL_HIDPROG_PART;

// The file and product version of the program.
constexpr const char* kVersion = "1.1.5.0";

// The options, for the parse that looks for --help and --version before the
// display is touched and for the one the dialog is started with.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help_option = parser.addHelpOption();
    QCommandLineOption version_option = parser.addVersionOption();
    QCommandLineOption device_option{
        QStringLiteral("device"),
        QStringLiteral("Consider only the HID device node PATH (it must still be the boot "
                       "loader)."),
        QStringLiteral("PATH")};
    QCommandLineOption simulate_option{
        QStringLiteral("simulate"),
        QStringLiteral("Use the simulated boot loader and a simulated USB tree; nothing is sent "
                       "to the machine's devices.")};
    QCommandLineOption fault_option{
        QStringLiteral("sim-fault"),
        QStringLiteral("With --simulate: a fault or decoy of the simulated machine, as "
                       "hidprog-cli takes it (may be repeated)."),
        QStringLiteral("FAULT")};

    CommandLine() {
        parser.setApplicationDescription(
            QStringLiteral("USB HID programmer for the %1 (%2 KB)")
                .arg(QString::fromLatin1(kPart.name.data(),
                                         static_cast<qsizetype>(kPart.name.size())))
                .arg(kPart.flash_size / 1024));
        parser.addOption(device_option);
        parser.addOption(simulate_option);
        parser.addOption(fault_option);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    const QStringList arguments = quell::qtsupport::window_program_arguments(argc, argv);
    if (quell::qtsupport::answer_text_only<CommandLine>(argc, argv, arguments)) return 0;

    CIspApp app(argc, argv);
    CommandLine line;
    const QCommandLineParser& parser = line.parser;
    const QCommandLineOption& device_option = line.device_option;
    const QCommandLineOption& simulate_option = line.simulate_option;
    const QCommandLineOption& fault_option = line.fault_option;
    line.parser.process(app);

    const QStringList faults = parser.values(fault_option);
    if (!faults.isEmpty() && !parser.isSet(simulate_option)) {
        std::fprintf(stderr, "--sim-fault needs --simulate\n");
        return 2;
    }

    CIspDlgOptions options;
    options.device = parser.value(device_option).toStdString();

    // Declared before the dialog runs so that they outlive it.
    std::unique_ptr<quell::hidsim::SimulatedHidTransport> sim_transport;
    std::unique_ptr<quell::hidsim::SimulatedChipWalk> sim_walk;
    if (parser.isSet(simulate_option)) {
        quell::hidsim::SimConfig config;
        config.flash_size = static_cast<std::uint32_t>(kPart.flash_size);
        for (const QString& fault : faults) {
            std::string error;
            if (!quell::hidsim::apply_fault_text(fault.toStdString(), config, error)) {
                std::fprintf(stderr, "--sim-fault %s: %s\n", qPrintable(fault), error.c_str());
                return 2;
            }
        }
        sim_transport =
            std::make_unique<quell::hidsim::SimulatedHidTransport>(config, quell::system_clock());
        sim_walk = std::make_unique<quell::hidsim::SimulatedChipWalk>();
        options.transport = sim_transport.get();
        options.walk = sim_walk.get();
    }

    app.InitInstance(kPart, options);
    return app.exit_status();
}
