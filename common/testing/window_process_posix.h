// A window program of ours run as a process with no display
// (QT_QPA_PLATFORM=offscreen), for the tests that stop one by signal: its
// standard output read as it comes, a signal sent, whether it catches a
// signal yet (its handlers in place, as the kernel shows them), and how it
// ended. Qt tests on Linux only; header-only.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quell::testing {

// Only a hang is caught with it; no test measures a time.
inline constexpr int kHangBoundMs = 60000;

// One window program as a process, its standard output read as it comes.
class WindowProcess {
public:
    WindowProcess(const QString& program, const QStringList& arguments,
                  const QString& working_dir = {}) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        if (!working_dir.isEmpty()) process_.setWorkingDirectory(working_dir);
        process_.start(program, arguments);
    }
    ~WindowProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kHangBoundMs);
        }
    }
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    // Reads until standard output holds `text`; false if it ended first.
    bool read_until(const QByteArray& text) {
        while (!out_.contains(text)) {
            if (!process_.waitForReadyRead(kHangBoundMs)) return false;
            out_ += process_.readAllStandardOutput();
        }
        return true;
    }
    void send(int signal_number) const {
        ::kill(static_cast<pid_t>(process_.processId()), signal_number);
    }
    // The exit status of a normal exit; -1 for a death by signal or a hang.
    int finish() {
        if (!process_.waitForFinished(kHangBoundMs)) return -1;
        out_ += process_.readAllStandardOutput();
        err_ = process_.readAllStandardError();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // Whether the program catches `signal_number` now (its handlers in
    // place), as the kernel shows it.
    bool catches(int signal_number) const {
        QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
        if (!status.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("SigCgt:")) continue;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return ((mask >> (signal_number - 1)) & 1U) != 0;
        }
        return false;
    }

    const QByteArray& out() const { return out_; }
    const QByteArray& err() const { return err_; }
    bool started() { return process_.waitForStarted(kHangBoundMs); }

private:
    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

}  // namespace quell::testing
