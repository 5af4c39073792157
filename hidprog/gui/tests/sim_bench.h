// The simulated machine and a dialog driving it, for the tests that click
// operations: the boot loader behind the transport, a user who answers
// every box and file dialog, and the progress bar's positions.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "hidprog/gui/tests/dialog_fixture.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"

namespace quell::hid::guitest {

inline constexpr int kOperationTimeoutMs = 120000;
inline const QString kAppName = QStringLiteral("hidprog-test");

// Bytes that are not the erased 0xFF, different at every offset.
inline QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256 + 1) & 0xFF);
    return bytes;
}

inline QByteArray as_bytes(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The simulated machine, a dialog driving it, and a user answering its
// boxes and file dialogs.
struct Bench {
    explicit Bench(const quell::Part& part, quell::hidsim::SimConfig sim = {},
                   bool real_time = false, CIspDlgOptions options = with_app_name())
        : config(with_size(std::move(sim), part)),
          clock(real_time ? quell::system_clock() : virtual_clock),
          transport(config, clock) {
        options.transport = &transport;
        options.walk = &walk;
        options.clock = &clock;
        dlg = shown_dialog(part, options);
        if (!dlg) return;
        user = std::make_unique<ModalAnswerer>(dlg.get());
        QObject::connect(dlg->m_progress, &QProgressBar::valueChanged, dlg.get(),
                         [this](int value) { progress.push_back(value); });
    }

    static CIspDlgOptions with_app_name() {
        CIspDlgOptions options;
        options.application_name = kAppName;
        return options;
    }

    static quell::hidsim::SimConfig with_size(quell::hidsim::SimConfig sim,
                                              const quell::Part& part) {
        sim.flash_size = static_cast<std::uint32_t>(part.flash_size);
        return sim;
    }

    QString write_file(const QString& name, const QByteArray& content) const {
        QString path = dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(content);
        return path;
    }

    void reveal() { QTest::keyClick(dlg.get(), Qt::Key_F6, Qt::ShiftModifier); }

    // Clicks the button and waits for its operation's end.
    bool click(int id) {
        QSignalSpy finished(dlg.get(), &CIspDlg::operation_finished);
        QTest::mouseClick(button(*dlg, id), Qt::LeftButton);
        return finished.count() > 0 || finished.wait(kOperationTimeoutMs);
    }

    // Open File answered with path.
    bool open_file(const QString& path) {
        user->file_answers << path;
        return click(1011);
    }

    QStringList box_texts() const {
        QStringList texts;
        for (const SeenBox& b : user->boxes) texts << b.text;
        return texts;
    }

    const std::vector<std::uint8_t>& flash() const { return transport.boot_loader().flash(); }

    quell::hidsim::SimConfig config;
    quell::VirtualClock virtual_clock;
    quell::Clock& clock;
    quell::hidsim::SimulatedHidTransport transport;
    quell::hidsim::SimulatedChipWalk walk;
    QTemporaryDir dir;
    std::unique_ptr<CIspDlg> dlg;
    std::unique_ptr<ModalAnswerer> user;
    std::vector<int> progress;
};

inline bool all_operation_buttons_enabled(const CIspDlg& dlg) {
    return std::all_of(kOperationButtons.begin(), kOperationButtons.end(),
                       [&](int id) { return button(dlg, id)->isEnabled(); });
}

}  // namespace quell::hid::guitest
