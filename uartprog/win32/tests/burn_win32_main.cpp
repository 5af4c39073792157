// One Uart Burn through the Win32 link, for burn_vs_linux.sh to set beside
// the same burn on Linux: the log on standard output byte for byte (binary
// mode, so no CR is added), the action's result on standard error.
//   uartprog_win32_burn PORT IMAGE
// Exit status: 0 the burn completed, 1 it ended otherwise, 2 bad arguments.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/part.h"
#include "uartprog/core/burn.h"
#include "uartprog/win32/com_win32.h"

namespace {

class ConsoleSinks final : public quell::uart::LogSink,
                           public quell::uart::MessageSink,
                           public quell::uart::EventSink {
public:
    void log_append(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    void message_box(std::string_view text, std::string_view title) override {
        std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
    }
    void on_event(const quell::uart::Event&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: uartprog_win32_burn PORT IMAGE\n", stderr);
        return 2;
    }
    (void)_setmode(_fileno(stdout), _O_BINARY);
    ConsoleSinks sinks;
    auto link = quell::uart::make_win32_link();
    quell::uart::UartProgrammer programmer(quell::QUELLARD, *link, {sinks, sinks, sinks});
    if (!programmer.load_image(argv[2])) {
        std::fprintf(stderr, "cannot load %s\n", argv[2]);
        return 2;
    }
    const quell::uart::ActionResult result = programmer.bt_uart_burnClick(argv[1]);
    const quell::uart::LinkFailure failure = link->last_failure();
    std::fprintf(stderr, "%s; last failure: %s %d", quell::uart::to_string(result),
                 failure.call.empty() ? "none" : failure.call.c_str(), failure.error);
    if (const auto& failed = programmer.failed_exchange()) {
        std::fprintf(stderr, "; command 0x%02X at 0x%04X: %d", failed->command,
                     static_cast<unsigned>(failed->address), failed->code);
    }
    std::fputc('\n', stderr);
    if (std::fflush(stdout) != 0) return 1;
    return result == quell::uart::ActionResult::Completed ? 0 : 1;
}
