// The boot loader's information text, whatever it holds, as the start
// address is read from it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/part.h"
#include "fuzz/harness_check.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/sinks.h"

namespace {

constexpr const char* kHarness = "parse_info";

using namespace quell::uart;

// parse_info needs no port.
class NoLink final : public ComLink {
public:
    bool com_open(const std::string&) override { return false; }
    void com_close() override {}
    void com_write(const std::uint8_t*, std::size_t) override {}
    int com_read(std::uint8_t*, std::size_t) override { return 0; }
    void com_purge_rx() override {}
    void com_wait_rx(std::int32_t) override {}
    LinkFailure last_failure() const override { return {}; }
    quell::Clock& clock() const override { return clock_; }

private:
    mutable quell::VirtualClock clock_;
};

class NullSinks final : public LogSink, public MessageSink, public EventSink {
public:
    void log_append(std::string_view) override {}
    void message_box(std::string_view, std::string_view) override {}
    void on_event(const Event&) override {}
    Sinks sinks() { return Sinks{*this, *this, *this}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text with its terminator and nothing after it.
    auto text = std::make_unique<char[]>(size + 1);
    std::copy(data, data + size, text.get());
    text[size] = '\0';

    NoLink link;
    NullSinks sinks;
    UartProgrammer programmer(quell::QUELLARD, link, sinks.sinks());
    QUELL_FUZZ_EXPECT(kHarness, programmer.parse_info("x y 1800") == 0);
    const int r = programmer.parse_info(text.get());
    QUELL_FUZZ_EXPECT(kHarness, r == 0 || r == 1);
    if (r == 0) {
        // A page of the 64 KB range.
        QUELL_FUZZ_EXPECT(kHarness, (programmer.start_addr() & ~0xF800) == 0);
    } else {
        QUELL_FUZZ_EXPECT(kHarness, programmer.start_addr() == 0x1800);
    }
    return 0;
}
