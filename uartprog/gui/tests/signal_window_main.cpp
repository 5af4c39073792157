// The window program's own code (run_window_program, as main() runs it)
// with a test's hand on the window, for the tests that stop it by signal:
// the window lists PORT only and keeps its port in SETTINGS; unless --idle,
// IMAGE is picked in Load Bin's dialog and Uart Burn clicked. The log goes
// to standard output as it grows, so the test can send its signal at a
// stage of the burn; "ready" comes first, once the window is up.
//
// usage: uartprog_gui_signal_window PORT SETTINGS IMAGE [--idle]

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "uartprog/gui/application.h"
#include "uartprog/gui/tests/form_fixture.h"
#include "uartprog/gui/window_program.h"

int main(int argc, char* argv[]) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s PORT SETTINGS IMAGE [--idle]\n", argv[0]);
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    const QString settings = QString::fromLocal8Bit(argv[2]);
    const QString image = QString::fromLocal8Bit(argv[3]);
    const bool idle = argc == 5 && std::string(argv[4]) == "--idle";

    TApplication app(argc, argv);
    TWindowProgramOptions options;
    options.form.settings_path = settings;
    options.form.ports = QStringList{port};

    // From the loop, once run_window_program has made the window.
    QTimer::singleShot(0, &app, [idle, image] {
        TMainForm* form = MainForm;
        if (form == nullptr) return;
        auto shown = std::make_shared<qsizetype>(0);
        QObject::connect(form->MemoLog, &QPlainTextEdit::textChanged, form, [form, shown] {
            const QString text = form->MemoLog->toPlainText();
            if (text.size() <= *shown) return;
            std::fputs(text.mid(*shown).toLocal8Bit().constData(), stdout);
            std::fflush(stdout);
            *shown = text.size();
        });
        if (!idle) {
            quell::uart::guitest::answer_file_dialog(image);
            QTest::mouseClick(form->bt_load_bin, Qt::LeftButton);
            QTest::mouseClick(form->bt_uart_burn, Qt::LeftButton);
        }
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    return run_window_program(quell::QUELLARD, options);
}
