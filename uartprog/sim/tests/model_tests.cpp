// The device model alone: bytes in, requests and replies out, no line and
// no clock, so the cases that need a frame time-out on the pseudo-terminal
// are plain calls here.
#include "uartprog/sim/boot_loader_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quell::uartsim {
namespace {

Bytes with_sum(Bytes frame) {
    frame.push_back(sum8(frame.data(), frame.size()));
    return frame;
}

Bytes short_frame(std::uint8_t code) { return with_sum({0x0F, 0x01, 0x06, code, 0x00}); }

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
    return with_sum(f);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

void feed(BootLoaderModel& model, const Bytes& bytes) { model.receive(bytes.data(), bytes.size()); }

// The codes of every request the input yields, without giving any up.
std::vector<int> drain(BootLoaderModel& model) {
    std::vector<int> codes;
    while (const auto r = model.next_request(false)) codes.push_back(r->command.code);
    return codes;
}

TEST(BootLoaderModel, YieldsRequestsOneAtATimeAndWaitsForTheRestOfAnIncompleteOne) {
    BootLoaderModel model{SimConfig{}};
    const Bytes read = addressed_frame(0xAA, 0x2008, 8);
    feed(model, concat({short_frame(0xAF), addressed_frame(0xA8, 0x100, 4, {1, 2, 3, 4}),
                        Bytes(read.begin(), read.begin() + 5)}));
    EXPECT_EQ(drain(model), (std::vector<int>{0xAF, 0xA8}));
    EXPECT_TRUE(model.incomplete());
    EXPECT_EQ(model.pending(), 5u);

    feed(model, Bytes(read.begin() + 5, read.end()));
    const auto r = model.next_request(false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->command.code, 0xAA);
    EXPECT_EQ(r->command.address, 0x2008u);
    EXPECT_EQ(r->command.count, 8);
    EXPECT_EQ(r->length, 13u);
    EXPECT_FALSE(model.incomplete());
    EXPECT_EQ(model.pending(), 0u);
    EXPECT_EQ(model.commands().size(), 3u);
    EXPECT_EQ(model.bad_requests(), 0);
}

TEST(BootLoaderModel, GivesUpAnIncompleteRequestOnlyWhenToldAndGoesOnFromItsSecondByte) {
    // Looks like the start of a 32-byte frame, and holds a real one after
    // its header: given up, the hunt finds the real one.
    const Bytes input = concat({{0x0F, 0x01, 0x20}, short_frame(0xAF)});
    BootLoaderModel model{SimConfig{}};
    feed(model, input);
    EXPECT_FALSE(model.next_request(false).has_value());
    EXPECT_TRUE(model.incomplete());
    EXPECT_EQ(model.bad_requests(), 0);

    const auto r = model.next_request(true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->command.code, 0xAF);
    EXPECT_EQ(model.bad_requests(), 1);
    EXPECT_EQ(model.pending(), 0u);
}

TEST(BootLoaderModel, CountsEachStretchOfUnusableInputOnce) {
    const Bytes wrong_sum{0x0F, 0x01, 0x06, 0xAF, 0x00, 0xC6};
    struct Case {
        const char* name;
        std::vector<Bytes> writes;  // fed one after the other, then a get-info
        int bad;
    };
    const std::vector<Case> cases = {
        {"sync bytes in three writes", {{0x03, 0x03}, {0x03}, {0x03, 0x03}}, 1},
        {"a wrong checksum and the junk after it", {wrong_sum, {0x55, 0x55}}, 1},
        {"two stretches with a good request between them", {{0x03}, short_frame(0xA9), {0x03}}, 2},
        {"a length below 6, known before the frame is in", {{0x0F, 0x01, 0x05}}, 1},
        {"a reply's header", {{0x0F, 0x02, 0x06, 0xAF, 0x00, 0xC6}}, 1},
        {"a header byte written alone, then a whole request", {{0x0F}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootLoaderModel model{SimConfig{}};
        std::vector<int> codes;
        for (const Bytes& w : c.writes) {
            feed(model, w);
            const std::vector<int> more = drain(model);
            codes.insert(codes.end(), more.begin(), more.end());
        }
        feed(model, short_frame(0xAF));
        const std::vector<int> last = drain(model);
        codes.insert(codes.end(), last.begin(), last.end());
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), 0xAF);
        EXPECT_EQ(model.bad_requests(), c.bad);
    }
}

TEST(BootLoaderModel, RepliesCarryTheCommandStatusLengthPayloadAndSum) {
    BootLoaderModel model{SimConfig{}};
    model.set_flash(0x2008, {1, 2, 3, 4, 5, 6, 7, 8});
    model.set_info_text("QUELLARD ISP 2000");
    struct Case {
        Bytes request;
        Bytes head;  // the reply's first five bytes
        Bytes payload;
    };
    Bytes info(32, 0x00);
    const std::string text = "QUELLARD ISP 2000";
    std::copy(text.begin(), text.end(), info.begin());
    const std::vector<Case> cases = {
        {addressed_frame(0xAA, 0x2008, 8), {0x0F, 0x02, 0xAA, 0x00, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {short_frame(0xAF), {0x0F, 0x02, 0xAF, 0x00, 32}, info},
        {short_frame(0xA7), {0x0F, 0x02, 0xA7, 0x00, 0x00}, {}},
        {addressed_frame(0xAA, 0x2008, 8), {0x0F, 0x02, 0xAA, 0x00, 8}, Bytes(8, 0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.request[3]});
        feed(model, c.request);
        const auto r = model.next_request(false);
        ASSERT_TRUE(r.has_value());
        const auto reply = model.execute(*r);
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->size(), 6 + c.payload.size());
        EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 5), c.head);
        EXPECT_EQ(Bytes(reply->begin() + 5, reply->end() - 1), c.payload);
        EXPECT_EQ(reply->back(), sum8(reply->data(), reply->size() - 1));
    }
}

TEST(BootLoaderModel, ServesRequestsBeyondTheFlashOnlyWhenToldAndNeverTouchesItThere) {
    struct Case {
        const char* name;
        Bytes request;
        bool acknowledge;
        bool served;
    };
    const std::vector<Case> cases = {
        {"page erase past the end", addressed_frame(0xAB, 0x8000, 0), false, false},
        {"page erase past the end, acknowledged", addressed_frame(0xAB, 0x8000, 0), true, true},
        {"program past the end", addressed_frame(0xA8, 0x7FFC, 8, Bytes(8, 0)), false, false},
        {"program past the end, acknowledged", addressed_frame(0xA8, 0x7FFC, 8, Bytes(8, 0)), true,
         true},
        {"read across the end, acknowledged", addressed_frame(0xAA, 0x7FFC, 8), true, true},
        {"unknown command, acknowledged or not", short_frame(0xB0), true, false},
        {"chip erase in an addressed frame", addressed_frame(0xA7, 0, 0), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config;
        config.flash_size = 32768;
        config.acknowledge_out_of_range = c.acknowledge;
        BootLoaderModel model(config);
        model.set_flash(0, Bytes(32768, 0x5A));
        feed(model, c.request);
        const auto r = model.next_request(false);
        ASSERT_TRUE(r.has_value());
        const auto reply = model.execute(*r);
        EXPECT_EQ(reply.has_value(), c.served);
        EXPECT_EQ(model.unserved_requests(), c.served ? 0 : 1);
        EXPECT_EQ(model.flash(), Bytes(32768, 0x5A));
        if (reply && r->command.code == 0xAA) {
            // The bytes inside the flash, then erased bytes beyond it.
            EXPECT_EQ(Bytes(reply->begin() + 5, reply->end() - 1),
                      (Bytes{0x5A, 0x5A, 0x5A, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF}));
        }
    }
}

}  // namespace
}  // namespace quell::uartsim
