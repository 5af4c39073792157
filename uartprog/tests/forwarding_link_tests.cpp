// A wrapper made on ForwardingLink passes every call it does not change on to
// the link inside, with its arguments, and hands back what that link says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uartprog/core/forwarding_link.h"

namespace quell::uart {
namespace {

// Writes down each call; every answer is one no other link would give.
class CallLog final : public ComLink {
public:
    bool com_open(const std::string& name) override {
        calls.push_back("open " + name);
        // Just this one name opens, so a test can see both a true and a false come back through a
        // wrapper.
        return name == "/dev/ttyUSB3";
    }
    void com_close() override { calls.emplace_back("close"); }
    void com_write(const std::uint8_t* bytes, std::size_t count) override {
        // Reads bytes[0], so count must be at least 1. The first byte shows that the caller's data
        // arrived: {7, 8, 9} logs "write 3 from 7".
        calls.push_back("write " + std::to_string(count) + " from " + std::to_string(bytes[0]));
    }
    int com_read(std::uint8_t* buffer, std::size_t count) override {
        calls.push_back("read " + std::to_string(count));
        // Needs room for one byte, and one is all it fills: a request for 16 still returns 1.
        buffer[0] = 0x5A;
        return 1;
    }
    void com_purge_rx() override { calls.emplace_back("purge"); }
    void com_wait_rx(std::int32_t timeout_us) override {
        calls.push_back("wait " + std::to_string(timeout_us));
    }
    // The const queries cannot append to calls, so a test has to compare their answers instead.
    LinkFailure last_failure() const override { return {"tcsetattr", 22}; }
    PortLatency port_latency() const override {
        PortLatency latency;
        latency.serial = PortLatency::Serial::Lowered;
        latency.timer_path = "/sys/bus/usb-serial/devices/ttyUSB3/latency_timer";
        latency.timer_ms = 16;
        return latency;
    }
    Clock& clock() const override { return clock_; }

    std::vector<std::string> calls;

private:
    // Mutable because clock() is const yet hands out a non-const reference.
    mutable VirtualClock clock_;
};

// Changes the one thing it is about.
class CountingOpens final : public ForwardingLink {
public:
    using ForwardingLink::ForwardingLink;
    bool com_open(const std::string& name) override {
        ++opens;
        // Goes through inner(), since a plain com_open here would call itself without end.
        return inner().com_open(name);
    }
    int opens = 0;
};

TEST(ForwardingLink, PassesOnEveryCallItDoesNotChange) {
    CallLog inner;
    // Declared after inner, so it is destroyed before the link it forwards to.
    CountingOpens link(inner);
    EXPECT_TRUE(link.com_open("/dev/ttyUSB3"));
    EXPECT_FALSE(link.com_open("/dev/ttyUSB4"));
    EXPECT_EQ(link.opens, 2);
    const std::uint8_t request[3] = {7, 8, 9};
    link.com_write(request, sizeof request);
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(link.com_read(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 0x5A);
    link.com_purge_rx();
    link.com_wait_rx(1234);
    link.com_close();
    // Comparing the whole list also catches a call that is dropped, doubled or out of order.
    EXPECT_EQ(inner.calls,
              (std::vector<std::string>{"open /dev/ttyUSB3", "open /dev/ttyUSB4", "write 3 from 7",
                                        "read 16", "purge", "wait 1234", "close"}));
    EXPECT_EQ(link.last_failure(), inner.last_failure());
    EXPECT_EQ(link.port_latency(), inner.port_latency());
    // Compares addresses: a wrapper with a clock of its own would fail here.
    EXPECT_EQ(&link.clock(), &inner.clock());
}

}  // namespace
}  // namespace quell::uart
