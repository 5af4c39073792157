#include "uartprog/core/burn.h"

#include <cstdio>
#include <cstring>

#include "uartprog/core/clock.h"
#include "uartprog/core/isp.h"
#include "uartprog/core/log.h"

namespace quell::uart {

namespace {

constexpr int kHeadBytes = 8;         // written last, after a full verify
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
    return static_cast<double>(clock_elapsed_us(a, b)) * 0.000001;
}

}  // namespace

const char* to_string(ActionResult result) {
    switch (result) {
        case ActionResult::Completed: return "completed";
        case ActionResult::PortNotOpened: return "port could not be opened";
        case ActionResult::InfoFailed: return "get-information command failed";
        case ActionResult::InfoUnparsable: return "information text not understood";
        case ActionResult::CommandFailed: return "boot loader command failed";
        case ActionResult::VerifyMismatch: return "read-back differs from the image";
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

UartProgrammer::UartProgrammer(const Part& part, ComLink& link, UiSink& sink)
    : part_(part), link_(link), sink_(sink) {}

bool UartProgrammer::load_image(const char* path) {
    return quell::uart::load_image(image_, part_, path, sink_);
}

bool UartProgrammer::open_selected_port(const std::string& port_name) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (link_.com_open(port_name)) {
            sink_.set_lamp(Lamp::Lime);
            return true;
        }
        delay_us(kOpenRetryUs);
    }
    sink_.message_box("cannot open " + port_name, "ERROR");
    return false;
}

void UartProgrammer::end_action() {
    link_.com_close();
    sink_.set_lamp(Lamp::Silver);
}

int UartProgrammer::parse_info(const char* text) {
    // Two words and a hexadecimal number; the words can be no longer than
    // the 32-byte text they come from.
    char word1[52];
    char word2[52];
    unsigned int number = 0;
    if (std::sscanf(text, "%51s%51s%x\n", word1, word2, &number) != 3) return 1;
    start_addr_ = static_cast<std::int32_t>(number & static_cast<unsigned>(kStartMask));
    return 0;
}

ActionResult UartProgrammer::bt_uart_burnClick(const std::string& port_name) {
    if (!open_selected_port(port_name)) return ActionResult::PortNotOpened;

    ActionResult result = ActionResult::Completed;
    // Each failure funnels into one of two endings: ABORT adds its line, END
    // closes the action the same way for everyone.
    auto abort = [&](ActionResult why) {
        log_printf(sink_, "\r\n*** ERROR, Abort! ***\r\n");
        result = why;
    };

    log_printf(sink_, "%s", kSeparator);
    log_printf(sink_, "file size= %d\r\n", image_.image_len);

    std::uint8_t info[256] = {};
    int r = isp_get_info(link_, info);
    info[ISP_INFO_SIZE] = '\0';
    const std::uint8_t* image = image_.image_buf.data();
    do {
        if (r < 0) {
            log_printf(sink_, "*** get_info: ERROR %d\r\n", r);
            abort(ActionResult::InfoFailed);
            break;
        }
        const char* text = reinterpret_cast<const char*>(info);
        log_printf(sink_, "get_info: %s\r\n", text);
        if (parse_info(text) != 0) {
            abort(ActionResult::InfoUnparsable);
            break;
        }

        int n = image_.image_len;
        if (FLASH_SIZE - start_addr_ < n) n = FLASH_SIZE - start_addr_;
        if (n < image_.image_len) {
            log_printf(sink_, "!!! Warning: only programmiing %d bytes instead of %d bytes!!!\n",
                       n, image_.image_len);
        }
        const auto base = static_cast<std::uint32_t>(start_addr_);
        const std::vector<Chunk> chunks = plan_chunks(n);
        const int body_bytes = n > kHeadBytes ? n - kHeadBytes : 0;

        ClockSample t0 = 0;
        ClockSample t1 = 0;
        ClockSample t2 = 0;
        ClockSample t3 = 0;
        ClockSample t4 = 0;
        clock_now(t0);
        bool failed = false;
        if (start_addr_ == 0) {
            log_printf(sink_, "Begin erase chip data.............\r\n");
            sink_.progress({Stage::Erase, 0, 1});
            failed = isp_erase_chip(link_, 0) < 0;
            if (!failed) sink_.progress({Stage::Erase, 1, 1});
        } else {
            log_printf(sink_, "Begin erase chip page data.............\r\n");
            const std::vector<std::uint32_t> pages = plan_page_erase(start_addr_);
            const int total = static_cast<int>(pages.size());
            for (int i = 0; i < total && !failed; ++i) {
                sink_.progress({Stage::Erase, i, total});
                failed = isp_erase_page(link_, 0, pages[static_cast<std::size_t>(i)]) < 0;
            }
            if (!failed) sink_.progress({Stage::Erase, total, total});
        }
        if (failed) {
            abort(ActionResult::CommandFailed);
            break;
        }
        clock_now(t1);
        log_printf(sink_, "erase chip elapsed time : %.3f\r\n", seconds_between(t0, t1));

        log_printf(sink_, "Begin programming.............\r\n");
        for (const Chunk& c : chunks) {
            sink_.progress({Stage::Program, c.offset - kHeadBytes, body_bytes});
            if (isp_program(link_, 0, base + static_cast<std::uint32_t>(c.offset), c.length,
                            image + c.offset) < 0) {
                failed = true;
                break;
            }
        }
        if (failed) {
            abort(ActionResult::CommandFailed);
            break;
        }
        sink_.progress({Stage::Program, body_bytes, body_bytes});
        clock_now(t2);
        log_printf(sink_, "program successful, elapsed time : %.3f\r\n", seconds_between(t1, t2));

        log_printf(sink_, "Begin verifying........\r\n");
        bool mismatch = false;
        for (const Chunk& c : chunks) {
            sink_.progress({Stage::Verify, c.offset - kHeadBytes, body_bytes});
            if (isp_read(link_, 0, base + static_cast<std::uint32_t>(c.offset), c.length, info) <
                0) {
                failed = true;
                break;
            }
            for (int i = 0; i < c.length; ++i) {
                if (info[i] != image[c.offset + i]) {
                    log_printf(sink_, "**** Mismatch !!! addr=%04X exp=%02X got=%02X\r\n",
                               static_cast<unsigned>(start_addr_ + c.offset + i),
                               image[c.offset + i], info[i]);
                    mismatch = true;
                    break;
                }
            }
            if (mismatch) break;
        }
        if (failed) {
            abort(ActionResult::CommandFailed);
            break;
        }
        if (mismatch) {
            result = ActionResult::VerifyMismatch;
            break;
        }
        sink_.progress({Stage::Verify, body_bytes, body_bytes});
        clock_now(t3);
        log_printf(sink_, "Verify successful, elapsed time : %.3f\r\n", seconds_between(t2, t3));

        if (n >= kHeadBytes) {
            log_printf(sink_, "Finalize prog & verify first %d bytes ....\r\n", kHeadBytes);
            sink_.progress({Stage::Finalize, 0, kHeadBytes});
            if (isp_program(link_, 0, base, kHeadBytes, image) < 0 ||
                isp_read(link_, 0, base, kHeadBytes, info) < 0) {
                abort(ActionResult::CommandFailed);
                break;
            }
            const int i = [&] {
                for (int k = 0; k < kHeadBytes; ++k) {
                    if (info[k] != image[k]) return k;
                }
                return -1;
            }();
            if (i >= 0) {
                log_printf(sink_, "**** Mismatch !!! addr=%04X exp=%02X got=%02X\r\n",
                           static_cast<unsigned>(start_addr_ + i), image[i], info[i]);
                result = ActionResult::VerifyMismatch;
                break;
            }
            log_printf(sink_, " OK!\r\n");
            sink_.progress({Stage::Finalize, kHeadBytes, kHeadBytes});
        }
        (void)isp_finish(link_);
        clock_now(t4);
        log_printf(sink_, "Total elapsed time : %.3f\r\n", seconds_between(t0, t4));
    } while (false);

    // END
    log_printf(sink_, "%s", kSeparator);
    delay_us(kEndPauseUs);
    end_action();
    return result;
}

ActionResult UartProgrammer::show_info(std::uint8_t* info) {
    const int r = isp_get_info(link_, info);
    info[ISP_INFO_SIZE] = '\0';
    if (r < 0) {
        log_printf(sink_, "get_info: ERROR %d\r\n", r);
        return ActionResult::InfoFailed;
    }
    log_printf(sink_, "get_info: %s\r\n", reinterpret_cast<const char*>(info));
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
        delay_us(kSyncGapUs);
    }
    std::uint8_t info[256] = {};
    const ActionResult result = show_info(info);
    end_action();
    return result;
}

}  // namespace quell::uart
