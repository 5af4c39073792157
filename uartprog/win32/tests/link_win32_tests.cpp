// The Win32 link under wine: its names and failures without a port, and the
// real calls against the simulated boot loader on a pseudo-terminal that
// with_sim_ports.sh maps to COM ports of this build's wine prefix.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/clock.h"
#include "uartprog/core/hints.h"
#include "uartprog/core/isp.h"
#include "uartprog/win32/com_win32.h"

namespace quell::uart {
namespace {

// The ports with_sim_ports.sh has mapped, by the role it gave them.
std::string mapped_port(const char* role) {
    const char* name = std::getenv(role);
    return name != nullptr ? name : std::string();
}

// A role with_sim_ports.sh gave to several ports, comma-separated.
std::vector<std::string> mapped_ports(const char* role) {
    std::vector<std::string> ports;
    const std::string all = mapped_port(role);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t comma = std::min(all.find(',', at), all.size());
        ports.push_back(all.substr(at, comma - at));
        at = comma + 1;
    }
    return ports;
}

#define REQUIRE_PORT(var, role)                                                      \
    const std::string var = mapped_port(role);                                       \
    if (var.empty()) {                                                               \
        FAIL() << role << " is not set: run this program through with_sim_ports.sh"; \
    }

// Processor time of the whole process, user and kernel, in milliseconds: a
// wait that spins shows here as much as it lasts.
double cpu_ms() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10'000.0;
}

struct Timed {
    std::int32_t elapsed_us = 0;
    double cpu_ms = 0;
};

template <typename F>
Timed timed(F&& f) {
    ClockSample t0 = 0;
    ClockSample t1 = 0;
    const double c0 = cpu_ms();
    system_clock().clock_now(t0);
    f();
    system_clock().clock_now(t1);
    return {Clock::clock_elapsed_us(t0, t1), cpu_ms() - c0};
}

const std::string kInfo = "QUELLARD ISP-V1.0 0000";

// The information text up to its first NUL.
std::string info_text(const std::uint8_t* info) {
    const auto* text = reinterpret_cast<const char*>(info);
    return {text, strnlen(text, ISP_INFO_SIZE)};
}

TEST(PortPath, ComNamesGoThroughTheDeviceNamespaceOthersAsTyped) {
    const struct {
        const char* typed;
        const char* opened;
    } cases[] = {
        {"COM5", "\\\\.\\COM5"},
        {"COM12", "\\\\.\\COM12"},
        {"com3", "\\\\.\\com3"},
        {"\\\\.\\COM5", "\\\\.\\COM5"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        {"COM", "COM"},
        {"COMX", "COMX"},
        {"COM1:", "COM1:"},
        {"C:\\fw\\COM5", "C:\\fw\\COM5"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(win32_port_path(c.typed), c.opened) << c.typed;
}

TEST(PortOrder, ComPortsByNumberThenOtherNamesEachOnce) {
    using Names = std::vector<std::string>;
    const struct {
        Names given;
        Names listed;
    } cases[] = {
        {{}, {}},
        {{"COM10", "COM2", "COM1"}, {"COM1", "COM2", "COM10"}},
        {{"CNCB0", "COM3", "CNCA0", "COM3"}, {"COM3", "CNCA0", "CNCB0"}},
        // Not a COM number: sorted with the other names.
        {{"COMX", "COM7", "COM1234567890123"}, {"COM7", "COM1234567890123", "COMX"}},
    };
    for (const auto& c : cases) EXPECT_EQ(order_port_names(c.given), c.listed);
}

// The clock's samples are nanoseconds, like the termios build's: the
// counter's frequency must have been divided out.
TEST(Win32Clock, SamplesCountNanosecondsOfTheSystemsOwnTime) {
    const Timed t = timed([] { Sleep(50); });
    EXPECT_GE(t.elapsed_us, 45'000);
    EXPECT_LT(t.elapsed_us, 1'000'000);
}

TEST(Win32Clock, DelaySleepsForAtLeastTheTimeAsked) {
    for (const std::int32_t us : {1, 200, 20'000, 300'000}) {
        const Timed t = timed([us] { system_clock().delay_us(us); });
        EXPECT_GE(t.elapsed_us, us) << us << " us";
        // A spin would use the whole 300 ms of processor time.
        EXPECT_LT(t.cpu_ms, 60.0) << us << " us";
    }
}

TEST(Win32Link, WithNoPortOpenEveryCallIsHarmless) {
    auto link = make_win32_link();
    link->com_close();
    link->com_close();
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(link->com_read(buffer, sizeof buffer), 0);
    link->com_purge_rx();
    link->com_write(buffer, sizeof buffer);
    EXPECT_EQ(link->last_failure(), LinkFailure{});
    EXPECT_EQ(link->port_latency(), PortLatency{});
    const Timed t = timed([&] { link->com_wait_rx(100'000); });
    EXPECT_GE(t.elapsed_us, 100'000);
    EXPECT_LT(t.cpu_ms, 40.0);
}

class TempFile {
public:
    explicit TempFile(const std::string& bytes) {
        char dir[MAX_PATH] = {};
        char name[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, dir);
        GetTempFileNameA(dir, "qsl", 0, name);
        path_ = name;
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { DeleteFileA(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    std::string bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::string path_;
};

TEST(Win32Link, OpenFailuresNameTheCallAndItsError) {
    REQUIRE_PORT(gone, "QUELL_COM_GONE");
    REQUIRE_PORT(not_serial, "QUELL_COM_NOT_SERIAL");
    const TempFile file("firmware that must stay");
    const struct {
        std::string port;
        LinkFailure failure;
    } cases[] = {
        // No such device at all.
        {"COM250", {"CreateFileA", ERROR_FILE_NOT_FOUND}},
        // Mapped, but the pseudo-terminal behind the mapping is gone.
        {gone, {"CreateFileA", ERROR_FILE_NOT_FOUND}},
        // Mapped to a device that is no terminal (/dev/null): it opens, but
        // answers no line settings.
        {not_serial, {"GetCommState", ERROR_INVALID_HANDLE}},
        // A file opens too; it must not be taken for a port and written to.
        {file.path(), {"GetCommState", ERROR_INVALID_HANDLE}},
    };
    auto link = make_win32_link();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_FALSE(link->com_open(c.port));
        EXPECT_EQ(link->last_failure(), c.failure);
        // Nothing is open: the calls that follow are those of no port.
        const std::uint8_t request[] = {0x0F, 0x01, 0x06, 0xAF, 0x00, 0xC5};
        link->com_write(request, sizeof request);
        std::uint8_t buffer[8] = {};
        EXPECT_EQ(link->com_read(buffer, sizeof buffer), 0);
        EXPECT_EQ(link->last_failure(), c.failure);
    }
    EXPECT_EQ(file.bytes(), "firmware that must stay");
}

TEST(Win32Link, ExchangesWithTheBootLoaderAndFreesThePortOnClose) {
    REQUIRE_PORT(port, "QUELL_COM_SIM");
    auto link = make_win32_link();
    // A failure from an earlier open does not outlive the next one.
    EXPECT_FALSE(link->com_open("COM250"));
    for (int open = 0; open < 3; ++open) {
        ASSERT_TRUE(link->com_open(port)) << link->last_failure().call;
        EXPECT_EQ(link->last_failure(), LinkFailure{});
        for (int i = 0; i < 50; ++i) {
            std::uint8_t info[ISP_INFO_SIZE] = {};
            ASSERT_EQ(isp_get_info(*link, info), 0) << "exchange " << i;
            EXPECT_EQ(info_text(info), kInfo);
        }
        link->com_close();
    }
    EXPECT_EQ(link->last_failure(), LinkFailure{});
}

// Reads a whole reply of n bytes the way the packet layer does.
int collect(ComLink& link, std::uint8_t* reply, int n, std::int32_t limit_us) {
    ClockSample t0 = 0;
    system_clock().clock_now(t0);
    int got = 0;
    for (;;) {
        got += link.com_read(reply + got, static_cast<std::size_t>(n - got));
        ClockSample t1 = 0;
        system_clock().clock_now(t1);
        const std::int32_t left = limit_us - Clock::clock_elapsed_us(t0, t1);
        if (got == n || left <= 0) return got;
        link.com_wait_rx(left);
    }
}

TEST(Win32Link, AWaitEndsWithTheFirstByteWhichTheNextReadReturns) {
    REQUIRE_PORT(port, "QUELL_COM_SIM");
    auto link = make_win32_link();
    ASSERT_TRUE(link->com_open(port));
    IspBuffer request{};
    const int length = isp_frame_short(request, ISP_CMD_GET_INFO, 0);
    constexpr int kReply = ISP_INFO_SIZE + 6;
    for (int i = 0; i < 20; ++i) {
        link->com_purge_rx();
        link->com_write(request.data(), static_cast<std::size_t>(length));
        const Timed wait = timed([&] { link->com_wait_rx(1'000'000); });
        EXPECT_LT(wait.elapsed_us, 500'000) << "the reply came, the wait went on";
        // Read one byte at a time first: the kept byte comes before the rest.
        std::uint8_t reply[kReply] = {};
        ASSERT_EQ(link->com_read(reply, 1), 1);
        EXPECT_EQ(reply[0], 0x0F);
        ASSERT_EQ(collect(*link, reply + 1, kReply - 1, 200'000), kReply - 1);
        EXPECT_EQ(reply[1], 0x02);
        EXPECT_EQ(info_text(reply + 5), kInfo);
    }
    EXPECT_EQ(link->last_failure(), LinkFailure{});
}

TEST(Win32Link, PurgeDropsWhatArrivedAndTheByteAWaitKept) {
    REQUIRE_PORT(port, "QUELL_COM_SIM");
    auto link = make_win32_link();
    ASSERT_TRUE(link->com_open(port));
    IspBuffer request{};
    const int length = isp_frame_short(request, ISP_CMD_GET_INFO, 0);
    link->com_write(request.data(), static_cast<std::size_t>(length));
    link->com_wait_rx(1'000'000);     // keeps the reply's first byte
    system_clock().delay_us(50'000);  // the rest arrives meanwhile
    link->com_purge_rx();
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(link->com_read(buffer, sizeof buffer), 0);
    // And a wait then finds nothing either: it sleeps out its time.
    const Timed t = timed([&] { link->com_wait_rx(100'000); });
    EXPECT_GE(t.elapsed_us, 100'000);
    EXPECT_LT(t.cpu_ms, 40.0);
    EXPECT_EQ(link->com_read(buffer, sizeof buffer), 0);
}

TEST(Win32Link, AReadNeverWaitsForBytesThatHaveNotCome) {
    REQUIRE_PORT(port, "QUELL_COM_SIM");
    auto link = make_win32_link();
    ASSERT_TRUE(link->com_open(port));
    std::uint8_t buffer[64] = {};
    // Also right after a wait that changed the read time-outs.
    link->com_wait_rx(10'000);
    const Timed t = timed([&] {
        for (int i = 0; i < 100; ++i) EXPECT_EQ(link->com_read(buffer, sizeof buffer), 0);
    });
    // A read that waited out the 10 ms time-out of the wait would take a
    // second over the hundred.
    EXPECT_LT(t.elapsed_us, 500'000);
}

TEST(Win32Link, ALineThatHangsUpFailsTheNextWriteAndNeverMakesAWaitSpin) {
    REQUIRE_PORT(port, "QUELL_COM_HANGS_UP");
    auto link = make_win32_link();
    ASSERT_TRUE(link->com_open(port));
    std::uint8_t info[ISP_INFO_SIZE] = {};
    // The simulator swallows the request and closes its end for good. (A
    // wait that began before it did is wine's to spin in until its time-out.)
    const Timed exchange = timed([&] { EXPECT_EQ(isp_get_info(*link, info), ISP_ERR_TIMEOUT); });
    EXPECT_GE(exchange.elapsed_us, ISP_TIMEOUT_MS * 1000);
    // That request left.
    EXPECT_EQ(link->last_failure(), LinkFailure{}) << link->last_failure().call;
    // Wine's code for the terminal's EIO on a write to a closed line.
    const Timed next = timed([&] { EXPECT_EQ(isp_get_info(*link, info), ISP_ERR_TIMEOUT); });
    EXPECT_EQ(link->last_failure(), (LinkFailure{"WriteFile", ERROR_NOT_READY}));
    EXPECT_GE(next.elapsed_us, ISP_TIMEOUT_MS * 1000);
    EXPECT_LT(next.cpu_ms, 40.0);
    // Waits on the dead line may end early, but a reply loop on them
    // sleeps through its time.
    std::uint8_t byte = 0;
    const Timed loop = timed([&] { EXPECT_EQ(collect(*link, &byte, 1, 100'000), 0); });
    EXPECT_GE(loop.elapsed_us, 100'000);
    EXPECT_LT(loop.cpu_ms, 40.0);
    link->com_close();
}

// The chip hangs up once it has the whole request, while the link may still
// be watching the bytes leave: under wine the status call then fails (error
// 21), in up to half of the lines here. The request left every time, so
// every time the hint is the missing reply's.
TEST(Win32Link, ALineThatDropsOnceItHasTheRequestMeansNoReplyEveryTime) {
    const std::vector<std::string> ports = mapped_ports("QUELL_COM_HANG_UPS");
    ASSERT_EQ(ports.size(), 20u)
        << "QUELL_COM_HANG_UPS: run this program through with_sim_ports.sh";
    const std::vector<std::uint8_t> data(ISP_MAX_DATA, 0x5A);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i]);
        // The first ten hang up at a get-info (6 bytes), the rest at a
        // program request (141 bytes); each after fifty get-infos answered,
        // as in a burn: on a line just opened the race is seldom lost.
        const bool program = i >= 10;
        auto link = make_win32_link();
        ASSERT_TRUE(link->com_open(ports[i])) << link->last_failure().call;
        std::uint8_t info[ISP_INFO_SIZE] = {};
        for (int k = 0; k < 50; ++k) ASSERT_EQ(isp_get_info(*link, info), 0) << k;
        const int r = program ? isp_program(*link, 0, 0x0000, ISP_MAX_DATA, data.data())
                              : isp_get_info(*link, info);
        EXPECT_EQ(r, ISP_ERR_TIMEOUT);
        EXPECT_EQ(link->last_failure(), LinkFailure{})
            << link->last_failure().call << " " << link->last_failure().error;
        const FailedExchange failed{program ? ISP_CMD_PROGRAM : ISP_CMD_GET_INFO, 0, r};
        EXPECT_EQ(exchange_hint(failed, link->last_failure()),
                  std::string(program ? "program at 0x0000" : "get_info") +
                      ": no reply within 50 ms: is the chip in its boot loader, and is this "
                      "its port?");
        link->com_close();
    }
}

TEST(Win32Link, AWriteThePortDoesNotTakeFailsWithinItsBound) {
    REQUIRE_PORT(port, "QUELL_COM_STALLED");
    auto link = make_win32_link();
    ASSERT_TRUE(link->com_open(port));
    // Until the kernel's buffer is full, then the write stops there.
    const std::vector<std::uint8_t> block(256 * 1024, 0x55);
    const Timed fill = timed([&] { link->com_write(block.data(), block.size()); });
    EXPECT_EQ(link->last_failure(), (LinkFailure{"WriteFile", ERROR_TIMEOUT}));
    EXPECT_LT(fill.elapsed_us, 3'000'000);
    IspBuffer request{};
    const int length = isp_frame_short(request, ISP_CMD_GET_INFO, 0);
    for (int i = 0; i < 2; ++i) {
        const Timed t =
            timed([&] { link->com_write(request.data(), static_cast<std::size_t>(length)); });
        EXPECT_EQ(link->last_failure(), (LinkFailure{"WriteFile", ERROR_TIMEOUT}));
        // 100 ms and 1 ms a byte.
        EXPECT_GE(t.elapsed_us, 100'000);
        EXPECT_LT(t.elapsed_us, 1'000'000);
        EXPECT_LT(t.cpu_ms, 40.0);
    }
    link->com_close();
}

// A key of this test's own in the prefix's real registry: values of every
// kind a driver (or anything else) could leave there.
class SerialCommValues {
public:
    SerialCommValues() {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key_, nullptr);
    }
    ~SerialCommValues() {
        for (const std::string& name : names_) RegDeleteValueA(key_, name.c_str());
        RegCloseKey(key_);
    }
    SerialCommValues(const SerialCommValues&) = delete;
    SerialCommValues& operator=(const SerialCommValues&) = delete;

    bool set(const std::string& device, DWORD type, const void* data, DWORD size) {
        const std::string name = "\\Device\\QuellTest" + device;
        names_.push_back(name);
        return RegSetValueExA(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
               ERROR_SUCCESS;
    }
    bool set(const std::string& device, const std::string& port) {
        return set(device, REG_SZ, port.c_str(), static_cast<DWORD>(port.size() + 1));
    }

private:
    HKEY key_ = nullptr;
    std::vector<std::string> names_;
};

TEST(PortList, TheRegistrysPortsByNumberLeavingOutWhatIsNoPortName) {
    std::vector<std::string> listed;
    {
        SerialCommValues values;
        ASSERT_TRUE(values.set("A", "COM41"));
        ASSERT_TRUE(values.set("B", "COM9"));
        // Without its terminating NUL: the name is the data's five bytes.
        ASSERT_TRUE(values.set("C", REG_SZ, "COM17", 5));
        const DWORD number = 23;
        ASSERT_TRUE(values.set("D", REG_DWORD, &number, sizeof number));
        ASSERT_TRUE(values.set("E", ""));
        ASSERT_TRUE(values.set("F", REG_BINARY, "COM42", 5));
        // Two drivers naming the same port: listed once.
        ASSERT_TRUE(values.set("G", "COM9"));
        listed = com_list_ports();
    }
    std::vector<std::string> ours;
    for (const std::string& name : listed) {
        if (name == "COM9" || name == "COM17" || name == "COM41" || name == "COM42" ||
            name.empty()) {
            ours.push_back(name);
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"COM9", "COM17", "COM41"}));
    // Gone from the registry, gone from the list.
    for (const std::string& name : com_list_ports()) EXPECT_NE(name, "COM41");
}

// The window's list: the registry's own order, the ports' names and never
// the values' names (the drivers' devices).
TEST(PortList, TheWindowsListIsTheRegistrysOrderOfPortNames) {
    std::vector<std::string> listed;
    {
        SerialCommValues values;
        ASSERT_TRUE(values.set("P", "COM47"));
        ASSERT_TRUE(values.set("Q", "COM8"));
        ASSERT_TRUE(values.set("R", "COM45"));
        ASSERT_TRUE(values.set("S", ""));
        ASSERT_TRUE(values.set("T", "COM8"));
        listed = registry_port_names();
    }
    std::vector<std::string> ours;
    for (const std::string& name : listed) {
        EXPECT_EQ(name.find("QuellTest"), std::string::npos) << name;
        if (name == "COM47" || name == "COM8" || name == "COM45" || name.empty()) {
            ours.push_back(name);
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"COM47", "COM8", "COM45"}));
}

}  // namespace
}  // namespace quell::uart
