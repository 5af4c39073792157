// A program of ours run as a child that a test can talk to while it runs:
// read its output up to a line, send it a signal, start a second program
// meanwhile; and its standard output set up the ways a script can leave it
// (a pipe, /dev/full, closed, a pipe nobody reads).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/testing/run_process.h"

namespace quell::uart::test {

enum class StdoutTo { Pipe, DevFull, Closed, NoReader };

class Child {
public:
    // A bound that only catches a hang; no test measures time with it.
    static constexpr std::chrono::seconds kHangBound{60};

    explicit Child(const std::vector<std::string>& argv, StdoutTo out = StdoutTo::Pipe,
                   const std::vector<std::string>& env = {}) {
        int out_pipe[2];
        int err_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        if (out == StdoutTo::NoReader) close(out_pipe[0]);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        argp.reserve(args.size() + 1);
        for (auto& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<std::string> env_store;
        for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
        for (const auto& e : env) env_store.push_back(e);
        std::vector<char*> envp;
        envp.reserve(env_store.size() + 1);
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            const int null_in = open("/dev/null", O_RDONLY);
            dup2(null_in, 0);
            switch (out) {
                case StdoutTo::Pipe:
                case StdoutTo::NoReader:
                    dup2(out_pipe[1], 1);
                    break;
                case StdoutTo::DevFull:
                    dup2(open("/dev/full", O_WRONLY), 1);
                    break;
                case StdoutTo::Closed:
                    close(1);
                    break;
            }
            dup2(err_pipe[1], 2);
            execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_fd_ = out == StdoutTo::NoReader ? -1 : out_pipe[0];
        err_fd_ = err_pipe[0];
        deadline_ = std::chrono::steady_clock::now() + kHangBound;
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until standard output holds `text`; false if it ended first.
    bool read_until(const std::string& text) {
        while (result_.out.find(text) == std::string::npos) {
            if (!pump()) return false;
        }
        return true;
    }

    // The same for standard error.
    bool read_err_until(const std::string& text) {
        while (result_.err.find(text) == std::string::npos) {
            if (!pump()) return false;
        }
        return true;
    }

    void send(int signal_number) const { kill(pid_, signal_number); }

    // Everything it printed, and how it ended.
    testing::ProcessResult finish() {
        while (pump()) {
        }
        int status = 0;
        if (result_.timed_out) kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result_.term_signal = WTERMSIG(status);
        return result_;
    }

    const std::string& out() const { return result_.out; }
    const std::string& err() const { return result_.err; }

private:
    // One round of reading; false once both outputs have ended or the
    // bound has passed.
    bool pump() {
        std::array<pollfd, 2> fds{{{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}}};
        if (out_fd_ < 0 && err_fd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result_.timed_out = true;
            return false;
        }
        const int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) return false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            int& fd = i == 0 ? out_fd_ : err_fd_;
            if (got > 0) {
                (i == 0 ? result_.out : result_.err).append(buf, static_cast<std::size_t>(got));
            } else {
                close(fd);
                fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    testing::ProcessResult result_;
};

// uartsim as a process, serving until the test ends; port() is its
// pseudo-terminal.
class UartsimProcess {
public:
    explicit UartsimProcess(std::vector<std::string> args) : child_(with_path(std::move(args))) {
        if (child_.read_until("\n")) port_ = child_.out().substr(0, child_.out().find('\n'));
    }
    const std::string& port() const { return port_; }

private:
    static std::vector<std::string> with_path(std::vector<std::string> args) {
        args.insert(args.begin(), UARTSIM_PATH);
        return args;
    }
    Child child_;
    std::string port_;
};

}  // namespace quell::uart::test
