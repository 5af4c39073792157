#include "uartprog/core/burn.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "uartprog/core/isp.h"
#include "uartprog/core/log.h"

namespace quell::uart {

namespace {

constexpr int kHeadBytes = 8;  // written last, after a full verify
constexpr int kChunkBytes = 32;
constexpr std::int32_t kPageBytes = 0x800;
constexpr std::int32_t kStartMask = 0xF800;
constexpr int kOpenAttempts = 20;
constexpr std::int32_t kOpenRetryUs = 20'000;
constexpr std::int32_t kEndPauseUs = 10'000;
constexpr std::uint8_t kSyncByte = 0x03;
constexpr int kSyncCount = 5;
constexpr std::int32_t kSyncGapUs = 200;

constexpr const char* kSeparator = "-------------------------------------------\r\n";

double seconds_between(ClockSample a, ClockSample b) {
    return static_cast<double>(Clock::clock_elapsed_us(a, b)) * 0.000001;
}

// Two words and a hexadecimal number; the words can be no longer than the
// 32-byte text they come from.
std::optional<std::int32_t> parse_start_address(const char* text) {
    std::array<char, 52> word1{};
    std::array<char, 52> word2{};
    unsigned int number = 0;
    if (std::sscanf(text, "%51s%51s%x\n", word1.data(), word2.data(), &number) != 3) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(number & static_cast<unsigned>(kStartMask));
}

// How a stage of the burn ends: on to the next stage, ABORT (its error line,
// then END), or END at once.
enum class Then { Next, Abort, End };

struct StageEnd {
    Then then = Then::Next;
    ActionResult why = ActionResult::Completed;
};

constexpr StageEnd kGoOn{};
constexpr StageEnd abort_because(ActionResult why) { return {Then::Abort, why}; }
constexpr StageEnd end_because(ActionResult why) { return {Then::End, why}; }

// One burn, stage by stage. Each stage logs its own heading and time.
class BurnRun {
public:
    BurnRun(ComLink& link, const Sinks& sinks, const Image& image, std::int32_t& start_addr,
            std::optional<FailedExchange>& failed)
        : link_(link), sinks_(sinks), image_(image), start_addr_(start_addr), failed_(failed) {}

    // The boot loader's information text gives where the image goes.
    StageEnd read_start_address() {
        const int r = isp_get_info(link_, info_.data());
        info_[ISP_INFO_SIZE] = '\0';
        if (r < 0) {
            failed_ = FailedExchange{ISP_CMD_GET_INFO, 0, r};
            log_printf(sinks_.log, "*** get_info: ERROR %d\r\n", r);
            return abort_because(ActionResult::InfoFailed);
        }
        const char* text = reinterpret_cast<const char*>(info_.data());
        log_printf(sinks_.log, "get_info: %s\r\n", text);
        const std::optional<std::int32_t> start = parse_start_address(text);
        if (!start) return abort_because(ActionResult::InfoUnparsable);
        start_addr_ = *start;
        return kGoOn;
    }

    // What of the image fits between the start address and the end of flash.
    // A decoded image is flash contents: what lies from the start address
    // on, so that the chip ends up as with the raw binary made for that
    // address; a byte below it has nowhere to go, and is refused before
    // anything is erased.
    StageEnd clip_to_flash() {
        if (image_.absolute()) {
            if (image_.lowest < start_addr_) {
                log_printf(sinks_.log,
                           "*** image data from 0x%04X lies below the start address 0x%04X\r\n",
                           static_cast<unsigned>(image_.lowest),
                           static_cast<unsigned>(start_addr_));
                return abort_because(ActionResult::ImageBelowStart);
            }
            first_ = start_addr_;
            n_ = image_.image_len - start_addr_;
            base_ = static_cast<std::uint32_t>(start_addr_);
            chunks_ = plan_chunks(n_);
            body_bytes_ = n_ > kHeadBytes ? n_ - kHeadBytes : 0;
            return kGoOn;
        }
        n_ = image_.image_len;
        if (FLASH_SIZE - start_addr_ < n_) n_ = FLASH_SIZE - start_addr_;
        if (n_ < image_.image_len) {
            log_printf(sinks_.log,
                       "!!! Warning: only programmiing %d bytes instead of %d bytes!!!\n", n_,
                       image_.image_len);
        }
        base_ = static_cast<std::uint32_t>(start_addr_);
        chunks_ = plan_chunks(n_);
        body_bytes_ = n_ > kHeadBytes ? n_ - kHeadBytes : 0;
        return kGoOn;
    }

    // The whole chip from address 0, else every page from the start address
    // to the end of flash.
    StageEnd erase() {
        link_.clock().clock_now(t0_);
        stage_start_ = t0_;
        bool failed = false;
        if (start_addr_ == 0) {
            log_printf(sinks_.log, "Begin erase chip data.............\r\n");
            started(Stage::Erase, 1);
            failed = !ok(isp_erase_chip(link_, 0), ISP_CMD_ERASE_CHIP, 0);
            if (!failed) advanced(Stage::Erase, 1, 1);
        } else {
            log_printf(sinks_.log, "Begin erase chip page data.............\r\n");
            const std::vector<std::uint32_t> pages = plan_page_erase(start_addr_);
            const int total = static_cast<int>(pages.size());
            started(Stage::Erase, total);
            for (int i = 0; i < total && !failed; ++i) {
                const std::uint32_t page = pages[static_cast<std::size_t>(i)];
                failed = !ok(isp_erase_page(link_, 0, page), ISP_CMD_ERASE_PAGE, page);
                if (!failed) advanced(Stage::Erase, i + 1, total);
            }
        }
        if (failed) return failed_in(Stage::Erase, abort_because(ActionResult::CommandFailed));
        finished(Stage::Erase);
        log_printf(sinks_.log, "erase chip elapsed time : %.3f\r\n", stage_seconds());
        return kGoOn;
    }

    // Everything but the head, chunk by chunk.
    StageEnd program_body() {
        log_printf(sinks_.log, "Begin programming.............\r\n");
        started(Stage::Program, body_bytes_);
        for (const Chunk& c : chunks_) {
            const std::uint32_t address = address_of(c.offset);
            if (!ok(isp_program(link_, 0, address, c.length, bytes_at(c.offset)), ISP_CMD_PROGRAM,
                    address)) {
                return failed_in(Stage::Program, abort_because(ActionResult::CommandFailed));
            }
            advanced(Stage::Program, c.offset + c.length - kHeadBytes, body_bytes_);
        }
        finished(Stage::Program);
        log_printf(sinks_.log, "program successful, elapsed time : %.3f\r\n", stage_seconds());
        return kGoOn;
    }

    // The body read back in the same chunks; the first byte that differs
    // ends the burn.
    StageEnd verify_body() {
        log_printf(sinks_.log, "Begin verifying........\r\n");
        started(Stage::Verify, body_bytes_);
        for (const Chunk& c : chunks_) {
            const std::uint32_t address = address_of(c.offset);
            if (!ok(isp_read(link_, 0, address, c.length, info_.data()), ISP_CMD_READ, address)) {
                return failed_in(Stage::Verify, abort_because(ActionResult::CommandFailed));
            }
            if (!matches(c.offset, c.length)) {
                return failed_in(Stage::Verify, end_because(ActionResult::VerifyMismatch));
            }
            advanced(Stage::Verify, c.offset + c.length - kHeadBytes, body_bytes_);
        }
        finished(Stage::Verify);
        log_printf(sinks_.log, "Verify successful, elapsed time : %.3f\r\n", stage_seconds());
        return kGoOn;
    }

    // The head, written only now that the body is known good, and read back.
    StageEnd write_head() {
        if (n_ < kHeadBytes) return kGoOn;
        log_printf(sinks_.log, "Finalize prog & verify first %d bytes ....\r\n", kHeadBytes);
        started(Stage::Finalize, kHeadBytes);
        if (!ok(isp_program(link_, 0, base_, kHeadBytes, bytes_at(0)), ISP_CMD_PROGRAM, base_) ||
            !ok(isp_read(link_, 0, base_, kHeadBytes, info_.data()), ISP_CMD_READ, base_)) {
            return failed_in(Stage::Finalize, abort_because(ActionResult::CommandFailed));
        }
        if (!matches(0, kHeadBytes)) {
            return failed_in(Stage::Finalize, end_because(ActionResult::VerifyMismatch));
        }
        advanced(Stage::Finalize, kHeadBytes, kHeadBytes);
        finished(Stage::Finalize);
        log_printf(sinks_.log, " OK!\r\n");
        return kGoOn;
    }

    // The finish command's outcome is not looked at.
    StageEnd finish() {
        (void)isp_finish(link_);
        ClockSample t4 = 0;
        link_.clock().clock_now(t4);
        log_printf(sinks_.log, "Total elapsed time : %.3f\r\n", seconds_between(t0_, t4));
        return kGoOn;
    }

private:
    // false, and the command kept for the front end, when r is an ISP_ERR_*.
    bool ok(int r, std::uint8_t command, std::uint32_t address) {
        if (r >= 0) return true;
        failed_ = FailedExchange{command, address, r};
        return false;
    }

    void started(Stage stage, int total) { sinks_.events.on_event(StageStarted{stage, total}); }
    void advanced(Stage stage, int done, int total) {
        sinks_.events.on_event(StageProgress{stage, done, total});
    }
    void finished(Stage stage) { sinks_.events.on_event(StageFinished{stage}); }
    // The stage ends here: on the exchange ok() kept, or on a read-back that
    // differs, when none is kept (a failed exchange ends the burn at once).
    StageEnd failed_in(Stage stage, StageEnd end) {
        sinks_.events.on_event(StageFailed{stage, failed_});
        return end;
    }

    std::uint32_t address_of(int offset) const {
        return base_ + static_cast<std::uint32_t>(offset);
    }
    const std::uint8_t* bytes_at(int offset) const {
        return image_.image_buf.data() + first_ + offset;
    }

    // Compares the bytes read back into info_ with the image from offset;
    // logs the first that differs.
    bool matches(int offset, int length) {
        for (int i = 0; i < length; ++i) {
            const std::uint8_t expected = *bytes_at(offset + i);
            const std::uint8_t got = info_[static_cast<std::size_t>(i)];
            if (got != expected) {
                log_printf(sinks_.log, "**** Mismatch !!! addr=%04X exp=%02X got=%02X\r\n",
                           static_cast<unsigned>(start_addr_ + offset + i), expected, got);
                return false;
            }
        }
        return true;
    }

    // The time since the last stage ended; this one ends now.
    double stage_seconds() {
        ClockSample now = 0;
        link_.clock().clock_now(now);
        const double seconds = seconds_between(stage_start_, now);
        stage_start_ = now;
        return seconds;
    }

    ComLink& link_;
    Sinks sinks_;
    const Image& image_;
    std::int32_t& start_addr_;
    std::optional<FailedExchange>& failed_;
    // 256 bytes: the information text, then each chunk read back.
    std::array<std::uint8_t, 256> info_{};
    int n_ = 0;
    // The buffer's index of image offset 0: the start address for a decoded
    // image, whose index is the flash offset; 0 for a raw one.
    std::int32_t first_ = 0;
    std::uint32_t base_ = 0;
    std::vector<Chunk> chunks_;
    int body_bytes_ = 0;
    ClockSample t0_ = 0;
    ClockSample stage_start_ = 0;
};

}  // namespace

const char* to_string(ActionResult result) {
    switch (result) {
        case ActionResult::Completed:
            return "completed";
        case ActionResult::PortNotOpened:
            return "port could not be opened";
        case ActionResult::InfoFailed:
            return "get-information command failed";
        case ActionResult::InfoUnparsable:
            return "information text not understood";
        case ActionResult::CommandFailed:
            return "boot loader command failed";
        case ActionResult::VerifyMismatch:
            return "read-back differs from the image";
        case ActionResult::RangeOutsideFlash:
            return "range runs past the end of flash";
        case ActionResult::ImageOutsideFlash:
            return "image runs past the end of flash";
        case ActionResult::ImageBelowStart:
            return "image data below the start address";
    }
    return "unknown";
}

std::vector<Chunk> plan_chunks(int n) {
    std::vector<Chunk> chunks;
    for (int o = kHeadBytes; o < n;) {
        int c = n - o;
        if (o < kChunkBytes && kChunkBytes - o < c) c = kChunkBytes - o;
        if (c > kChunkBytes) c = kChunkBytes;
        chunks.push_back({o, c});
        o += c;
    }
    return chunks;
}

std::vector<std::uint32_t> plan_page_erase(std::int32_t start_addr) {
    std::vector<std::uint32_t> pages;
    for (std::int32_t a = start_addr; a < FLASH_SIZE; a += kPageBytes) {
        pages.push_back(static_cast<std::uint32_t>(a));
    }
    return pages;
}

UartProgrammer::UartProgrammer(const Part& part, ComLink& link, Sinks sinks)
    : part_(part), link_(link), sinks_(sinks) {}

bool UartProgrammer::load_image(const char* path) {
    return quell::uart::load_image(image_, part_, path, sinks_);
}

bool UartProgrammer::open_selected_port(const std::string& port_name) {
    failed_.reset();
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (link_.com_open(port_name)) {
            sinks_.events.on_event(PortHeld{port_name});
            return true;
        }
        link_.clock().delay_us(kOpenRetryUs);
    }
    sinks_.messages.message_box("cannot open " + port_name, "ERROR");
    return false;
}

void UartProgrammer::end_action() {
    link_.com_close();
    sinks_.events.on_event(PortReleased{});
}

int UartProgrammer::parse_info(const char* text) {
    const std::optional<std::int32_t> start = parse_start_address(text);
    if (!start) return 1;
    start_addr_ = *start;
    return 0;
}

ActionResult UartProgrammer::bt_uart_burnClick(const std::string& port_name) {
    if (!open_selected_port(port_name)) return ActionResult::PortNotOpened;
    log_printf(sinks_.log, "%s", kSeparator);
    log_printf(sinks_.log, "file size= %d\r\n", image_.image_len);

    BurnRun run(link_, sinks_, image_, start_addr_, failed_);
    using Step = StageEnd (BurnRun::*)();
    static constexpr std::array<Step, 7> kStages{
        &BurnRun::read_start_address,
        &BurnRun::clip_to_flash,
        &BurnRun::erase,
        &BurnRun::program_body,
        &BurnRun::verify_body,
        &BurnRun::write_head,
        &BurnRun::finish,
    };
    StageEnd end;
    for (const Step stage : kStages) {
        end = (run.*stage)();
        if (end.then != Then::Next) break;
    }

    // Every failure funnels into one of two endings: ABORT adds its line,
    // END closes the action the same way for everyone.
    if (end.then == Then::Abort) log_printf(sinks_.log, "\r\n*** ERROR, Abort! ***\r\n");
    log_printf(sinks_.log, "%s", kSeparator);
    link_.clock().delay_us(kEndPauseUs);
    end_action();
    return end.why;
}

ActionResult UartProgrammer::show_info(std::uint8_t* info) {
    const int r = isp_get_info(link_, info);
    info[ISP_INFO_SIZE] = '\0';
    if (r < 0) {
        failed_ = FailedExchange{ISP_CMD_GET_INFO, 0, r};
        log_printf(sinks_.log, "get_info: ERROR %d\r\n", r);
        return ActionResult::InfoFailed;
    }
    log_printf(sinks_.log, "get_info: %s\r\n", reinterpret_cast<const char*>(info));
    return ActionResult::Completed;
}

ActionResult UartProgrammer::bt_get_infoClick(const std::string& port_name) {
    if (!open_selected_port(port_name)) return ActionResult::PortNotOpened;
    std::uint8_t info[256] = {};
    const ActionResult result = show_info(info);
    end_action();
    return result;
}

ActionResult UartProgrammer::bt_syncClick(const std::string& port_name) {
    if (!open_selected_port(port_name)) return ActionResult::PortNotOpened;
    for (int i = 0; i < kSyncCount; ++i) {
        link_.com_write(&kSyncByte, 1);
        link_.clock().delay_us(kSyncGapUs);
    }
    std::uint8_t info[256] = {};
    const ActionResult result = show_info(info);
    end_action();
    return result;
}

}  // namespace quell::uart
