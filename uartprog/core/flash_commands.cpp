#include "uartprog/core/flash_commands.h"

#include <algorithm>
#include <array>
#include <functional>

#include "uartprog/core/burn.h"
#include "uartprog/core/isp.h"
#include "uartprog/core/log.h"

namespace quell::uart {

namespace {

constexpr std::uint32_t kWord = 4;
constexpr std::int32_t kEndPauseUs = 10'000;
constexpr const char* kSeparator = "-------------------------------------------\r\n";

std::uint32_t round_down(std::uint32_t value, std::uint32_t step) { return value / step * step; }
std::uint32_t round_up(std::uint32_t value, std::uint32_t step) {
    return (value + step - 1) / step * step;
}

}  // namespace

std::optional<FlashRange> resolve_range(const RangeRequest& request, std::uint32_t start_addr,
                                        std::uint32_t flash_size) {
    const std::uint32_t address = request.address.value_or(start_addr);
    if (address >= flash_size) return std::nullopt;
    const std::uint32_t length = request.length.value_or(flash_size - address);
    if (length == 0 || length > flash_size - address) return std::nullopt;
    return FlashRange{address, length};
}

std::vector<ReadRequest> plan_reads(FlashRange range) {
    std::vector<ReadRequest> requests;
    if (range.length == 0) return requests;
    const std::uint32_t end = round_up(range.end(), kWord);
    for (std::uint32_t a = round_down(range.address, kWord); a < end; a += ISP_MAX_DATA) {
        requests.push_back({a, static_cast<int>(std::min<std::uint32_t>(ISP_MAX_DATA, end - a))});
    }
    return requests;
}

std::vector<std::uint32_t> plan_pages(FlashRange range) {
    std::vector<std::uint32_t> pages;
    if (range.length == 0) return pages;
    for (std::uint32_t a = round_down(range.address, kFlashPageBytes); a < range.end();
         a += kFlashPageBytes) {
        pages.push_back(a);
    }
    return pages;
}

std::optional<ByteDifference> first_difference(std::span<const std::uint8_t> expected,
                                               std::uint32_t expected_address,
                                               std::uint32_t address,
                                               std::span<const std::uint8_t> got) {
    const std::uint64_t expected_end = std::uint64_t{expected_address} + expected.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::uint64_t at = std::uint64_t{address} + i;
        if (at < expected_address || at >= expected_end) continue;
        const std::uint8_t want = expected[static_cast<std::size_t>(at - expected_address)];
        if (got[i] != want) return ByteDifference{static_cast<std::uint32_t>(at), want, got[i]};
    }
    return std::nullopt;
}

std::optional<ByteDifference> first_not_blank(std::uint32_t address,
                                              std::span<const std::uint8_t> got) {
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != 0xFF) {
            return ByteDifference{address + static_cast<std::uint32_t>(i), 0xFF, got[i]};
        }
    }
    return std::nullopt;
}

// One command beside the burn, framed as the burn is: the port opened, the
// separator, the information text and its start address, the command's
// stage, then ABORT or END as the burn has them.
class CommandRun {
public:
    enum class Then { End, Abort };

    explicit CommandRun(UartProgrammer& programmer)
        : p_(programmer),
          link_(programmer.link_),
          log_(programmer.sinks_.log),
          events_(programmer.sinks_.events) {}

    // Runs `body` between the frame's halves; `file_size` is logged after
    // the separator as the burn logs its image's.
    CommandOutcome perform(const std::string& port, std::optional<int> file_size,
                           const std::function<Then(CommandRun&)>& body) {
        if (!p_.open_selected_port(port)) {
            outcome_.result = ActionResult::PortNotOpened;
            return std::move(outcome_);
        }
        log_printf(log_, "%s", kSeparator);
        if (file_size) log_printf(log_, "file size= %d\r\n", *file_size);
        Then then = read_start_address();
        if (outcome_.result == ActionResult::Completed) then = body(*this);
        if (then == Then::Abort) log_printf(log_, "\r\n*** ERROR, Abort! ***\r\n");
        log_printf(log_, "%s", kSeparator);
        link_.clock().delay_us(kEndPauseUs);
        p_.end_action();
        if (outcome_.result != ActionResult::Completed) outcome_.bytes.clear();
        return std::move(outcome_);
    }

    Then refuse(ActionResult why) {
        outcome_.result = why;
        return Then::Abort;
    }

    // The range a request means here, or the refusal.
    std::optional<FlashRange> range_of(const RangeRequest& request) {
        outcome_.range = resolve_range(request, start(), flash_size());
        return outcome_.range;
    }

    // Reads `range` in the chip's largest requests, handing each piece that
    // lies within it to `take` (its flash address and bytes), which says
    // whether to go on. A failed read aborts; a piece refused ends.
    Then read_range(Stage stage, FlashRange range,
                    const std::function<bool(std::uint32_t, std::span<const std::uint8_t>)>& take) {
        outcome_.range = range;
        const auto total = static_cast<int>(range.length);
        events_.on_event(StageStarted{stage, total});
        std::array<std::uint8_t, 256> buffer{};
        for (const ReadRequest& r : plan_reads(range)) {
            if (!ok(isp_read(link_, 0, r.address, r.count, buffer.data()), ISP_CMD_READ,
                    r.address)) {
                return failed(stage);
            }
            const std::uint32_t from = std::max(r.address, range.address);
            const std::uint32_t to =
                std::min(r.address + static_cast<std::uint32_t>(r.count), range.end());
            const std::span<const std::uint8_t> piece(buffer.data() + (from - r.address),
                                                      to - from);
            if (!take(from, piece)) {
                outcome_.result = ActionResult::VerifyMismatch;
                events_.on_event(StageFailed{stage, std::nullopt});
                return Then::End;
            }
            outcome_.bytes_done = to - range.address;
            events_.on_event(StageProgress{stage, static_cast<int>(outcome_.bytes_done), total});
        }
        events_.on_event(StageFinished{stage});
        return Then::End;
    }

    // One erase command a step: the chip's, or a page's.
    Then erase_steps(const std::vector<std::uint32_t>& pages, bool whole_chip) {
        const int total = whole_chip ? 1 : static_cast<int>(pages.size());
        events_.on_event(StageStarted{Stage::Erase, total});
        if (whole_chip) {
            if (!ok(isp_erase_chip(link_, 0), ISP_CMD_ERASE_CHIP, 0)) return failed(Stage::Erase);
            outcome_.bytes_done = flash_size();
            events_.on_event(StageProgress{Stage::Erase, 1, 1});
        } else {
            for (int i = 0; i < total; ++i) {
                const std::uint32_t page = pages[static_cast<std::size_t>(i)];
                if (!ok(isp_erase_page(link_, 0, page), ISP_CMD_ERASE_PAGE, page)) {
                    return failed(Stage::Erase);
                }
                outcome_.bytes_done += kFlashPageBytes;
                events_.on_event(StageProgress{Stage::Erase, i + 1, total});
            }
        }
        events_.on_event(StageFinished{Stage::Erase});
        return Then::End;
    }

    // The stage's time starts after its heading, as the burn's do.
    void start_stage() { link_.clock().clock_now(stage_start_); }
    // The time since start_stage, as the burn's stages log theirs.
    double stage_seconds() const {
        ClockSample now = 0;
        link_.clock().clock_now(now);
        return static_cast<double>(Clock::clock_elapsed_us(stage_start_, now)) * 0.000001;
    }

    LogSink& log() { return log_; }
    CommandOutcome& outcome() { return outcome_; }
    std::uint32_t start() const { return static_cast<std::uint32_t>(p_.start_addr_); }
    std::uint32_t flash_size() const { return static_cast<std::uint32_t>(p_.part_.flash_size); }

private:
    // The information text as the burn asks for it, with its texts.
    Then read_start_address() {
        std::array<std::uint8_t, 256> info{};
        const int r = isp_get_info(link_, info.data());
        info[ISP_INFO_SIZE] = '\0';
        if (r < 0) {
            p_.failed_ = FailedExchange{ISP_CMD_GET_INFO, 0, r};
            log_printf(log_, "*** get_info: ERROR %d\r\n", r);
            return refuse(ActionResult::InfoFailed);
        }
        const char* text = reinterpret_cast<const char*>(info.data());
        log_printf(log_, "get_info: %s\r\n", text);
        if (p_.parse_info(text) != 0) return refuse(ActionResult::InfoUnparsable);
        outcome_.result = ActionResult::Completed;
        return Then::End;
    }

    bool ok(int r, std::uint8_t command, std::uint32_t address) {
        if (r >= 0) return true;
        p_.failed_ = FailedExchange{command, address, r};
        return false;
    }
    Then failed(Stage stage) {
        events_.on_event(StageFailed{stage, p_.failed_});
        return refuse(ActionResult::CommandFailed);
    }

    UartProgrammer& p_;
    ComLink& link_;
    LogSink& log_;
    EventSink& events_;
    CommandOutcome outcome_;
    ClockSample stage_start_ = 0;
};

CommandOutcome UartProgrammer::read_flash(const std::string& port_name,
                                          const RangeRequest& request) {
    CommandRun run(*this);
    return run.perform(port_name, std::nullopt, [&](CommandRun& r) {
        const auto range = r.range_of(request);
        if (!range) return r.refuse(ActionResult::RangeOutsideFlash);
        log_printf(r.log(), "Begin reading %u bytes from %04X.............\r\n", range->length,
                   static_cast<unsigned>(range->address));
        r.start_stage();
        std::vector<std::uint8_t>& bytes = r.outcome().bytes;
        bytes.reserve(range->length);
        const auto then = r.read_range(Stage::Read, *range,
                                       [&](std::uint32_t, std::span<const std::uint8_t> piece) {
                                           bytes.insert(bytes.end(), piece.begin(), piece.end());
                                           return true;
                                       });
        if (r.outcome().result != ActionResult::Completed) return then;
        log_printf(r.log(), "Read successful, elapsed time : %.3f\r\n", r.stage_seconds());
        return then;
    });
}

CommandOutcome UartProgrammer::verify_flash(const std::string& port_name) {
    // A decoded image is flash contents: its bytes are compared at their own
    // flash addresses, from the lowest it gives (gaps are erased flash, as
    // the burn leaves them); a raw file is laid at the start address.
    if (image_.absolute()) {
        const auto lowest = static_cast<std::size_t>(image_.lowest);
        return verify_flash(
            port_name,
            std::span<const std::uint8_t>(image_.image_buf.data() + lowest,
                                          static_cast<std::size_t>(image_.image_len) - lowest),
            static_cast<std::uint32_t>(lowest));
    }
    return verify_flash(port_name,
                        std::span<const std::uint8_t>(image_.image_buf.data(),
                                                      static_cast<std::size_t>(image_.image_len)));
}

CommandOutcome UartProgrammer::verify_flash(const std::string& port_name,
                                            std::span<const std::uint8_t> expected,
                                            std::optional<std::uint32_t> address) {
    CommandRun run(*this);
    return run.perform(port_name, static_cast<int>(expected.size()), [&](CommandRun& r) {
        const std::uint32_t start = address.value_or(r.start());
        const auto length = static_cast<std::uint32_t>(expected.size());
        if (expected.empty() || start >= r.flash_size() || length > r.flash_size() - start) {
            r.outcome().range = FlashRange{start, length};
            return r.refuse(ActionResult::ImageOutsideFlash);
        }
        log_printf(r.log(), "Begin verifying %u bytes from %04X........\r\n", length,
                   static_cast<unsigned>(start));
        r.start_stage();
        const auto then = r.read_range(
            Stage::Verify, FlashRange{start, length},
            [&](std::uint32_t at, std::span<const std::uint8_t> piece) {
                r.outcome().difference = first_difference(expected, start, at, piece);
                if (!r.outcome().difference) return true;
                const ByteDifference& d = *r.outcome().difference;
                log_printf(r.log(), "**** Mismatch !!! addr=%04X exp=%02X got=%02X\r\n",
                           static_cast<unsigned>(d.address), d.expected, d.got);
                r.outcome().bytes_done = d.address - start;
                return false;
            });
        if (r.outcome().result != ActionResult::Completed) return then;
        log_printf(r.log(), "Verify successful, elapsed time : %.3f\r\n", r.stage_seconds());
        return then;
    });
}

CommandOutcome UartProgrammer::erase_chip(const std::string& port_name) {
    CommandRun run(*this);
    return run.perform(port_name, std::nullopt, [&](CommandRun& r) {
        r.outcome().range = FlashRange{0, r.flash_size()};
        log_printf(r.log(), "Begin erase chip data.............\r\n");
        r.start_stage();
        const auto then = r.erase_steps({}, true);
        if (r.outcome().result != ActionResult::Completed) return then;
        log_printf(r.log(), "erase chip elapsed time : %.3f\r\n", r.stage_seconds());
        return then;
    });
}

CommandOutcome UartProgrammer::erase_pages(const std::string& port_name, FlashRange range) {
    CommandRun run(*this);
    return run.perform(port_name, std::nullopt, [&](CommandRun& r) {
        r.outcome().range = range;
        if (range.length == 0 || range.address % kFlashPageBytes != 0 ||
            range.address >= r.flash_size() || range.length > r.flash_size() - range.address) {
            return r.refuse(ActionResult::RangeOutsideFlash);
        }
        const std::vector<std::uint32_t> pages = plan_pages(range);
        log_printf(r.log(), "Begin erase %u pages from %04X.............\r\n",
                   static_cast<unsigned>(pages.size()), static_cast<unsigned>(range.address));
        r.start_stage();
        const auto then = r.erase_steps(pages, false);
        if (r.outcome().result != ActionResult::Completed) return then;
        log_printf(r.log(), "erase pages elapsed time : %.3f\r\n", r.stage_seconds());
        return then;
    });
}

CommandOutcome UartProgrammer::blank_check(const std::string& port_name,
                                           const RangeRequest& request) {
    CommandRun run(*this);
    return run.perform(port_name, std::nullopt, [&](CommandRun& r) {
        const auto range = r.range_of(request);
        if (!range) return r.refuse(ActionResult::RangeOutsideFlash);
        log_printf(r.log(), "Begin blank check of %u bytes from %04X.............\r\n",
                   range->length, static_cast<unsigned>(range->address));
        r.start_stage();
        const auto then =
            r.read_range(Stage::BlankCheck, *range,
                         [&](std::uint32_t address, std::span<const std::uint8_t> piece) {
                             r.outcome().difference = first_not_blank(address, piece);
                             if (!r.outcome().difference) return true;
                             const ByteDifference& d = *r.outcome().difference;
                             log_printf(r.log(), "**** Not blank !!! addr=%04X got=%02X\r\n",
                                        static_cast<unsigned>(d.address), d.got);
                             r.outcome().bytes_done = d.address - range->address;
                             return false;
                         });
        if (r.outcome().result != ActionResult::Completed) return then;
        log_printf(r.log(), "Blank check successful, elapsed time : %.3f\r\n", r.stage_seconds());
        return then;
    });
}

}  // namespace quell::uart
