// The serial boot loader's replies as a hostile line could deliver them:
// any bytes, in pieces of any size, late, or a read that fails. The input's
// first bytes choose the request (an exchange of its own, one command, or a
// whole action of the programmer) and its fields; the rest is the line.
// Time is virtual (the line's own VirtualClock): a time-out costs nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/part.h"
#include "fuzz/harness_check.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/isp.h"
#include "uartprog/core/sinks.h"

namespace {

constexpr const char* kHarness = "uart_reply";

using namespace quell::uart;

// Reads the request's fields from the front of the input; past its end,
// every field is 0.
class Fields {
public:
    Fields(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return w;
    }
    std::size_t used() const { return std::min(at_, size_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The line: each read takes one control byte from the script, then hands
// over up to its low six bits' worth of reply bytes. 0xFF fails the read,
// 0xFE lets 20 ms pass with nothing arriving.
class ScriptedLink final : public ComLink {
public:
    ScriptedLink(const std::uint8_t* script, std::size_t size) : script_(script), size_(size) {}

    bool com_open(const std::string&) override { return true; }
    void com_close() override {}
    void com_write(const std::uint8_t* bytes, std::size_t count) override {
        // A request is a whole frame: header, its own length, its checksum.
        // The SYNC bytes go out one at a time.
        if (count == 1) return;
        QUELL_FUZZ_EXPECT(kHarness, count >= 6);
        QUELL_FUZZ_EXPECT(kHarness, bytes[0] == 0x0F && bytes[1] == 0x01);
        QUELL_FUZZ_EXPECT(kHarness, bytes[2] == count);
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < count; ++i) sum += bytes[i];
        QUELL_FUZZ_EXPECT(kHarness, (sum & 0xFFU) == bytes[count - 1]);
    }
    int com_read(std::uint8_t* buffer, std::size_t count) override {
        if (at_ >= size_) return 0;
        const std::uint8_t control = script_[at_++];
        if (control == 0xFF) {
            read_failed_ = true;
            return -1;
        }
        if (control == 0xFE) {
            clock_.advance_ns(20 * quell::kNsPerMs);
            return 0;
        }
        const std::size_t n = std::min({std::size_t{control & 0x3Fu}, count, size_ - at_});
        std::copy(script_ + at_, script_ + at_ + n, buffer);
        at_ += n;
        return static_cast<int>(n);
    }
    // Every exchange begins here.
    void com_purge_rx() override {
        read_failed_ = false;
        exchange_start_ns_ = clock_.now_ns();
    }
    void com_wait_rx(std::int32_t timeout_us) override { clock_.delay_us(timeout_us); }
    LinkFailure last_failure() const override { return {}; }
    quell::Clock& clock() const override { return clock_; }

    bool read_failed() const { return read_failed_; }
    std::int64_t exchange_ns() const { return clock_.now_ns() - exchange_start_ns_; }

private:
    const std::uint8_t* script_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool read_failed_ = false;
    std::int64_t exchange_start_ns_ = 0;
    // Starts far from 0, so that a sample is never mistaken for a
    // difference of samples.
    mutable quell::VirtualClock clock_{1'000 * quell::kNsPerSecond};
};

class NullSinks final : public LogSink, public MessageSink, public EventSink {
public:
    void log_append(std::string_view) override {}
    void message_box(std::string_view, std::string_view) override {}
    void on_event(const Event&) override {}
    Sinks sinks() { return Sinks{*this, *this, *this}; }
};

// What every exchange may end in: its own success value or one of the four
// failures, each for its reason.
void expect_outcome(const ScriptedLink& link, int r, int success) {
    if (r == success) return;
    QUELL_FUZZ_EXPECT(kHarness, r == ISP_ERR_TIMEOUT || r == ISP_ERR_READ || r == ISP_ERR_HEADER ||
                                    r == ISP_ERR_CHECKSUM);
    if (r == ISP_ERR_READ) QUELL_FUZZ_EXPECT(kHarness, link.read_failed());
    if (r == ISP_ERR_TIMEOUT) {
        QUELL_FUZZ_EXPECT(kHarness, link.exchange_ns() >= ISP_TIMEOUT_MS * 1'000'000LL);
    }
}

// A count field as the callers may pass it, negative and oversized ones included.
int count_field(Fields& fields) {
    const auto high = fields.byte();
    return static_cast<std::int16_t>((high << 8) | fields.byte());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fields fields(data, size);
    const int mode = fields.byte() % 10;
    const std::uint8_t selector = fields.byte();
    const std::uint32_t address = fields.word();
    const int count = count_field(fields);
    ScriptedLink link(data + fields.used(), size - fields.used());

    switch (mode) {
        case 0: {
            // An exchange of any reply length the buffers allow.
            const int reply_len = 2 + (count & 0xFF) % 255;
            IspBuffer request{};
            isp_frame_addressed(request, ISP_CMD_READ, selector, address, isp_data_count(count),
                                nullptr);
            auto reply = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(reply_len));
            const int r =
                isp_exchange(link, request.data(), reply.get(), reply_len, ISP_TIMEOUT_MS);
            expect_outcome(link, r, reply_len);
            if (r == reply_len) {
                QUELL_FUZZ_EXPECT(kHarness, reply[0] == 0x0F && reply[1] == 0x02);
                unsigned sum = 0;
                const auto length = static_cast<std::size_t>(reply_len);
                for (std::size_t i = 0; i + 1 < length; ++i) sum += reply[i];
                QUELL_FUZZ_EXPECT(kHarness, (sum & 0xFFU) == reply[length - 1]);
            }
            break;
        }
        case 1:
            expect_outcome(link, isp_erase_chip(link, selector), 0);
            break;
        case 2: {
            // The source holds the data count's bytes: the count rounded up to words.
            const auto n = static_cast<std::size_t>(isp_data_count(count));
            auto source = std::make_unique<std::uint8_t[]>(n);
            std::fill_n(source.get(), n, selector);
            expect_outcome(link, isp_program(link, selector, address, count, source.get()), 0);
            break;
        }
        case 3:
            expect_outcome(link, isp_finish(link), 0);
            break;
        case 4: {
            const int wanted = std::clamp(count, 0, ISP_MAX_DATA);
            auto destination = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(wanted));
            expect_outcome(link, isp_read(link, selector, address, count, destination.get()),
                           wanted);
            break;
        }
        case 5:
            expect_outcome(link, isp_erase_page(link, selector, address), 0);
            break;
        case 6: {
            auto destination = std::make_unique<std::uint8_t[]>(ISP_INFO_SIZE);
            expect_outcome(link, isp_get_info(link, destination.get()), 0);
            break;
        }
        default: {
            // A whole action against the same line, image unloaded (a burn
            // of nothing still reads the information and erases).
            NullSinks sinks;
            UartProgrammer programmer((selector & 1) != 0 ? quell::QUELLINE : quell::QUELLARD, link,
                                      sinks.sinks());
            if (mode == 7) (void)programmer.bt_get_infoClick("fuzz");
            if (mode == 8) (void)programmer.bt_syncClick("fuzz");
            if (mode == 9) (void)programmer.bt_uart_burnClick("fuzz");
            QUELL_FUZZ_EXPECT(kHarness, (programmer.start_addr() & ~0xF800) == 0);
            break;
        }
    }
    return 0;
}
