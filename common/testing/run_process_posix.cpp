/*
 * Starts a child program with its standard streams on pipes, feeds it an input text and collects
 * what it prints until it ends or a deadline passes. The pipes, environment and argument arrays
 * are made before fork, and the child then redirects its streams and calls execve. The parent
 * drops the child's pipe ends and loops over waitpid and poll. That loop needs both the child's
 * exit and the end of each polled pipe, since output may still be buffered after the exit.
 */
#include "common/testing/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quell::testing {

namespace {

// Close-on-exec keeps these descriptors out of the new program; the copies dup2 makes on 0, 1 and
// 2 lack the flag and stay open.
void Pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int out[2];
    int err[2];
    int in[2];
    Pipe(out);
    Pipe(err);
    Pipe(in);

    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
    for (const auto& e : options.env) env_store.push_back(e);
    // These pointers refer into env_store, which must not grow or be destroyed before execve.
    std::vector<char*> envp;
    envp.reserve(env_store.size() + 1);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    argp.reserve(args.size() + 1);
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    // An unread standard error of one page fills after a few lines.
    if (options.stderr_unread) fcntl(err[1], F_SETPIPE_SZ, 4096);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child leaves through _exit, so the parent's exit handlers and buffered output do not run
    // twice. Status 126 means the setup failed, 127 that execve did.
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!options.stdout_path.empty()) {
            const int fd =
                open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        }
        if (options.file_size_limit) {
            // An ignored signal stays ignored across execve, and then the limit would show as a
            // failed write instead of ending the child.
            signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // This comes after stdout_path is opened, so a relative output path counts from the
        // parent's folder but a relative argv[0] from working_dir.
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, its own reads would never see the end of the pipe.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (!options.stdout_path.empty()) {
        // Nothing comes through the pipe: the child's end is the file.
        close(out[0]);
        out[0] = -1;
    }
    if (!options.stdin_text.empty()) {
        // Small inputs only: a pipe holds 64 KB without a reader.
        ssize_t ignored = write(in[1], options.stdin_text.data(), options.stdin_text.size());
        (void)ignored;
    }
    close(in[1]);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Standard error left unread is read only once the child has ended.
    std::array<pollfd, 2> fds{
        {{out[0], POLLIN, 0}, {options.stderr_unread ? -1 : err[0], POLLIN, 0}}};
    int open_fds = (fds[0].fd >= 0 ? 1 : 0) + (fds[1].fd >= 0 ? 1 : 0);
    int status = 0;
    bool exited = false;
    bool signalled = options.signal == 0;
    for (;;) {
        // Once reaped, the child must not be waited for again: the flag keeps status as the first
        // success left it.
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (exited && open_fds == 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            if (!exited) {
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        if (!signalled) {
            int held = 0;
            // FIONREAD counts the waiting bytes without taking them out.
            if (ioctl(err[0], FIONREAD, &held) == 0 &&
                static_cast<std::size_t>(held) >= options.signal_when_stderr_holds) {
                kill(pid, options.signal);
                signalled = true;
            }
        }
        // Short rounds while the child runs: its end is seen by waitpid.
        const int n =
            poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 20)));
        if (n < 0 && errno == EINTR) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A closed pipe may report POLLHUP without POLLIN, so whatever is reported leads to a
            // read, whose 0 marks the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    if (options.stderr_unread) {
        // What the pipe held when the child ended, and nothing more.
        fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
        char buf[4096];
        for (ssize_t got = 0; (got = read(err[0], buf, sizeof buf)) > 0;) {
            result.err.append(buf, static_cast<std::size_t>(got));
        }
        close(err[0]);
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    return result;
}

}  // namespace quell::testing
