#include "uartprog/gui/window_program.h"

#include <QApplication>
#include <QString>

#include <memory>

#include "common/qtsupport/stop_signal_watch.h"
#include "common/stop_signals.h"
#include "uartprog/gui/application.h"
#include "uartprog/sim/uart_sim.h"

int run_window_program(const quell::Part& part, TWindowProgramOptions options) {
    // Before anything that takes long or holds a port: from here on a stop
    // signal is only recorded, and acted on by the window.
    quell::qt::StopSignalWatch watch;

    // Declared before the window so that it outlives it.
    std::unique_ptr<quell::uartsim::UartSim> sim;
    if (options.simulate) {
        quell::uartsim::SimConfig config = quell::uartsim::sim_config_for(part);
        config.wire_timing = true;  // as slow as the real line, so the log can be watched
        sim = std::make_unique<quell::uartsim::UartSim>(config);
        bool started = false;
        {
            // The chip's thread leaves the stop signals to this one.
            const quell::stop_signals::KeptOffNewThreads kept_off;
            started = sim->start();
        }
        if (!started) {
            TApplication::show_exception(
                QStringLiteral("The simulated chip could not be started: %1")
                    .arg(QString::fromStdString(sim->error())));
            return 1;
        }
        options.form.simulated_port = QString::fromStdString(sim->port_path());
    }

    TMainForm form(part, options.form);
    MainForm = &form;
    QObject::connect(&watch, &quell::qt::StopSignalWatch::stop_requested, &form, &TMainForm::stop);
    form.show();
    const int status = QApplication::exec();
    MainForm = nullptr;
    return form.exit_status() != 0 ? form.exit_status() : status;
}
