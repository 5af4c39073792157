// isp_exchange and the commands over the real link, against the simulator.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "uartprog/core/burn.h"
#include "uartprog/core/forwarding_link.h"
#include "uartprog/core/hints.h"
#include "uartprog/core/isp.h"
#include "uartprog/linux/termios_link.h"
#include "uartprog/tests/recording_sink.h"
#include "uartprog/tests/sim_fixture.h"

namespace quell::uart {
namespace {

using test::fault;
using test::SimulatedChip;
using uartsim::FaultKind;

// The 32 bytes up to the first NUL.
std::string info_text_of(const std::uint8_t* info) {
    const std::string all(reinterpret_cast<const char*>(info), ISP_INFO_SIZE);
    return all.substr(0, all.find('\0'));
}

TEST(Exchange, GetInfoReturnsTheThirtyTwoBytesOfText) {
    SimulatedChip chip;
    ASSERT_TRUE(chip.started()) << chip.sim().error();
    ASSERT_TRUE(chip.link().com_open(chip.port()));
    std::uint8_t info[ISP_INFO_SIZE + 1] = {};
    EXPECT_EQ(isp_get_info(chip.link(), info), 0);
    EXPECT_EQ(info_text_of(info), "QUELLARD ISP-V1.0 0000");
    chip.link().com_close();
    chip.link().com_close();  // a second close does nothing
}

struct FaultCase {
    const char* name;
    uartsim::Fault fault;
    int result;       // of the exchange that meets the fault
    int next_result;  // of the exchange after it
    // Decided by when the bytes come against the 50 ms: exact on the
    // virtual clock in process, a race on a busy machine's pseudo-terminal.
    bool timed = false;
};

TEST(Exchange, ChecksRepliesAndReportsEachFailureByItsCode) {
    const std::vector<FaultCase> cases = {
        {"reply in pieces", fault(FaultKind::SplitReply, -1, 0, 3), 0, 0},
        {"late reply within the time-out", fault(FaultKind::LateReply, -1, 1, 49'000), 0, 0, true},
        {"noise after the reply", fault(FaultKind::NoiseAfterReply, -1, 1, 7), 0, 0},
        {"wrong header", fault(FaultKind::WrongHeader, ISP_CMD_GET_INFO, 1), ISP_ERR_HEADER, 0},
        {"wrong checksum", fault(FaultKind::WrongChecksum, ISP_CMD_GET_INFO, 1), ISP_ERR_CHECKSUM,
         0},
        {"one byte short", fault(FaultKind::ShortReply, ISP_CMD_GET_INFO, 1, 1), ISP_ERR_TIMEOUT,
         0},
        {"no reply", fault(FaultKind::NoReply, ISP_CMD_GET_INFO, 1), ISP_ERR_TIMEOUT, 0},
        {"noise ahead of the reply", fault(FaultKind::NoiseBeforeReply, ISP_CMD_GET_INFO, 1, 2),
         ISP_ERR_HEADER, 0},
        // Replies carry no sequence number: one that comes after its time-out
        // is taken as the answer to the next request of the same length.
        {"reply too late", fault(FaultKind::LateReply, -1, 1, 51'000), ISP_ERR_TIMEOUT, 0, true},
    };
    for (const test::Adapter adapter : test::kAdapters) {
        for (const FaultCase& c : cases) {
            if (c.timed && adapter == test::Adapter::PseudoTerminal) continue;
            SCOPED_TRACE(::testing::Message() << c.name << ", " << test::adapter_name(adapter));
            uartsim::SimConfig config;
            config.faults = {c.fault};
            SimulatedChip chip(config, adapter);
            ASSERT_TRUE(chip.started()) << chip.error();
            ASSERT_TRUE(chip.link().com_open(chip.port()));
            std::uint8_t info[ISP_INFO_SIZE] = {};
            EXPECT_EQ(isp_get_info(chip.link(), info), c.result);
            EXPECT_EQ(isp_get_info(chip.link(), info), c.next_result);
            EXPECT_EQ(info_text_of(info), "QUELLARD ISP-V1.0 0000");
            chip.link().com_close();
        }
    }
}

TEST(Exchange, AShortReplyTimesOutAfterFiftyMilliseconds) {
    uartsim::SimConfig config;
    config.faults = {fault(FaultKind::ShortReply, ISP_CMD_FINISH, 0, 1)};
    SimulatedChip chip(config);
    ASSERT_TRUE(chip.started());
    ASSERT_TRUE(chip.link().com_open(chip.port()));
    ClockSample t0 = 0;
    ClockSample t1 = 0;
    chip.clock().clock_now(t0);
    EXPECT_EQ(isp_finish(chip.link()), ISP_ERR_TIMEOUT);
    chip.clock().clock_now(t1);
    // The time-out is a lower bound by definition; the upper end is not
    // asserted, since a loaded machine may wake late.
    EXPECT_GE(Clock::clock_elapsed_us(t0, t1), 50'000);
}

TEST(Exchange, NoiseReceivedBeforeTheRequestIsPurged) {
    SimulatedChip chip;
    ASSERT_TRUE(chip.started());
    ASSERT_TRUE(chip.link().com_open(chip.port()));
    chip.sim().set_info_text("STALE REPLY 1000");
    // A get-info that nobody waits for: its reply is left unread in the
    // port when the next request goes out.
    IspBuffer stray{};
    isp_frame_short(stray, ISP_CMD_GET_INFO, 0);
    chip.link().com_write(stray.data(), 6);
    ASSERT_TRUE(chip.sim().wait_for_commands(1, std::chrono::milliseconds(2000)));
    // The simulator hands a reply to the line in one write: once any of it
    // can be read, all of it is waiting in the port.
    chip.link().com_wait_rx(2'000'000);
    chip.sim().set_info_text("FRESH REPLY 2000");
    std::uint8_t info[ISP_INFO_SIZE] = {};
    EXPECT_EQ(isp_get_info(chip.link(), info), 0);
    EXPECT_EQ(info_text_of(info), "FRESH REPLY 2000");
}

TEST(Exchange, ReadAsksForWholeWordsAndReturnsTheCountWanted) {
    SimulatedChip chip;
    ASSERT_TRUE(chip.started());
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    chip.sim().set_flash(0x2000, bytes);
    ASSERT_TRUE(chip.link().com_open(chip.port()));

    std::uint8_t out[256];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(isp_read(chip.link(), 0, 0x2008, 5, out), 5);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6),
              (std::vector<std::uint8_t>{8, 9, 10, 11, 12, 0xEE}));
    EXPECT_EQ(isp_read(chip.link(), 0, 0x2000, 200, out), 128);
    EXPECT_EQ(out[127], 127);
    EXPECT_EQ(out[128], 0xEE);

    const auto commands = chip.sim().commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].code, ISP_CMD_READ);
    EXPECT_EQ(commands[0].address, 0x2008u);
    EXPECT_EQ(commands[0].count, 8);
    EXPECT_EQ(commands[1].count, 128);
}

TEST(Exchange, AFailedReadLeavesTheDestinationAlone) {
    uartsim::SimConfig config;
    config.faults = {fault(FaultKind::WrongChecksum, ISP_CMD_READ)};
    SimulatedChip chip(config);
    ASSERT_TRUE(chip.started());
    ASSERT_TRUE(chip.link().com_open(chip.port()));
    std::uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(isp_read(chip.link(), 0, 0, 8, out), ISP_ERR_CHECKSUM);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// What an observer was told of one exchange, and how many requests the chip
// had taken when it began.
struct Observed {
    std::uint8_t command = 0;
    std::optional<std::uint32_t> address;
    std::vector<std::uint8_t> request;
    int reply_length = 0;
    std::size_t commands_before = 0;
    std::vector<std::uint8_t> reply;
    int result = 0;
    bool ended = false;
};

class RecordingObserver final : public ExchangeObserver {
public:
    explicit RecordingObserver(const uartsim::InProcessLink& chip) : chip_(chip) {}
    void exchange_begins(const ExchangeRequest& request) override {
        EXPECT_TRUE(seen.empty() || seen.back().ended) << "an exchange begun twice";
        Observed o;
        o.command = request.command;
        o.address = request.address;
        o.request.assign(request.bytes.begin(), request.bytes.end());
        o.reply_length = request.reply_length;
        o.commands_before = chip_.model().commands().size();
        seen.push_back(std::move(o));
    }
    void exchange_ended(const ExchangeRequest& request, std::span<const std::uint8_t> reply,
                        int result) override {
        ASSERT_FALSE(seen.empty() || seen.back().ended) << "an exchange ended that never began";
        Observed& o = seen.back();
        EXPECT_EQ(std::vector<std::uint8_t>(request.bytes.begin(), request.bytes.end()), o.request);
        o.reply.assign(reply.begin(), reply.end());
        o.result = result;
        o.ended = true;
    }
    std::vector<Observed> seen;

private:
    const uartsim::InProcessLink& chip_;
};

// A line whose reads fail, as a port pulled out from under the link does.
class FailingReads final : public ForwardingLink {
public:
    using ForwardingLink::ForwardingLink;
    int com_read(std::uint8_t* /*buffer*/, std::size_t /*count*/) override { return -1; }
};

TEST(ExchangeObserver, IsToldOfTheRequestBeforeItLeavesAndOfWhatCameBack) {
    const auto frame = [](auto build) {
        IspBuffer f{};
        const int length = build(f);
        return std::vector<std::uint8_t>(f.begin(), f.begin() + length);
    };
    // Five bytes to program, rounded up to two words from the source.
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE};
    const auto info_frame =
        frame([](IspBuffer& f) { return isp_frame_short(f, ISP_CMD_GET_INFO, 0); });
    const auto read_frame = frame(
        [](IspBuffer& f) { return isp_frame_addressed(f, ISP_CMD_READ, 0, 0x2008, 8, nullptr); });
    const auto program_frame = frame([&data](IspBuffer& f) {
        return isp_frame_addressed(f, ISP_CMD_PROGRAM, 0, 0x0100, 8, data);
    });
    const auto erase_frame = frame([](IspBuffer& f) {
        return isp_frame_addressed(f, ISP_CMD_ERASE_PAGE, 0, 0x2800, 0, nullptr);
    });
    std::uint8_t out[256] = {};
    const std::function<int(ComLink&)> info = [&out](ComLink& l) { return isp_get_info(l, out); };
    const std::function<int(ComLink&)> read = [&out](ComLink& l) {
        return isp_read(l, 0, 0x2008, 5, out);
    };
    const std::function<int(ComLink&)> program = [&data](ComLink& l) {
        return isp_program(l, 0, 0x0100, 5, data);
    };
    const std::function<int(ComLink&)> erase = [](ComLink& l) {
        return isp_erase_page(l, 0, 0x2800);
    };
    constexpr auto kNone = std::nullopt;
    // What the observer is told.
    struct Told {
        std::uint8_t command;
        std::optional<std::uint32_t> address;
        const std::vector<std::uint8_t>& request;
        int reply_length;
        std::size_t received;
        int result;
    };
    struct Case {
        const char* name;
        std::vector<uartsim::Fault> faults;
        bool failing_reads;
        const std::function<int(ComLink&)>& call;
        Told told;
    };
    const std::vector<Case> cases = {
        {"get_info", {}, false, info, {ISP_CMD_GET_INFO, kNone, info_frame, 38, 38, 38}},
        {"read of 5 at 0x2008", {}, false, read, {ISP_CMD_READ, 0x2008, read_frame, 14, 14, 14}},
        {"program of 5 at 0x0100",
         {},
         false,
         program,
         {ISP_CMD_PROGRAM, 0x0100, program_frame, 6, 6, 6}},
        {"page erase at 0x2800",
         {},
         false,
         erase,
         {ISP_CMD_ERASE_PAGE, 0x2800, erase_frame, 6, 6, 6}},
        {"no reply",
         {fault(FaultKind::NoReply)},
         false,
         info,
         {ISP_CMD_GET_INFO, kNone, info_frame, 38, 0, ISP_ERR_TIMEOUT}},
        {"three bytes short",
         {fault(FaultKind::ShortReply, -1, 0, 3)},
         false,
         info,
         {ISP_CMD_GET_INFO, kNone, info_frame, 38, 35, ISP_ERR_TIMEOUT}},
        {"wrong header",
         {fault(FaultKind::WrongHeader)},
         false,
         info,
         {ISP_CMD_GET_INFO, kNone, info_frame, 38, 38, ISP_ERR_HEADER}},
        {"wrong checksum",
         {fault(FaultKind::WrongChecksum)},
         false,
         info,
         {ISP_CMD_GET_INFO, kNone, info_frame, 38, 38, ISP_ERR_CHECKSUM}},
        // The reply's own bytes only: the noise is the next exchange's to purge.
        {"noise after the reply",
         {fault(FaultKind::NoiseAfterReply, -1, 0, 5)},
         false,
         info,
         {ISP_CMD_GET_INFO, kNone, info_frame, 38, 38, 38}},
        {"noise ahead of the reply",
         {fault(FaultKind::NoiseBeforeReply, -1, 0, 2)},
         false,
         info,
         {ISP_CMD_GET_INFO, kNone, info_frame, 38, 38, ISP_ERR_HEADER}},
        {"reads that fail",
         {},
         true,
         info,
         {ISP_CMD_GET_INFO, kNone, info_frame, 38, 0, ISP_ERR_READ}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        uartsim::SimConfig config;
        config.faults = c.faults;
        uartsim::InProcessLink chip(config, clock);
        FailingReads failing(chip);
        ComLink& link = c.failing_reads ? static_cast<ComLink&>(failing) : chip;
        RecordingObserver observer(chip);
        link.set_exchange_observer(&observer);
        ASSERT_TRUE(link.com_open(uartsim::InProcessLink::kPortName));
        const int returned = c.call(link);
        ASSERT_EQ(observer.seen.size(), 1u);
        const Observed& o = observer.seen[0];
        const Told& t = c.told;
        EXPECT_EQ(o.command, t.command);
        EXPECT_EQ(o.address, t.address);
        EXPECT_EQ(o.request, t.request);
        EXPECT_EQ(o.reply_length, t.reply_length);
        EXPECT_EQ(o.commands_before, 0u);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.reply.size(), t.received);
        EXPECT_EQ(o.result, t.result);
        // The commands give 0 or the count for a whole reply, the same code
        // for a failed one.
        EXPECT_EQ(returned < 0, t.result < 0);
        if (t.result < 0) {
            EXPECT_EQ(returned, t.result);
        }
        if (t.command == ISP_CMD_GET_INFO && t.result > 0) {
            EXPECT_EQ(std::vector<std::uint8_t>(o.reply.begin() + 5, o.reply.end() - 1),
                      std::vector<std::uint8_t>(out, out + ISP_INFO_SIZE));
        }
    }
}

// A whole burn: one exchange told for each request the chip took, in order.
TEST(ExchangeObserver, HearsOfEveryExchangeOfABurn) {
    VirtualClock clock;
    uartsim::SimConfig config;
    config.info_text = "QUELLARD ISP 2000";
    uartsim::InProcessLink chip(config, clock);
    RecordingObserver observer(chip);
    chip.set_exchange_observer(&observer);
    test::RecordingSink sink;
    UartProgrammer programmer(QUELLARD, chip, sink.sinks());
    Image image;
    std::fill_n(image.image_buf.begin(), 300, std::uint8_t{0x42});
    image.image_len = 300;
    programmer.use_image(image);
    ASSERT_EQ(programmer.bt_uart_burnClick(uartsim::InProcessLink::kPortName),
              ActionResult::Completed);
    const auto commands = chip.model().commands();
    ASSERT_EQ(observer.seen.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        const Observed& o = observer.seen[i];
        EXPECT_EQ(o.command, commands[i].code);
        EXPECT_EQ(o.commands_before, i);
        const bool addressed = o.command == ISP_CMD_PROGRAM || o.command == ISP_CMD_READ ||
                               o.command == ISP_CMD_ERASE_PAGE;
        EXPECT_EQ(o.address, addressed ? std::optional(commands[i].address) : std::nullopt);
        EXPECT_EQ(o.result, o.reply_length);
    }
}

TEST(Link, ReadReturnsAtOnceWhenNothingIsWaiting) {
    SimulatedChip chip;
    ASSERT_TRUE(chip.started());
    ASSERT_TRUE(chip.link().com_open(chip.port()));
    std::uint8_t buffer[16];
    EXPECT_EQ(chip.link().com_read(buffer, sizeof buffer), 0);
}

TEST(Link, CannotOpenWhatIsNoTerminal) {
    auto link = make_termios_link();
    EXPECT_FALSE(link->com_open("/nonexistent/tty"));
    EXPECT_FALSE(link->com_open("/dev/null"));
    EXPECT_FALSE(link->com_open(""));
    link->com_close();
    link->com_purge_rx();  // nothing open: does nothing
}

TEST(Link, TheInProcessLinkOpensUnderItsOwnNameUntilTheLineDies) {
    VirtualClock clock;
    uartsim::InProcessLink link({.faults = {fault(FaultKind::HangUp, ISP_CMD_FINISH)}}, clock);
    EXPECT_FALSE(link.com_open("/dev/ttyUSB0"));
    ASSERT_TRUE(link.com_open(uartsim::InProcessLink::kPortName));
    std::uint8_t info[ISP_INFO_SIZE];
    EXPECT_EQ(isp_get_info(link, info), 0);
    EXPECT_EQ(isp_finish(link), ISP_ERR_TIMEOUT);
    EXPECT_TRUE(link.hung_up());
    EXPECT_EQ(isp_get_info(link, info), ISP_ERR_TIMEOUT);
    link.com_close();
    EXPECT_FALSE(link.com_open(uartsim::InProcessLink::kPortName));
    // The swallowed finish was recorded, the get-info after it never arrived.
    EXPECT_EQ(link.model().commands().size(), 2u);
}

TEST(Link, TheSamePortOpensAgainAfterClose) {
    SimulatedChip chip;
    ASSERT_TRUE(chip.started());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(chip.link().com_open(chip.port())) << "attempt " << i;
        std::uint8_t info[ISP_INFO_SIZE];
        EXPECT_EQ(isp_get_info(chip.link(), info), 0);
        chip.link().com_close();
    }
}

// Calls a real terminal does not fail, failed on purpose.
int ioctl_refusing_the_lock(int fd, unsigned long request, void* arg) {
    if (request == TIOCEXCL) {
        errno = EBUSY;
        return -1;
    }
    return ::ioctl(fd, request, arg);
}
int tcgetattr_failing(int /*fd*/, termios* /*tio*/) {
    errno = EIO;
    return -1;
}
int tcsetattr_failing(int /*fd*/, int /*when*/, const termios* /*tio*/) {
    errno = EINVAL;
    return -1;
}

TEST(Link, KeepsTheFailedCallAndErrnoOfItsLastFailure) {
    const TermiosCalls system = system_termios_calls();
    struct Case {
        const char* name;
        TermiosCalls calls;
        const char* port;  // nullptr: the simulated chip's
        bool opens;
        LinkFailure failure;
    };
    const std::vector<Case> cases = {
        {"a port that is not there", system, "/nonexistent/tty", false, {"open", ENOENT}},
        {"no terminal", system, "/dev/null", false, {"isatty", ENOTTY}},
        {"the lock refused",
         {ioctl_refusing_the_lock, system.tcgetattr, system.tcsetattr},
         nullptr,
         true,
         {"ioctl (TIOCEXCL)", EBUSY}},
        {"the settings unreadable",
         {system.ioctl, tcgetattr_failing, system.tcsetattr},
         nullptr,
         true,
         {"tcgetattr", EIO}},
        {"the settings refused",
         {system.ioctl, system.tcgetattr, tcsetattr_failing},
         nullptr,
         true,
         {"tcsetattr", EINVAL}},
        // A pseudo-terminal has no modem lines to hold: no failure.
        {"nothing wrong", system, nullptr, true, {}},
    };
    SimulatedChip chip;
    ASSERT_TRUE(chip.started()) << chip.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = make_termios_link(c.calls);
        EXPECT_EQ(link->com_open(c.port != nullptr ? c.port : chip.port()), c.opens);
        const LinkFailure failure = link->last_failure();
        EXPECT_EQ(failure.call, c.failure.call);
        EXPECT_EQ(failure.error, c.failure.error) << std::strerror(failure.error);
        link->com_close();
    }
}

TEST(Link, KeepsAFailedWriteUntilTheNextOpen) {
    uartsim::SimConfig config;
    config.faults = {fault(FaultKind::HangUp, ISP_CMD_GET_INFO, 1)};
    SimulatedChip chip(config);
    ASSERT_TRUE(chip.started()) << chip.error();
    ASSERT_TRUE(chip.link().com_open(chip.port()));
    std::uint8_t info[ISP_INFO_SIZE];
    EXPECT_EQ(isp_get_info(chip.link(), info), ISP_ERR_TIMEOUT);
    // On a loaded machine the 50 ms reply time can run out before the
    // simulator's thread has even taken the request; the hang-up is what
    // this test is about, so let it happen first.
    for (int i = 0; i < 500 && !chip.sim().hung_up(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(chip.sim().hung_up());
    // The request itself left, also when the line dropped while the link
    // still watched its output queue drain.
    EXPECT_EQ(chip.link().last_failure(), LinkFailure{});
    // The line is gone: the next request cannot leave.
    EXPECT_EQ(isp_get_info(chip.link(), info), ISP_ERR_TIMEOUT);
    EXPECT_EQ(chip.link().last_failure(), (LinkFailure{"write", EIO}));
    chip.link().com_close();
    // Every open starts afresh; this one fails for its own reason.
    EXPECT_FALSE(chip.link().com_open(chip.port()));
    EXPECT_EQ(chip.link().last_failure().call, "open");
}

// The output queue as the link sees it after write() took a whole request:
// what TIOCOUTQ answers, look by look.
enum class Queue { DropsAtOnce, DropsWhileDraining, NeverDrains };
std::atomic<Queue> g_queue{Queue::DropsAtOnce};
std::atomic<int> g_queue_looks{0};

int ioctl_with_queue(int fd, unsigned long request, void* arg) {
    if (request != TIOCOUTQ) return ::ioctl(fd, request, arg);
    const int look = ++g_queue_looks;
    const bool dropped =
        g_queue == Queue::DropsAtOnce || (g_queue == Queue::DropsWhileDraining && look > 1);
    if (dropped) {
        // A hung-up terminal's answer to every ioctl but one.
        errno = EIO;
        return -1;
    }
    *static_cast<int*>(arg) = 6;
    return 0;
}

// The chip hangs up once it has the request: the link may be looking at its
// output queue then, and only a request whose bytes write() did not all
// take, or that stayed queued beyond the wait, was not sent.
TEST(Link, ALineThatDropsOnceTheRequestIsTakenMeansNoReplyNotAnUnsentRequest) {
    const struct {
        const char* name;
        Queue queue;
        LinkFailure failure;
        std::string hint;
    } cases[] = {
        {"dropped at the first look", Queue::DropsAtOnce, {}, "get_info: no reply within 50 ms"},
        {"dropped while draining",
         Queue::DropsWhileDraining,
         {},
         "get_info: no reply within 50 ms"},
        {"never drained",
         Queue::NeverDrains,
         {"ioctl (TIOCOUTQ)", ETIMEDOUT},
         "get_info: the request could not be sent (ioctl (TIOCOUTQ): "},
    };
    uartsim::SimConfig config;
    config.faults = {fault(FaultKind::NoReply, ISP_CMD_GET_INFO)};
    SimulatedChip chip(config);
    ASSERT_TRUE(chip.started()) << chip.error();
    TermiosCalls calls = system_termios_calls();
    calls.ioctl = ioctl_with_queue;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_queue = c.queue;
        auto link = make_termios_link(calls);
        ASSERT_TRUE(link->com_open(chip.port()));
        g_queue_looks = 0;
        std::uint8_t info[ISP_INFO_SIZE];
        EXPECT_EQ(isp_get_info(*link, info), ISP_ERR_TIMEOUT);
        EXPECT_GE(g_queue_looks.load(), c.queue == Queue::DropsAtOnce ? 1 : 2);
        EXPECT_EQ(link->last_failure(), c.failure);
        const std::string hint =
            exchange_hint({ISP_CMD_GET_INFO, 0, ISP_ERR_TIMEOUT}, link->last_failure());
        EXPECT_EQ(hint.substr(0, c.hint.size()), c.hint) << hint;
        link->com_close();
    }
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A spinning wait would burn most of the 50 ms time-out on the CPU; a
// sleeping one uses a small fraction of it.
TEST(Link, WaitingForAReplySleepsInsteadOfSpinning) {
    struct Case {
        const char* name = nullptr;
        uartsim::Fault fault;
    };
    for (const Case& c : {Case{"silent line", fault(FaultKind::NoReply, ISP_CMD_GET_INFO)},
                          Case{"hung-up line", fault(FaultKind::HangUp, ISP_CMD_GET_INFO, 1)}}) {
        SCOPED_TRACE(c.name);
        uartsim::SimConfig config;
        config.faults = {c.fault};
        SimulatedChip chip(config);
        ASSERT_TRUE(chip.started());
        ASSERT_TRUE(chip.link().com_open(chip.port()));
        std::uint8_t info[ISP_INFO_SIZE];
        for (int round = 0; round < 2; ++round) {
            const double cpu0 = thread_cpu_ms();
            EXPECT_EQ(isp_get_info(chip.link(), info), ISP_ERR_TIMEOUT);
            EXPECT_LT(thread_cpu_ms() - cpu0, 25.0) << "round " << round;
        }
    }
}

TEST(Link, OpensThePortRawAt115200EightNOne) {
    SimulatedChip chip;
    ASSERT_TRUE(chip.started());
    ASSERT_TRUE(chip.link().com_open(chip.port()));
    // The settings belong to the terminal, so a second descriptor sees them.
    const int fd = ::open(chip.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(cfgetispeed(&tio), B115200);
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | INPCK | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

}  // namespace
}  // namespace quell::uart
