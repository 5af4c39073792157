/*
 * Starts a child process from an argument list with its three standard streams on pipes, and
 * returns its output and exit code. The arguments become one quoted command line and the
 * environment one block of NUL-ended strings, both passed to CreateProcessA. Two threads drain the
 * output pipes while the calling thread writes the input and waits with a timeout. The threads
 * fill strings inside the result, so they are joined before it is returned.
 */
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/testing/process_win32.h"
#include "common/testing/run_process.h"

namespace quell::testing {

namespace {

// One argument as the C runtime's command line parser reads it back:
// quoted when it holds a blank or a quote, a quote escaped with a
// backslash, and the backslashes before a quote (or the closing one)
// doubled.
void AppendQuoted(std::string& line, const std::string& arg) {
    // An empty argument needs its quotes, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3: two stand for the backslash and the
        // third escapes the quote.
        if (c == '"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string QuotedCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += ' ';
        AppendQuoted(line, arg);
    }
    return line;
}

// The block is this process's own entries, then the extra ones, each with its NUL, and one more
// NUL that ends the list.
std::string EnvironmentBlock(const std::vector<std::string>& extra) {
    std::string block;
    char* own = GetEnvironmentStringsA();
    if (own != nullptr) {
        for (const char* e = own; *e != '\0'; e += std::strlen(e) + 1) {
            block.append(e, std::strlen(e) + 1);
        }
        FreeEnvironmentStringsA(own);
    }
    for (const std::string& e : extra) block.append(e.c_str(), e.size() + 1);
    block += '\0';
    return block;
}

namespace {

// A pipe whose child end is inherited and whose own end is not.
void Pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe");
    // If the child inherited the write end of its own input, that pipe would stay open and the
    // child would never read an end of input.
    SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

void Drain(HANDLE pipe, std::string& into) {
    char buf[4096];
    // ReadFile fails once the last write handle is closed and the pipe is empty, which ends the
    // loop.
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    HANDLE in_read = nullptr;
    HANDLE in_write = nullptr;
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    Pipe(in_read, in_write, true);
    Pipe(out_read, out_write, false);
    Pipe(err_read, err_write, false);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::string line = QuotedCommandLine(argv);
    std::string environment = EnvironmentBlock(options.env);
    PROCESS_INFORMATION process{};
    // CreateProcess asks for a writable command line, hence line.data(). With no Unicode flag
    // given, the environment is read as ANSI text.
    const BOOL started = CreateProcessA(
        argv.at(0).c_str(), line.data(), nullptr, nullptr, TRUE, 0, environment.data(),
        options.working_dir.empty() ? nullptr : options.working_dir.c_str(), &startup, &process);
    // The child holds its ends now; with ours closed, its exit ends the reads.
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        CloseHandle(err_read);
        throw std::runtime_error("CreateProcess " + argv.at(0) +
                                 " failed: " + std::to_string(GetLastError()));
    }
    CloseHandle(process.hThread);

    ProcessResult result;
    // Both pipes are drained at once, and before the wait: a child blocked on a full pipe would
    // not exit.
    std::thread out_reader(Drain, out_read, std::ref(result.out));
    std::thread err_reader(Drain, err_read, std::ref(result.err));
    if (!options.stdin_text.empty()) {
        // Small inputs only, as on POSIX: the pipe's buffer takes them whole.
        DWORD written = 0;
        WriteFile(in_write, options.stdin_text.data(),
                  static_cast<DWORD>(options.stdin_text.size()), &written, nullptr);
    }
    // Closing the last write end gives the child its end of input.
    CloseHandle(in_write);

    const auto wait_ms = options.timeout.count() < 0 ? 0 : options.timeout.count();
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(wait_ms)) == WAIT_TIMEOUT) {
        result.timed_out = true;
        TerminateProcess(process.hProcess, 255);
        // TerminateProcess returns before the process is gone, so its end is awaited too.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    out_reader.join();
    err_reader.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    DWORD code = 0;
    // After a timeout the code would be the 255 given to TerminateProcess, so exit_code keeps its
    // default.
    if (!result.timed_out && GetExitCodeProcess(process.hProcess, &code)) {
        result.exit_code = static_cast<int>(code);
    }
    CloseHandle(process.hProcess);
    return result;
}

}  // namespace quell::testing
