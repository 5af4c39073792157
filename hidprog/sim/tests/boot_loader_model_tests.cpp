#include "hidprog/sim/boot_loader_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hidprog/sim/tests/report_bytes.h"

namespace quell::hidsim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace reports;

bool send(BootLoaderModel& model, const Bytes& report) {
    return model.set_feature(report.data(), report.size());
}

// The answer to a read request at `address`, fetched as the host does.
Bytes answer_for(BootLoaderModel& model, std::uint32_t address) {
    EXPECT_TRUE(send(model, read_request(address)));
    Bytes answer(kReportLength, 0);
    answer[0] = 1;
    EXPECT_TRUE(model.get_feature(answer.data(), answer.size()));
    return answer;
}

bool all_erased(const Bytes& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0xFF; });
}

TEST(BootLoaderModel, StartsWithTheWholeFlashErasedInBothSizes) {
    for (const std::uint32_t size : {65536u, 32768u}) {
        const BootLoaderModel model(size);
        ASSERT_EQ(model.flash().size(), size);
        EXPECT_TRUE(all_erased(model.flash(), 0, size)) << size;
        EXPECT_FALSE(model.exited());
        EXPECT_FALSE(model.answer_address().has_value());
    }
}

TEST(BootLoaderModel, RefusesAFlashSizeThatIsNotWholeBlocks) {
    EXPECT_THROW(BootLoaderModel(0), std::invalid_argument);
    EXPECT_THROW(BootLoaderModel(65535), std::invalid_argument);
}

TEST(BootLoaderModel, BlockWriteAt0x7F00ProgramsThoseBytesAndNoOthers) {
    BootLoaderModel model(65536);
    const Bytes data = counting(256, 0x30);
    Bytes sent{0x01, 0xA8, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    sent.insert(sent.end(), data.begin(), data.end());
    ASSERT_EQ(sent.size(), kReportLength);

    ASSERT_TRUE(send(model, sent)) << model.last_refusal();

    EXPECT_EQ(Bytes(model.flash().begin() + 0x7F00, model.flash().begin() + 0x8000), data);
    EXPECT_TRUE(all_erased(model.flash(), 0, 0x7F00));
    EXPECT_TRUE(all_erased(model.flash(), 0x8000, 0x10000));
}

TEST(BootLoaderModel, LastBlockAt0xFF00FitsOnlyTheLargerFlash) {
    const Bytes last = block_write(0xFF00, counting(256));
    ASSERT_EQ(Bytes(last.begin() + 2, last.begin() + 6), (Bytes{0x00, 0x00, 0xFF, 0x00}));

    BootLoaderModel large(65536);
    ASSERT_TRUE(send(large, last)) << large.last_refusal();
    EXPECT_EQ(Bytes(large.flash().begin() + 0xFF00, large.flash().end()), counting(256));

    BootLoaderModel small(32768);
    EXPECT_FALSE(send(small, last));
    EXPECT_TRUE(all_erased(small.flash(), 0, 32768));
}

TEST(BootLoaderModel, ShortWriteProgramsTheFirst32BytesFromBytes12To43Only) {
    BootLoaderModel model(65536);
    // Bytes past 43 are not part of the short write; a device that took
    // them would change flash 32 onwards.
    const Bytes sent = with_data(report(2, 0xA8, 0, 32), counting(256, 0x40));
    ASSERT_EQ(Bytes(sent.begin() + 2, sent.begin() + 10),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20}));

    ASSERT_TRUE(send(model, sent)) << model.last_refusal();

    EXPECT_EQ(Bytes(model.flash().begin(), model.flash().begin() + 32), counting(32, 0x40));
    EXPECT_TRUE(all_erased(model.flash(), 32, 65536));
}

TEST(BootLoaderModel, ProgrammingOnlyClearsBitsUntilTheNextErase) {
    BootLoaderModel model(32768);
    ASSERT_TRUE(send(model, block_write(0x100, Bytes(256, 0x0F))));
    ASSERT_TRUE(send(model, block_write(0x100, Bytes(256, 0xF5))));
    EXPECT_EQ(model.flash()[0x100], 0x05);
    EXPECT_EQ(model.flash()[0x1FF], 0x05);

    ASSERT_TRUE(send(model, mass_erase()));
    ASSERT_TRUE(send(model, block_write(0x100, Bytes(256, 0xF5))));
    EXPECT_EQ(model.flash()[0x100], 0xF5);
}

// The update holds the first word back, writes everything else, then sends
// a short write whose bytes 4 to 31 are 0xFF: the flash must end up as the
// image, not with bytes 4 to 31 blanked.
TEST(BootLoaderModel, UpdateSequenceLeavesExactlyTheImage) {
    BootLoaderModel model(32768);
    const Bytes image = counting(32768, 7);
    ASSERT_TRUE(send(model, mass_erase()));
    for (std::uint32_t a = 0; a < 32768; a += 256) {
        Bytes block(image.begin() + a, image.begin() + a + 256);
        if (a == 0) std::fill(block.begin(), block.begin() + 4, std::uint8_t{0xFF});
        ASSERT_TRUE(send(model, block_write(a, block))) << a;
    }
    Bytes first_word(32, 0xFF);
    std::copy(image.begin(), image.begin() + 4, first_word.begin());
    ASSERT_TRUE(send(model, short_write(first_word)));

    EXPECT_EQ(model.flash(), image);
}

TEST(BootLoaderModel, MassEraseBlanksEverythingWhateverItsOtherBytesSay) {
    BootLoaderModel model(65536);
    ASSERT_TRUE(send(model, block_write(0, Bytes(256, 0))));
    ASSERT_TRUE(send(model, block_write(0xFF00, Bytes(256, 0))));
    // Left-overs of the previous command, as the host's buffer keeps them.
    Bytes erase = block_write(0xFF00, Bytes(256, 0));
    erase[0] = 2;
    erase[1] = 0xA7;

    ASSERT_TRUE(send(model, erase)) << model.last_refusal();

    EXPECT_TRUE(all_erased(model.flash(), 0, 65536));
}

TEST(BootLoaderModel, ReadAnswerCarriesTheFlashAfterBytesThatAreNoEcho) {
    BootLoaderModel model(65536);
    ASSERT_TRUE(send(model, block_write(0x1200, counting(256, 0x80))));

    const Bytes answer = answer_for(model, 0x1200);

    ASSERT_EQ(answer.size(), kReportLength);
    EXPECT_EQ(answer[0], 1);
    // Neither the command, the address nor the length comes back.
    EXPECT_EQ(Bytes(answer.begin() + 1, answer.begin() + 12), Bytes(11, 0x5A));
    EXPECT_EQ(Bytes(answer.begin() + 12, answer.end()), counting(256, 0x80));
    EXPECT_EQ(model.answer_address(), 0x1200u);
}

TEST(BootLoaderModel, ReadAnswerIsTheFlashWhenTheRequestCameAndCanBeFetchedAgain) {
    BootLoaderModel model(65536);
    ASSERT_TRUE(send(model, block_write(0, Bytes(256, 0x11))));
    ASSERT_TRUE(send(model, read_request(0)));
    ASSERT_TRUE(send(model, mass_erase()));

    for (int fetch = 0; fetch < 2; ++fetch) {
        Bytes answer(kReportLength, 0);
        answer[0] = 1;
        ASSERT_TRUE(model.get_feature(answer.data(), answer.size())) << fetch;
        EXPECT_EQ(Bytes(answer.begin() + 12, answer.end()), Bytes(256, 0x11)) << fetch;
    }
}

TEST(BootLoaderModel, RefusedFetchesLeaveTheBufferUntouched) {
    struct Case {
        const char* name;
        bool read_first;
        std::uint8_t report_id;
        std::size_t length;
    };
    const Case cases[] = {
        {"before any read request", false, 1, kReportLength},
        {"with the command report's ID", true, 2, kReportLength},
        {"into a buffer one byte short", true, 1, kReportLength - 1},
        {"into a buffer one byte long", true, 1, kReportLength + 1},
        {"into a buffer of one byte", true, 1, 1},
    };
    for (const Case& c : cases) {
        BootLoaderModel model(65536);
        if (c.read_first) {
            ASSERT_TRUE(send(model, read_request(0)));
        }
        // Exactly the given size, so a write past it shows under the sanitizer.
        Bytes buffer(c.length, 0xC3);
        buffer[0] = c.report_id;
        const Bytes before = buffer;

        EXPECT_FALSE(model.get_feature(buffer.data(), buffer.size())) << c.name;
        EXPECT_EQ(buffer, before) << c.name;
        EXPECT_FALSE(model.last_refusal().empty()) << c.name;
    }
}

TEST(BootLoaderModel, ExitAfterAReadRequestIsTakenWithTheRequestsLeftovers) {
    BootLoaderModel model(65536);
    Bytes exit = read_request(0x4500);
    exit[1] = 0xA9;

    ASSERT_TRUE(send(model, exit)) << model.last_refusal();

    EXPECT_TRUE(model.exited());
}

TEST(BootLoaderModel, RefusesEverythingOnceItHasBeenLeft) {
    BootLoaderModel model(65536);
    ASSERT_TRUE(send(model, read_request(0)));
    ASSERT_TRUE(send(model, exit_report()));

    EXPECT_FALSE(send(model, block_write(0, Bytes(256, 0))));
    EXPECT_FALSE(send(model, mass_erase()));
    Bytes answer(kReportLength, 0);
    answer[0] = 1;
    EXPECT_FALSE(model.get_feature(answer.data(), answer.size()));
    EXPECT_TRUE(all_erased(model.flash(), 0, 65536));
}

TEST(BootLoaderModel, RefusesMalformedReportsAndChangesNothing) {
    struct Case {
        const char* name;
        Bytes report;
    };
    const auto resized = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const Case cases[] = {
        {"empty report", {}},
        {"one byte", {2}},
        {"report ID and command only", {2, 0xA7}},
        {"erase one byte short", resized(mass_erase(), kReportLength - 1)},
        {"block write one byte long", resized(block_write(0, Bytes(256, 0)), kReportLength + 1)},
        {"unknown command", report(2, 0xAB, 0, 256)},
        {"unknown report ID", report(3, 0xA7)},
        {"erase under the data report's ID", report(1, 0xA7)},
        {"read under the data report's ID", report(1, 0xAA, 0, 256)},
        {"block write of 32 bytes", with_data(report(1, 0xA8, 0, 32), Bytes(256, 0))},
        {"short write of 256 bytes", with_data(report(2, 0xA8, 0, 256), Bytes(256, 0))},
        {"read of 128 bytes", report(2, 0xAA, 0, 128)},
        {"block write off a block boundary", block_write(0x80, Bytes(256, 0))},
        {"short write off a block boundary", with_data(report(2, 0xA8, 0x20, 32), Bytes(32, 0))},
        {"block write just past the flash", block_write(0x10000, Bytes(256, 0))},
        {"block write that wraps round 4 GB", block_write(0xFFFFFF00, Bytes(256, 0))},
        {"read past the flash", read_request(0x10000)},
    };
    for (const Case& c : cases) {
        BootLoaderModel model(65536);

        EXPECT_FALSE(send(model, c.report)) << c.name;

        EXPECT_FALSE(model.last_refusal().empty()) << c.name;
        EXPECT_TRUE(all_erased(model.flash(), 0, 65536)) << c.name;
        EXPECT_FALSE(model.answer_address().has_value()) << c.name;
        EXPECT_FALSE(model.exited()) << c.name;
        ASSERT_EQ(model.received().size(), 1u) << c.name;
        EXPECT_EQ(model.received()[0], c.report) << c.name;
    }
}

TEST(BootLoaderModel, RecordsEveryReportInOrderAcceptedOrNot) {
    BootLoaderModel model(65536);
    const Bytes sent[] = {mass_erase(), report(2, 0xAB), block_write(0x100, counting(256)),
                          read_request(0x100), exit_report()};
    for (const Bytes& bytes : sent) send(model, bytes);

    ASSERT_EQ(model.received().size(), std::size(sent));
    for (std::size_t i = 0; i < std::size(sent); ++i) EXPECT_EQ(model.received()[i], sent[i]) << i;
}

TEST(BootLoaderModel, PresetFlashStopsAtItsEnd) {
    BootLoaderModel model(32768);
    model.set_flash(32766, {1, 2, 3, 4});
    EXPECT_EQ(model.flash().size(), 32768u);
    EXPECT_EQ(model.flash()[32766], 1);
    EXPECT_EQ(model.flash()[32767], 2);
}

}  // namespace
}  // namespace quell::hidsim
