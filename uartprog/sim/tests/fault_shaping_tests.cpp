// What each fault does to a reply and to its timing, as tables: no line,
// no clock.
#include "uartprog/sim/fault_shaping.h"

#include <gtest/gtest.h>

#include <vector>

namespace quell::uartsim {
namespace {

// The erase-chip reply and a read reply of four bytes at 0x100.
const Bytes kAck{0x0F, 0x02, 0xA7, 0x00, 0x00, 0xB8};
const Bytes kRead{0x0F, 0x02, 0xAA, 0x00, 0x04, 0x10, 0x11, 0x12, 0x13, 0x05};

Request read_request(std::uint32_t address, int count) {
    Request r;
    r.command.code = 0xAA;
    r.command.address = address;
    r.command.count = count;
    r.length = 13;
    return r;
}

Request short_request(std::uint8_t code) {
    Request r;
    r.command.code = code;
    r.length = 6;
    return r;
}

Bytes with_sum(Bytes b) {
    b.back() = sum8(b.data(), b.size() - 1);
    return b;
}

TEST(FaultShaping, EachKindShapesTheBytesOnTheLine) {
    Bytes wrong_header = kAck;
    wrong_header[1] = 0x01;
    Bytes wrong_sum = kAck;
    wrong_sum.back() = 0xB9;
    Bytes corrupt = kRead;
    corrupt[7] = static_cast<std::uint8_t>(~0x12);
    struct Case {
        const char* name;
        Bytes reply;
        Shaping shape;
        Bytes line;
    };
    const std::vector<Case> cases = {
        {"untouched", kAck, {}, kAck},
        {"wrong header, with a sum that matches it",
         kAck,
         {.wrong_header = true},
         with_sum(wrong_header)},
        {"wrong checksum", kAck, {.wrong_checksum = true}, wrong_sum},
        {"one byte short", kAck, {.short_by = 1}, Bytes(kAck.begin(), kAck.end() - 1)},
        {"shorter than the reply", kAck, {.short_by = 50}, {}},
        {"noise before",
         kAck,
         {.noise_before = 2},
         {0x55, 0xAA, 0x0F, 0x02, 0xA7, 0x00, 0x00, 0xB8}},
        {"noise after",
         kAck,
         {.noise_after = 3},
         {0x0F, 0x02, 0xA7, 0x00, 0x00, 0xB8, 0x55, 0xAA, 0x00}},
        {"read-back byte inverted, sum still right",
         kRead,
         {.corrupt = {0x102}},
         with_sum(corrupt)},
        {"an address the payload does not hold changes nothing",
         kRead,
         {.corrupt = {0x104}},
         kRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape_reply(c.reply, c.shape, read_request(0x100, 4).command), c.line);
    }
}

TEST(FaultShaping, NoiseNeverStartsAHeader) {
    const Bytes junk = noise(64);
    ASSERT_EQ(junk.size(), 64u);
    for (std::size_t i = 0; i + 1 < junk.size(); ++i) {
        EXPECT_FALSE(junk[i] == 0x0F && junk[i + 1] == 0x01) << "at " << i;
    }
}

struct Due {
    std::size_t bytes;
    std::int64_t due_ns;
    bool operator==(const Due&) const = default;
};

void PrintTo(const Due& d, std::ostream* os) { *os << d.bytes << " bytes at " << d.due_ns; }

std::vector<Due> plan(std::size_t length, const Shaping& shape, bool wire) {
    std::vector<Due> out;
    for (const Piece& p : plan_pieces(Bytes(length, 0x11), shape, wire, 1'000'000)) {
        out.push_back({p.bytes.size(), p.due_ns});
    }
    return out;
}

TEST(FaultShaping, PiecesAreDueAsTheWireAndTheFaultsSay) {
    const std::int64_t t0 = 1'000'000;
    const std::int64_t gap = 200'000;
    struct Case {
        const char* name;
        std::size_t length;
        Shaping shape;
        bool wire;
        std::vector<Due> pieces;
    };
    const std::vector<Case> cases = {
        {"at once", 6, {}, false, {{6, t0}}},
        {"late", 6, {.late_ns = 5'000'000}, false, {{6, t0 + 5'000'000}}},
        {"split into twos, a gap apart",
         6,
         {.split_piece = 2},
         false,
         {{2, t0}, {2, t0 + gap}, {2, t0 + 2 * gap}}},
        // 10 bits a byte at 115200 baud, rounded up to whole nanoseconds.
        {"wire: each piece when its last byte is over",
         38,
         {},
         true,
         {{16, t0 + 1'388'889}, {16, t0 + 2'777'778}, {6, t0 + 3'298'612}}},
        {"wire and split: the wire's time or the gap, whichever is later",
         3,
         {.split_piece = 1},
         true,
         {{1, t0 + 86'806}, {1, t0 + 286'806}, {1, t0 + 486'806}}},
        {"nothing to send", 0, {.late_ns = 9}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan(c.length, c.shape, c.wire), c.pieces);
    }
}

TEST(FaultShaping, AFaultCountsOnlyTheRequestsItMatches) {
    struct Case {
        const char* name;
        Fault fault;
        std::vector<Request> requests;
        std::vector<bool> fired;  // per request
    };
    const std::vector<Case> cases = {
        {"every matching request",
         {FaultKind::NoReply, 0xAF, 0},
         {short_request(0xAF), short_request(0xA9), short_request(0xAF)},
         {true, false, true}},
        {"only the second matching one",
         {FaultKind::NoReply, 0xAF, 2},
         {short_request(0xAF), short_request(0xA9), short_request(0xAF), short_request(0xAF)},
         {false, false, true, false}},
        {"any command, the third request",
         {FaultKind::NoReply, -1, 3},
         {short_request(0xAF), short_request(0xA9), short_request(0xA7)},
         {false, false, true}},
        {"a read-back fault counts only the reads that cover its address",
         {FaultKind::CorruptReadBack, -1, 1, 0, 0x105},
         {read_request(0x200, 8), read_request(0x100, 8), read_request(0x100, 8)},
         {false, true, false}},
        {"the last byte a read covers, and one past it",
         {FaultKind::CorruptReadBack, 0xAA, 0, 0, 0x107},
         {read_request(0x100, 8), read_request(0x108, 8)},
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultShaper shaper({c.fault});
        std::vector<bool> fired;
        for (const Request& r : c.requests) {
            const Shaping s = shaper.match(r);
            fired.push_back(s.no_reply || !s.corrupt.empty());
        }
        EXPECT_EQ(fired, c.fired);
    }
}

TEST(FaultShaping, ReplacedFaultsCountAgainAndFaultsThatFireTogetherAddUp) {
    FaultShaper shaper({{FaultKind::NoReply, -1, 1}});
    EXPECT_TRUE(shaper.match(short_request(0xAF)).no_reply);
    EXPECT_FALSE(shaper.match(short_request(0xAF)).no_reply);
    shaper.set_faults({{FaultKind::NoReply, -1, 1}});
    EXPECT_TRUE(shaper.match(short_request(0xAF)).no_reply);

    shaper.set_faults({{FaultKind::LateReply, -1, 0, 1000},
                       {FaultKind::LateReply, -1, 0, 2000},
                       {FaultKind::ShortReply, -1, 0, 0},
                       {FaultKind::NoiseAfterReply, -1, 0, 4}});
    const Shaping s = shaper.match(short_request(0xAF));
    EXPECT_EQ(s.late_ns, 3'000'000);
    EXPECT_EQ(s.short_by, 1u);  // a value of 0 still takes one byte
    EXPECT_EQ(s.noise_after, 4u);
    EXPECT_FALSE(s.swallows());
}

}  // namespace
}  // namespace quell::uartsim
