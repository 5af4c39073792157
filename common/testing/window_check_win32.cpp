// quell-window-check PROGRAM [ARGS...]: starts a window program, waits for
// its window, closes it as the close box does (WM_CLOSE) and waits for its
// exit, printing what it saw. Exit status 0 when the window came and the
// program ended with 0 after the close; 1 otherwise, with the reason on
// standard error. The Windows package's check runs each window through it
// in a fresh wine prefix; it is a test tool, never shipped.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/testing/window_driver_win32.h"

namespace {

using namespace quell::testing::win32;

int fail(const std::string& program, const std::string& why, const Program* started) {
    std::fprintf(stderr, "quell-window-check: %s: %s\n", program.c_str(), why.c_str());
    if (started != nullptr) {
        const std::string out = started->out();
        const std::string err = started->err();
        if (!out.empty()) std::fprintf(stderr, "its standard output:\n%s\n", out.c_str());
        if (!err.empty()) std::fprintf(stderr, "its standard error:\n%s\n", err.c_str());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quell-window-check PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::vector<std::string> command(argv + 1, argv + argc);
    const std::string& name = command[0];
    std::optional<Program> program;
    try {
        program.emplace(Program::start(command));
    } catch (const std::exception& e) {
        return fail(name, e.what(), nullptr);
    }
    HWND window = program->wait_window();
    if (window == nullptr) {
        const std::optional<int> code = program->wait_exit(milliseconds(0));
        return fail(
            name,
            code ? "ended with " + std::to_string(*code) + " without showing a window"
                 : "showed no window within " + std::to_string(kWaitTimeout.count() / 1000) + " s",
            &*program);
    }
    RECT frame{};
    GetWindowRect(window, &frame);
    std::printf("window \"%s\" (class %s, %ld x %ld, %zu controls)\n", window_text(window).c_str(),
                class_name(window).c_str(), frame.right - frame.left, frame.bottom - frame.top,
                child_controls(window).size());
    for (HWND other : program->windows()) {
        if (other == window) continue;
        std::printf("another window \"%s\" (class %s): %s\n", window_text(other).c_str(),
                    class_name(other).c_str(), message_box_text(other).c_str());
    }
    std::fflush(stdout);
    const std::optional<int> code = program->close(window);
    if (!code) {
        const std::vector<HWND> boxes = program->dialogs(window);
        std::string why =
            "still running " + std::to_string(kWaitTimeout.count() / 1000) + " s after WM_CLOSE";
        if (!boxes.empty()) {
            why += "; it shows \"" + message_box_caption(boxes.front()) +
                   "\": " + message_box_text(boxes.front());
        }
        return fail(name, why, &*program);
    }
    std::printf("closed, exit code %d\n", *code);
    if (*code != 0)
        return fail(name, "exit code " + std::to_string(*code) + " after WM_CLOSE", &*program);
    return 0;
}
