// The dialog program's own code (CIspApp::InitInstance, as main() runs it)
// on the simulated boot loader, with a test's hand on the dialog, for the
// tests that stop it by signal: IMAGE is picked in Open File's dialog and
// Auto Update clicked. Standard output says "ready" once the update runs,
// "report N" before the N-th report goes out, "box TEXT" when a message
// box comes up (left for the stop to close), and at the end, once the
// dialog has gone, how many handles the program still holds on the boot
// loader and whether the boot loader took the exit command.
//
// usage: hidprog_gui_signal_dialog IMAGE

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>

#include "common/clock.h"
#include "hidprog/gui/isp_app.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The boot loader's transport, each report announced before it goes.
class AnnouncingTransport final : public quell::hid::ForwardingTransport {
public:
    using ForwardingTransport::ForwardingTransport;
    bool set_feature(quell::hid::HidHandle handle, const std::uint8_t* report,
                     std::size_t length) override {
        say("report " + std::to_string(++reports_));
        return inner().set_feature(handle, report, length);
    }

private:
    int reports_ = 0;
};

// Open File's dialog answered with the image; every box shown and left up.
class Hand : public QObject {
public:
    explicit Hand(QString image) : image_(std::move(image)) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            say("box " + box->text().toStdString());
        } else if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
            QTimer::singleShot(0, dialog, [this, dialog] {
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (name == nullptr) return;
                name->setText(image_);
                QTest::keyClick(name, Qt::Key_Return);
            });
        }
        return false;
    }

private:
    QString image_;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    CIspApp app(argc, argv);
    quell::hidsim::SimConfig config;
    config.flash_size = static_cast<std::uint32_t>(quell::QUELLARD.flash_size);
    std::string error;
    // 2 ms a report: an update takes long enough to be stopped inside.
    if (!quell::hidsim::apply_fault_text("report-time:2", config, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    quell::hidsim::SimulatedHidTransport sim(config, quell::system_clock());
    AnnouncingTransport transport(sim);
    quell::hidsim::SimulatedChipWalk walk;
    CIspDlgOptions options;
    options.transport = &transport;
    options.walk = &walk;

    Hand hand(QString::fromLocal8Bit(argv[1]));
    QTimer::singleShot(0, &app, [&app] {
        CIspDlg* dlg = app.m_pMainWnd;
        if (dlg == nullptr) return;
        QObject::connect(dlg, &CIspDlg::operation_finished, dlg, [dlg] {
            // Open File has ended: the update, once.
            static bool updating = false;
            if (updating) return;
            updating = true;
            dlg->OnAutoUpdate();
            say("ready");
        });
        dlg->OnOpenFile();
    });
    app.InitInstance(quell::QUELLARD, options);
    say("handles held: " + std::to_string(sim.open_handle_count()));
    say(std::string("exited: ") + (sim.boot_loader().exited() ? "yes" : "no"));
    return app.exit_status();
}
