// The simulated boot loader, driven with raw bytes through its real
// pseudo-terminal: the test plays the programmer with plain POSIX calls.
#include "uartprog/sim/uart_sim.h"

#include "common/testing/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quell::uartsim;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Long enough for any reply that should come, even under the sanitizers.
constexpr auto kArrives = 3000ms;
// How long the host would wait before giving up: a reply that is due never
// takes this long here, so a wait this long that sees nothing means none came.
constexpr auto kHostTimeout = 200ms;
constexpr std::size_t kInfoReply = 38;
constexpr std::size_t kAck = 6;

std::uint8_t sum8(const Bytes& bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

Bytes short_frame(std::uint8_t code) {
    Bytes f{0x0F, 0x01, 0x06, code, 0x00};
    f.push_back(sum8(f, f.size()));
    return f;
}

Bytes addressed_frame(std::uint8_t code, std::uint32_t address, std::uint8_t count,
                      const Bytes& data = {}) {
    Bytes f{0x0F,
            0x01,
            static_cast<std::uint8_t>(13 + data.size()),
            code,
            0x00,
            count,
            0x00,
            0x00,
            static_cast<std::uint8_t>(address >> 24),
            static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address)};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(sum8(f, f.size()));
    return f;
}

Bytes program_frame(std::uint32_t address, const Bytes& data) {
    return addressed_frame(0xA8, address, static_cast<std::uint8_t>(data.size()), data);
}

Bytes read_frame(std::uint32_t address, std::uint8_t count) {
    return addressed_frame(0xAA, address, count);
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The programmer's end of the line, opened as the programmer opens it.
class Port {
public:
    explicit Port(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ < 0) return;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Port() {
        if (fd_ >= 0) ::close(fd_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                ADD_FAILURE() << "write to the port failed";
                return;
            }
        }
        tcdrain(fd_);
    }

    void purge() const { tcflush(fd_, TCIFLUSH); }

    // Collects up to `count` bytes, waiting at most `timeout` in all.
    // `pieces` counts the reads that delivered something.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout, int* pieces = nullptr) {
        Bytes got;
        const auto deadline = SteadyClock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - SteadyClock::now());
            if (left.count() < 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
            if ((p.revents & POLLIN) == 0) break;  // hung up
            std::uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
            if (pieces != nullptr) ++*pieces;
        }
        return got;
    }

private:
    int fd_ = -1;
};

// What the programmer makes of one exchange: the reply length, or -1 (not
// all of it in time), -3 (header) or -4 (checksum).
struct Outcome {
    int result = 0;
    Bytes bytes;
    int pieces = 0;
    SteadyClock::duration elapsed{};
};

Outcome exchange(Port& port, const Bytes& request, std::size_t reply_length,
                 std::chrono::milliseconds timeout = kArrives) {
    Outcome o;
    port.purge();
    const auto t0 = SteadyClock::now();
    port.send(request);
    o.bytes = port.receive(reply_length, timeout, &o.pieces);
    o.elapsed = SteadyClock::now() - t0;
    if (o.bytes.size() < reply_length) {
        o.result = -1;
    } else if (o.bytes[0] != 0x0F || o.bytes[1] != 0x02) {
        o.result = -3;
    } else if (sum8(o.bytes, reply_length - 1) != o.bytes[reply_length - 1]) {
        o.result = -4;
    } else {
        o.result = static_cast<int>(reply_length);
    }
    return o;
}

Bytes payload(const Outcome& o) { return {o.bytes.begin() + 5, o.bytes.end() - 1}; }

class UartSimLine : public ::testing::Test {
protected:
    void start(SimConfig config = {}) {
        sim_ = std::make_unique<UartSim>(std::move(config));
        ASSERT_TRUE(sim_->start()) << sim_->error();
        port_ = std::make_unique<Port>(sim_->port_path());
        ASSERT_TRUE(port_->is_open()) << sim_->port_path();
    }
    void TearDown() override {
        port_.reset();
        sim_.reset();
    }

    // Sends get-info and expects its reply to be the very next thing on the
    // line: proof that nothing was sent for the requests before it.
    void expect_info_reply_next() {
        const Outcome o = exchange(*port_, short_frame(0xAF), kInfoReply);
        ASSERT_EQ(o.result, static_cast<int>(kInfoReply));
        EXPECT_EQ(o.bytes[2], 0xAF);
    }

    std::unique_ptr<UartSim> sim_;
    std::unique_ptr<Port> port_;
};

TEST_F(UartSimLine, AnswersTheWorkedGetInfoRequestWithTheInformationText) {
    start();
    const Outcome o = exchange(*port_, Bytes{0x0F, 0x01, 0x06, 0xAF, 0x00, 0xC5}, kInfoReply);
    ASSERT_EQ(o.result, 38);
    Bytes expected(32, 0x00);
    const std::string text = "QUELLARD ISP-V1.0 0000";
    std::copy(text.begin(), text.end(), expected.begin());
    EXPECT_EQ(payload(o), expected);
    ASSERT_EQ(sim_->commands().size(), 1u);
    EXPECT_EQ(sim_->commands()[0].code, 0xAF);
    EXPECT_EQ(sim_->bad_requests(), 0);
}

TEST_F(UartSimLine, InformationTextIsPaddedOrCutTo32BytesAndGivesTheStartAddress) {
    struct Case {
        std::string text;
        std::string sent;  // the 32 payload bytes as text, NULs included
        unsigned start;    // number AND 0xF800, as the programmer takes it
    };
    const std::vector<Case> cases = {
        {"QUELLARD ISP-V1.0 2345", std::string("QUELLARD ISP-V1.0 2345") + std::string(10, '\0'),
         0x2000},
        {"QUELLINE ISP-V1.0 C000", std::string("QUELLINE ISP-V1.0 C000") + std::string(10, '\0'),
         0xC000},
        {"QUELLARD BOOTLOADER-V1.00.0 F800", "QUELLARD BOOTLOADER-V1.00.0 F800", 0xF800},
        {"QUELLARD BOOTLOADER-V1.00.0 F800 and more", "QUELLARD BOOTLOADER-V1.00.0 F800", 0xF800},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim_->set_info_text(c.text);
        const Outcome o = exchange(*port_, short_frame(0xAF), kInfoReply);
        ASSERT_EQ(o.result, 38);
        const Bytes p = payload(o);
        EXPECT_EQ(std::string(p.begin(), p.end()), c.sent);
        std::string terminated(p.begin(), p.end());
        char w1[52];
        char w2[52];
        unsigned number = 0;
        ASSERT_EQ(std::sscanf(terminated.c_str(), "%51s%51s%x", w1, w2, &number), 3);
        EXPECT_EQ(number & 0xF800u, c.start);
    }
}

TEST_F(UartSimLine, WorkedExampleFramesGetRepliesOfTheirLengths) {
    struct Case {
        const char* name;
        Bytes request;
        std::size_t reply_length;
    };
    const std::vector<Case> cases = {
        {"erase chip", {0x0F, 0x01, 0x06, 0xA7, 0x00, 0xBD}, 6},
        {"finish", {0x0F, 0x01, 0x06, 0xA9, 0x00, 0xBF}, 6},
        {"erase page 0x2000",
         {0x0F, 0x01, 0x0D, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0xE8},
         6},
        {"read 8 at 0x2008",
         {0x0F, 0x01, 0x0D, 0xAA, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x20, 0x08, 0xF7},
         14},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = exchange(*port_, c.request, c.reply_length);
        ASSERT_EQ(o.result, static_cast<int>(c.reply_length));
        EXPECT_EQ(o.bytes[2], c.request[3]);
        // Nothing beyond the reply's length follows it.
        EXPECT_TRUE(port_->receive(1, 20ms).empty());
    }
    const auto cmds = sim_->commands();
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[2].address, 0x2000u);
    EXPECT_EQ(cmds[3].address, 0x2008u);
    EXPECT_EQ(cmds[3].count, 8);
    EXPECT_EQ(sim_->finish_count(), 1);
    EXPECT_EQ(payload(exchange(*port_, read_frame(0x2008, 8), 14)), Bytes(8, 0xFF));
}

TEST_F(UartSimLine, ProgramAndsIntoTheFlashAndReadsBack) {
    start();
    const Bytes data{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    ASSERT_EQ(exchange(*port_, program_frame(0x0100, data), kAck).result, 6);
    EXPECT_EQ(payload(exchange(*port_, read_frame(0x0100, 8), 14)), data);

    // Programmed again without an erase, a byte keeps only the bits both have.
    const Bytes over{0xF0, 0x0F, 0xFF, 0x00, 0xF0, 0x0F, 0xFF, 0x00};
    ASSERT_EQ(exchange(*port_, program_frame(0x0100, over), kAck).result, 6);
    Bytes anded(8);
    for (std::size_t i = 0; i < 8; ++i) anded[i] = static_cast<std::uint8_t>(data[i] & over[i]);
    EXPECT_EQ(payload(exchange(*port_, read_frame(0x0100, 8), 14)), anded);

    const Bytes flash = sim_->flash();
    ASSERT_EQ(flash.size(), 65536u);
    EXPECT_EQ(Bytes(flash.begin() + 0x100, flash.begin() + 0x108), anded);
    EXPECT_EQ(flash[0xFF], 0xFF);
    EXPECT_EQ(flash[0x108], 0xFF);
    const auto cmds = sim_->commands();
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0].code, 0xA8);
    EXPECT_EQ(cmds[0].address, 0x100u);
    EXPECT_EQ(cmds[0].data, data);
}

TEST_F(UartSimLine, PageEraseClearsOnlyThePageHoldingTheAddressAndChipEraseClearsAll) {
    start();
    sim_->set_flash(0x1800, Bytes(0x1800, 0x00));  // 0x1800 to 0x2FFF
    sim_->set_flash(0xF000, Bytes(0x1000, 0x00));  // the last two pages
    ASSERT_EQ(exchange(*port_, addressed_frame(0xAB, 0x2404, 0), kAck).result, 6);
    ASSERT_EQ(exchange(*port_, addressed_frame(0xAB, 0xFFFF, 0), kAck).result, 6);
    Bytes flash = sim_->flash();
    EXPECT_EQ(flash[0x1FFF], 0x00);
    EXPECT_TRUE(std::all_of(flash.begin() + 0x2000, flash.begin() + 0x2800,
                            [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(flash[0x2800], 0x00);
    EXPECT_EQ(flash[0xF7FF], 0x00);
    EXPECT_TRUE(std::all_of(flash.begin() + 0xF800, flash.end(), [](auto b) { return b == 0xFF; }));

    ASSERT_EQ(exchange(*port_, short_frame(0xA7), kAck).result, 6);
    flash = sim_->flash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(UartSimLine, RequestsItCannotServeGetNoReplyAndChangeNothing) {
    struct Case {
        const char* name;
        Bytes request;
        std::uint32_t flash_size;
    };
    const std::vector<Case> cases = {
        {"a read across the end", read_frame(0xFFFC, 8), 65536},
        {"a program past the end", program_frame(0x10000, Bytes(4, 0x00)), 65536},
        {"a page erase past the end", addressed_frame(0xAB, 0x10000, 0), 65536},
        {"a page erase above 32 KB on the 32 KB part", addressed_frame(0xAB, 0x8000, 0), 32768},
        {"an unknown command", short_frame(0xB0), 65536},
        {"a chip erase in an addressed frame", addressed_frame(0xA7, 0, 0), 65536},
        {"a program whose count disagrees with its data",
         addressed_frame(0xA8, 0, 8, Bytes(4, 0x00)), 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config;
        config.flash_size = c.flash_size;
        start(config);
        sim_->set_flash(0, Bytes(c.flash_size, 0x5A));
        port_->send(c.request);
        expect_info_reply_next();
        EXPECT_EQ(sim_->unserved_requests(), 1);
        EXPECT_EQ(sim_->commands().size(), 2u);
        EXPECT_EQ(sim_->bad_requests(), 0);
        EXPECT_EQ(sim_->flash(), Bytes(c.flash_size, 0x5A));
        TearDown();
    }
}

TEST_F(UartSimLine, AcknowledgesOutOfRangeRequestsWhenAskedWithoutTouchingTheFlash) {
    SimConfig config;
    config.flash_size = 32768;
    config.acknowledge_out_of_range = true;
    start(config);
    sim_->set_flash(0x7FF8, Bytes(8, 0x11));
    EXPECT_EQ(exchange(*port_, addressed_frame(0xAB, 0x8000, 0), kAck).result, 6);
    EXPECT_EQ(exchange(*port_, program_frame(0x8000, Bytes(4, 0x00)), kAck).result, 6);
    const Outcome o = exchange(*port_, read_frame(0x7FFC, 8), 14);
    ASSERT_EQ(o.result, 14);
    EXPECT_EQ(payload(o), (Bytes{0x11, 0x11, 0x11, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(sim_->unserved_requests(), 0);
    EXPECT_EQ(sim_->flash().size(), 32768u);
}

TEST_F(UartSimLine, ResynchronisesAfterGarbageAndCountsEachBadStretchOnce) {
    struct Case {
        const char* name;
        Bytes garbage;
        int bad;
    };
    const Bytes wrong_sum{0x0F, 0x01, 0x06, 0xAF, 0x00, 0xC6};
    const std::vector<Case> cases = {
        {"sync bytes", Bytes(5, 0x03), 1},
        {"a wrong checksum", wrong_sum, 1},
        {"two frames with wrong checksums", concat(wrong_sum, wrong_sum), 2},
        {"a length below 6", {0x0F, 0x01, 0x05, 0xAF, 0x00}, 1},
        {"a length above 141", {0x0F, 0x01, 0x8E, 0xAF, 0x00, 0x00}, 1},
        {"a doubled first header byte", {0x0F}, 1},
        {"a reply's header", {0x0F, 0x02, 0x06, 0xAF, 0x00, 0xC6}, 1},
    };
    // Content alone decides here: a frame time-out no stall of this machine
    // can reach between the two writes (the time-out itself is exact in
    // process, in_process_link_tests.cpp).
    SimConfig patient;
    patient.frame_timeout_us = 10'000'000;
    for (const bool together : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (together ? ", in one write" : ", written first"));
            start(patient);
            if (together) {
                port_->send(concat(c.garbage, short_frame(0xAF)));
            } else {
                port_->send(c.garbage);
                std::this_thread::sleep_for(2ms);
                port_->send(short_frame(0xAF));
            }
            const Bytes reply = port_->receive(kInfoReply, kArrives);
            ASSERT_EQ(reply.size(), kInfoReply);
            EXPECT_EQ(reply[2], 0xAF);
            EXPECT_EQ(sim_->bad_requests(), c.bad);
            EXPECT_EQ(sim_->commands().size(), 1u);
            TearDown();
        }
    }
}

TEST_F(UartSimLine, AssemblesRequestsThatArriveInPieces) {
    // The pieces are separate writes a few milliseconds apart; the frame
    // time-out is set where no stall of this machine can reach it.
    SimConfig patient;
    patient.frame_timeout_us = 10'000'000;
    start(patient);
    const Bytes data{1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes frame = program_frame(0x0400, data);
    port_->purge();
    for (const std::uint8_t b : frame) {
        port_->send(Bytes{b});
        std::this_thread::sleep_for(1ms);
    }
    const Bytes ack = port_->receive(kAck, kArrives);
    ASSERT_EQ(ack.size(), kAck);
    EXPECT_EQ(ack[2], 0xA8);

    const Bytes info = short_frame(0xAF);
    port_->send(Bytes(info.begin(), info.begin() + 1));
    std::this_thread::sleep_for(3ms);
    port_->send(Bytes(info.begin() + 1, info.begin() + 3));
    std::this_thread::sleep_for(3ms);
    port_->send(Bytes(info.begin() + 3, info.end()));
    EXPECT_EQ(port_->receive(kInfoReply, kArrives).size(), kInfoReply);

    const Bytes flash = sim_->flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x400, flash.begin() + 0x408), data);
    EXPECT_EQ(sim_->bad_requests(), 0);
}

TEST_F(UartSimLine, GivesUpAHeaderWhoseBytesStopComingAndServesTheNextRequest) {
    start();
    // Looks like the start of a 32-byte frame; the real request follows.
    // Two writes, usually two reads. However late the second comes, the
    // outcome is the same: the header's 32 bytes never come, so it is given
    // up at the time-out and the request found behind it.
    port_->send(Bytes{0x0F, 0x01, 0x20});
    std::this_thread::sleep_for(2ms);
    port_->send(short_frame(0xAF));
    const Bytes reply = port_->receive(kInfoReply, kArrives);
    ASSERT_EQ(reply.size(), kInfoReply);
    EXPECT_EQ(reply[2], 0xAF);
    EXPECT_EQ(sim_->bad_requests(), 1);
    EXPECT_EQ(sim_->commands().size(), 1u);
}

// One fault on the second of three get-info exchanges: the first and the third
// must be untouched, the second shows the fault as the programmer would see it.
TEST_F(UartSimLine, EachReplyFaultHitsOnlyTheRequestItNames) {
    struct Case {
        const char* name;
        FaultKind kind;
        int value;
        int result;         // what the programmer makes of the second reply
        std::size_t bytes;  // how many bytes of it arrive
        int min_pieces = 0;
        std::chrono::microseconds min_elapsed{0};
    };
    const std::vector<Case> cases = {
        {"split", FaultKind::SplitReply, 1, 38, 38, 2, 37 * kSplitGap},
        {"late", FaultKind::LateReply, 20000, 38, 38, 1, 20000us},
        {"noise before", FaultKind::NoiseBeforeReply, 3, -3, 38},
        {"noise after", FaultKind::NoiseAfterReply, 3, 38, 38},
        {"wrong header", FaultKind::WrongHeader, 0, -3, 38},
        {"wrong checksum", FaultKind::WrongChecksum, 0, -4, 38},
        {"short by one", FaultKind::ShortReply, 0, -1, 37},
        {"short by five", FaultKind::ShortReply, 5, -1, 33},
        {"no reply", FaultKind::NoReply, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config;
        config.faults = {Fault{c.kind, 0xAF, 2, c.value, 0}};
        start(config);
        ASSERT_EQ(exchange(*port_, short_frame(0xAF), kInfoReply).result, 38);
        const auto timeout = c.result == -1 ? kHostTimeout : kArrives;
        const Outcome o = exchange(*port_, short_frame(0xAF), kInfoReply, timeout);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.bytes.size(), c.bytes);
        EXPECT_GE(o.pieces, c.min_pieces);
        EXPECT_GE(o.elapsed, c.min_elapsed);
        ASSERT_EQ(exchange(*port_, short_frame(0xAF), kInfoReply).result, 38);
        EXPECT_EQ(sim_->commands().size(), 3u);
        TearDown();
    }
}

TEST_F(UartSimLine, NoiseSurroundsAnIntactReply) {
    SimConfig config;
    config.faults = {Fault{FaultKind::NoiseBeforeReply, 0xA7, 1, 3, 0},
                     Fault{FaultKind::NoiseAfterReply, 0xA9, 1, 4, 0}};
    start(config);

    port_->send(short_frame(0xA7));
    Bytes got = port_->receive(3 + kAck, kArrives);
    ASSERT_EQ(got.size(), 3 + kAck);
    EXPECT_NE(got[0], 0x0F);
    const Bytes reply(got.begin() + 3, got.end());
    EXPECT_EQ(reply[0], 0x0F);
    EXPECT_EQ(reply[1], 0x02);
    EXPECT_EQ(reply[5], sum8(reply, 5));

    const Outcome o = exchange(*port_, short_frame(0xA9), kAck);
    EXPECT_EQ(o.result, 6);
    EXPECT_EQ(port_->receive(4, kArrives).size(), 4u);
}

TEST_F(UartSimLine, WrongHeaderReplyCarriesAChecksumThatMatchesIt) {
    SimConfig config;
    config.faults = {Fault{FaultKind::WrongHeader, -1, 1, 0, 0}};
    start(config);
    const Outcome o = exchange(*port_, short_frame(0xAF), kInfoReply);
    ASSERT_EQ(o.bytes.size(), kInfoReply);
    EXPECT_EQ(o.bytes[0], 0x0F);
    EXPECT_EQ(o.bytes[1], 0x01);
    EXPECT_EQ(o.bytes[37], sum8(o.bytes, 37));
}

TEST_F(UartSimLine, CorruptReadBackInvertsOneByteOfTheReadCoveringIt) {
    SimConfig config;
    config.faults = {Fault{FaultKind::CorruptReadBack, 0xAA, 1, 0, 0x0105}};
    start(config);
    const Bytes data{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    sim_->set_flash(0x0100, data);
    sim_->set_flash(0x0200, data);

    // A read elsewhere is not a matching request and does not use up the fault.
    EXPECT_EQ(payload(exchange(*port_, read_frame(0x0200, 8), 14)), data);
    const Outcome bad = exchange(*port_, read_frame(0x0100, 8), 14);
    ASSERT_EQ(bad.result, 14);  // a well-formed reply: only the verify can tell
    Bytes expected = data;
    expected[5] = static_cast<std::uint8_t>(~data[5]);
    EXPECT_EQ(payload(bad), expected);
    EXPECT_EQ(payload(exchange(*port_, read_frame(0x0100, 8), 14)), data);
    const Bytes flash = sim_->flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x100, flash.begin() + 0x108), data);
}

TEST_F(UartSimLine, CommandFilterEveryOccurrenceAndReplacedFaults) {
    SimConfig config;
    config.faults = {Fault{FaultKind::NoReply, 0xAF, 0, 0, 0}};
    start(config);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(exchange(*port_, short_frame(0xAF), kInfoReply, kHostTimeout).result, -1);
    EXPECT_EQ(exchange(*port_, short_frame(0xA9), kAck).result, 6);

    sim_->set_faults({Fault{FaultKind::NoReply, -1, 2, 0, 0}});
    EXPECT_EQ(exchange(*port_, short_frame(0xAF), kInfoReply).result, 38);
    EXPECT_EQ(exchange(*port_, short_frame(0xA9), kAck, kHostTimeout).result, -1);
    EXPECT_EQ(exchange(*port_, short_frame(0xAF), kInfoReply).result, 38);
    // A swallowed request is recorded but not carried out.
    EXPECT_EQ(sim_->finish_count(), 1);
    EXPECT_EQ(sim_->commands().size(), 6u);
}

TEST_F(UartSimLine, NoReplyToAProgramLeavesTheFlashAlone) {
    SimConfig config;
    config.faults = {Fault{FaultKind::NoReply, 0xA8, 1, 0, 0}};
    start(config);
    EXPECT_EQ(exchange(*port_, program_frame(0, Bytes(4, 0x00)), kAck, kHostTimeout).result, -1);
    EXPECT_EQ(sim_->flash()[0], 0xFF);
}

TEST_F(UartSimLine, HangUpClosesTheLineForGoodInTheMiddleOfABurn) {
    SimConfig config;
    config.faults = {Fault{FaultKind::HangUp, 0xA8, 2, 0, 0}};
    start(config);
    ASSERT_EQ(exchange(*port_, program_frame(0x0000, Bytes(4, 0x00)), kAck).result, 6);
    port_->send(program_frame(0x0004, Bytes(4, 0x00)));

    pollfd p{port_->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(kArrives.count())), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    std::uint8_t b = 0;
    EXPECT_LE(::read(port_->fd(), &b, 1), 0);
    EXPECT_TRUE(sim_->wait_for_commands(2, kArrives));
    EXPECT_TRUE(sim_->hung_up());

    // The port is gone: it cannot be opened again, and the swallowed
    // request changed nothing.
    EXPECT_FALSE(Port(sim_->port_path()).is_open());
    const Bytes flash = sim_->flash();
    EXPECT_EQ(flash[3], 0x00);
    EXPECT_EQ(flash[4], 0xFF);
    sim_->stop();
}

TEST_F(UartSimLine, WireTimingHoldsEachReplyBackForItsTimeOnTheLine) {
    struct Case {
        const char* name;
        Bytes request;
        std::size_t reply_length;
    };
    const std::vector<Case> cases = {
        {"get info", short_frame(0xAF), 38},
        {"read 128", read_frame(0, 128), 134},
        {"program 32", program_frame(0, Bytes(32, 0xA5)), 6},
    };
    SimConfig config;
    config.wire_timing = true;
    config.turnaround_us = 1000;
    start(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = exchange(*port_, c.request, c.reply_length);
        ASSERT_EQ(o.result, static_cast<int>(c.reply_length));
        const auto bytes = static_cast<std::int64_t>(c.request.size() + c.reply_length);
        const std::chrono::nanoseconds least{bytes * 10 * 1'000'000'000 / 115200 + 1'000'000};
        EXPECT_GE(o.elapsed, least);
    }
}

TEST_F(UartSimLine, PortCanBeOpenedAndClosedAgainAndAgain) {
    start();
    port_.reset();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Port port(sim_->port_path());
        ASSERT_TRUE(port.is_open());
        ASSERT_EQ(ioctl(port.fd(), TIOCEXCL), 0);
        EXPECT_EQ(exchange(port, short_frame(0xAF), kInfoReply).result, 38);
        ioctl(port.fd(), TIOCNXCL);
    }
    EXPECT_TRUE(sim_->wait_for_commands(3, kArrives));
    EXPECT_FALSE(sim_->wait_for_commands(4, 10ms));
}

TEST(UartSimFaultText, ParsesEveryFieldAndDefaults) {
    struct Case {
        const char* text;
        FaultKind kind;
        int command;
        int occurrence;
        int value;
        std::uint32_t address;
    };
    const std::vector<Case> cases = {
        {"no-reply", FaultKind::NoReply, -1, 0, 0, 0},
        {"split:any:0:4", FaultKind::SplitReply, -1, 0, 4, 0},
        {"late:get-info:2:30000", FaultKind::LateReply, 0xAF, 2, 30000, 0},
        {"hang-up:A8:300", FaultKind::HangUp, 0xA8, 300, 0, 0},
        {"corrupt-read:read:1::2010", FaultKind::CorruptReadBack, 0xAA, 1, 0, 0x2010},
        {"corrupt-read:0xaa:::0xC004", FaultKind::CorruptReadBack, 0xAA, 0, 0, 0xC004},
        {"short:erase-page", FaultKind::ShortReply, 0xAB, 0, 0, 0},
        {"noise-before:erase-chip", FaultKind::NoiseBeforeReply, 0xA7, 0, 0, 0},
        {"noise-after:finish", FaultKind::NoiseAfterReply, 0xA9, 0, 0, 0},
        {"wrong-header:program", FaultKind::WrongHeader, 0xA8, 0, 0, 0},
        {"wrong-checksum", FaultKind::WrongChecksum, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto f = parse_fault(c.text, error);
        ASSERT_TRUE(f.has_value()) << error;
        EXPECT_EQ(f->kind, c.kind);
        EXPECT_EQ(f->command, c.command);
        EXPECT_EQ(f->occurrence, c.occurrence);
        EXPECT_EQ(f->value, c.value);
        EXPECT_EQ(f->address, c.address);
        EXPECT_EQ(std::string(c.text).rfind(fault_kind_name(f->kind), 0), 0u);
    }
}

TEST(UartSimFaultText, RejectsMalformedTextSayingWhy) {
    for (const char* text :
         {"", "bogus", "split:ZZ", "split:100", "split:any:-1", "late:any:1:x",
          "corrupt-read:read:1:0:1G", "corrupt-read:read:1:0:100000000", "split:any:0:0:0:0"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(parse_fault(text, error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

// The uartsim program, run as a process.
class UartSimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("uartsim_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(UartSimProgram, BadSwitchesExitWithTwoAndSayWhat) {
    const std::vector<std::vector<std::string>> cases = {
        {"--fault", "bogus"},
        {"--fault", "split:ZZ"},
        {"--part", "QUELLXYZ"},
        {"--flash-size", "0"},
        {"--turnaround", "soon"},
        {"--nonsense"},
        {"extra"},
        {"--info"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{UARTSIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(args[0]);
        const auto r = quell::testing::RunProcess(argv);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("uartsim: "), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    const auto help = quell::testing::RunProcess({UARTSIM_PATH, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--fault"), std::string::npos);
}

// A --load file is judged before a byte of it is read: what is no regular
// file, or is larger than the flash from its address, is refused at once
// with status 2 and nothing served. Each of these once aborted (a folder),
// hung for good deaf to SIGTERM (a FIFO), or read without end (/dev/zero, a
// sparse file of 10 GB), so the bound on the run is part of the check.
TEST_F(UartSimProgram, RefusesALoadThatIsNoRegularFileOrDoesNotFitBeforeReadingIt) {
    const auto sized = [&](const char* name, std::uintmax_t size) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary).close();
        std::filesystem::resize_file(path, size);  // sparse: nothing is written
        return path.string();
    };
    const std::string folder = (dir_ / "folder.bin").string();
    std::filesystem::create_directory(folder);
    const std::string fifo = (dir_ / "fifo.bin").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero_link = (dir_ / "zero.bin").string();
    std::filesystem::create_symlink("/dev/zero", zero_link);
    const std::string missing = (dir_ / "missing.bin").string();

    const auto not_regular = [](const std::string& f) {
        return "uartsim: cannot load " + f + ": not a regular file\n";
    };
    const auto no_fit = [](const std::string& f, const char* at) {
        return "uartsim: " + f + " does not fit in the flash at " + at + "\n";
    };
    const std::string huge = sized("huge.bin", std::uintmax_t{10} << 30);
    const std::string over_quelline = sized("32769.bin", 32769);
    const std::string page_and_one = sized("257.bin", 257);
    const std::string one = sized("one.bin", 1);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"a folder", {"--load", folder}, not_regular(folder)},
        {"a FIFO nobody writes", {"--load", fifo}, not_regular(fifo)},
        {"/dev/zero", {"--load", "/dev/zero"}, not_regular("/dev/zero")},
        {"a link to /dev/zero", {"--load", zero_link + "@100"}, not_regular(zero_link)},
        {"a sparse file of 10 GB", {"--load", huge}, no_fit(huge, "0x0")},
        {"one byte more than the QUELLINE's flash",
         {"--part", "QUELLINE", "--load", over_quelline},
         no_fit(over_quelline, "0x0")},
        {"one byte more than is left above its address",
         {"--part", "QUELLINE", "--load", page_and_one + "@7F00"},
         no_fit(page_and_one, "0x7F00")},
        {"an address at the end of a --flash-size",
         {"--flash-size", "4096", "--load", one + "@1000"},
         no_fit(one, "0x1000")},
        {"a missing file", {"--load", missing}, "uartsim: cannot read " + missing + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{UARTSIM_PATH, "--exit-on-eof"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        quell::testing::ProcessOptions options;
        options.timeout = 10s;
        const auto r = quell::testing::RunProcess(argv, options);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << "a port was served";
    }
}

// The room above the address is all there is, and all of it can be used.
TEST_F(UartSimProgram, LoadsAFileThatFillsTheFlashUpToItsEnd) {
    const auto image = dir_ / "page.bin";
    const auto dump = dir_ / "flash.dmp";
    const Bytes page(256, 0x5A);
    {
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(page.data()),
                  static_cast<std::streamsize>(page.size()));
    }
    quell::testing::ProcessOptions options;
    options.timeout = 20s;
    const auto r =
        quell::testing::RunProcess({UARTSIM_PATH, "-q", "--exit-on-eof", "--part", "QUELLINE",
                                    "--load", image.string() + "@7F00", "--dump", dump.string()},
                                   options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("/dev/pts/", 0), 0u) << r.out;
    std::ifstream f(dump, std::ios::binary);
    const Bytes flash{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_EQ(flash.size(), 32768u);
    EXPECT_EQ(Bytes(flash.begin() + 0x7F00, flash.end()), page);
    EXPECT_EQ(std::count(flash.begin(), flash.begin() + 0x7F00, 0xFF), 0x7F00);
}

TEST_F(UartSimProgram, ServesOnThePrintedPortUntilInputEndsThenDumpsTheFlash) {
    const auto image = dir_ / "image.bin";
    const auto dump = dir_ / "flash.dmp";
    { std::ofstream(image, std::ios::binary) << "ABCD"; }
    const std::vector<std::string> args{UARTSIM_PATH,
                                        "--part",
                                        "QUELLINE",
                                        "--info",
                                        "QUELLINE ISP-V1.0 2000",
                                        "--load",
                                        image.string() + "@100",
                                        "--dump",
                                        dump.string(),
                                        "--exit-on-eof",
                                        "--fault",
                                        "wrong-checksum:finish"};
    int in[2];
    int out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) {
        // posix_spawn takes char* for arguments it does not change.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);

    std::string line;
    char ch = 0;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    EXPECT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
    {
        Port port(line);
        ASSERT_TRUE(port.is_open());
        const Outcome info = exchange(port, short_frame(0xAF), kInfoReply);
        ASSERT_EQ(info.result, 38);
        EXPECT_EQ(std::string(info.bytes.begin() + 5, info.bytes.begin() + 27),
                  "QUELLINE ISP-V1.0 2000");
        EXPECT_EQ(exchange(port, program_frame(0x0200, Bytes{1, 2, 3, 4}), kAck).result, 6);
        EXPECT_EQ(exchange(port, short_frame(0xA9), kAck).result, -4);
        // Beyond its 32 KB the part answers as done and changes nothing: the
        // programmer page-erases up to 0x10000 on either part.
        EXPECT_EQ(exchange(port, addressed_frame(0xAB, 0x8000, 0), kAck).result, 6);
        EXPECT_EQ(exchange(port, program_frame(0x8000, Bytes{1, 2, 3, 4}), kAck).result, 6);
    }
    ::close(in[1]);  // end of input: the program stops
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream f(dump, std::ios::binary);
    const Bytes flash{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_EQ(flash.size(), 32768u);
    EXPECT_EQ(Bytes(flash.begin() + 0x100, flash.begin() + 0x104), (Bytes{'A', 'B', 'C', 'D'}));
    EXPECT_EQ(Bytes(flash.begin() + 0x200, flash.begin() + 0x204), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), 32768 - 8);
}

}  // namespace
