// Intel HEX, S-record and ELF images (made by the GNU tools from fw.bin,
// common/tests/data/images) burned into the simulated chip: the chip ends up
// exactly as with the raw binary made for the boot loader's start address,
// through the same commands; data below the start address is refused before
// anything is erased; a file that does not decode leaves the image in force.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/testing/temp_dir.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/flash_commands.h"
#include "uartprog/core/isp.h"
#include "uartprog/sim/in_process_link.h"
#include "uartprog/tests/log_text.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;
using uartsim::InProcessLink;

// The simulated chip in process, on a virtual clock: a burn's time-outs
// take no time, on every platform.
struct Chip {
    explicit Chip(uartsim::SimConfig config = {}) : link(std::move(config), clock) {}
    VirtualClock clock;
    InProcessLink link;
};

std::string fixture(const std::string& name) {
    return std::string(QUELL_IMAGE_FIXTURES) + "/" + name;
}

struct Burned {
    bool loaded = false;
    ActionResult result{};
    std::string load_log;
    std::string log;
    std::vector<uartsim::ReceivedCommand> commands;
    std::vector<std::uint8_t> flash;
};

// The file loaded and burned into a fresh chip of the part answering `info`,
// its flash first all 0x00, so that an erase shows.
Burned burn_file(const std::string& path, const std::string& info, const Part& part) {
    uartsim::SimConfig config = uartsim::sim_config_for(part);
    config.info_text = info;
    Chip chip(config);
    chip.link.model().set_flash(
        0, std::vector<std::uint8_t>(static_cast<std::size_t>(part.flash_size), 0x00));
    test::RecordingSink sink;
    UartProgrammer programmer(part, chip.link, sink.sinks());
    Burned b;
    b.loaded = programmer.load_image(path.c_str());
    b.load_log = sink.log;
    sink.log.clear();
    if (!b.loaded) return b;
    b.result = programmer.bt_uart_burnClick(InProcessLink::kPortName);
    b.log = test::without_times(sink.log);
    b.commands = chip.link.model().commands();
    b.flash = chip.link.model().flash();
    return b;
}

bool same_commands(const std::vector<uartsim::ReceivedCommand>& a,
                   const std::vector<uartsim::ReceivedCommand>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.code == y.code && x.address == y.address && x.count == y.count && x.data == y.data;
    });
}

struct Case {
    const char* file;
    const char* info;  // the boot loader's start address
    const Part* part;
};

// fw.bin is 4999 bytes: the raw binary for each case is fw.bin itself, since
// each file places it at the start address its boot loader gives.
class DecodedBurn : public ::testing::TestWithParam<Case> {};

TEST_P(DecodedBurn, LeavesTheChipAsItsRawBinaryDoes) {
    const Case& c = GetParam();
    const Burned raw = burn_file(fixture("fw.bin"), c.info, *c.part);
    const Burned decoded = burn_file(fixture(c.file), c.info, *c.part);
    ASSERT_TRUE(raw.loaded);
    ASSERT_TRUE(decoded.loaded) << decoded.load_log;
    EXPECT_EQ(raw.result, ActionResult::Completed);
    EXPECT_EQ(decoded.result, ActionResult::Completed) << decoded.log;
    EXPECT_EQ(decoded.flash, raw.flash);
    EXPECT_TRUE(same_commands(decoded.commands, raw.commands));
    // The burn's log is the raw binary's but for the size, which is the
    // image's extent in the flash.
    const std::string raw_rest = raw.log.substr(raw.log.find("get_info"));
    EXPECT_EQ(decoded.log.substr(decoded.log.find("get_info")), raw_rest);
}

// verify compares a decoded image at its own flash addresses: the chip
// that took the raw binary for the start address passes, and a byte
// changed inside the image is named by its flash address.
TEST_P(DecodedBurn, VerifiesAgainstTheChipItsRawBinaryWentInto) {
    const Case& c = GetParam();
    uartsim::SimConfig config = uartsim::sim_config_for(*c.part);
    config.info_text = c.info;
    Chip chip(config);
    test::RecordingSink sink;
    UartProgrammer programmer(*c.part, chip.link, sink.sinks());
    ASSERT_TRUE(programmer.load_image(fixture("fw.bin").c_str()));
    ASSERT_EQ(programmer.bt_uart_burnClick(InProcessLink::kPortName), ActionResult::Completed);
    ASSERT_TRUE(programmer.load_image(fixture(c.file).c_str()));
    const CommandOutcome same = programmer.verify_flash(InProcessLink::kPortName);
    EXPECT_EQ(same.result, ActionResult::Completed) << sink.log;
    EXPECT_EQ(same.bytes_done, 4999u);

    const auto changed = static_cast<std::uint32_t>(programmer.image().lowest + 1234);
    const std::uint8_t was = chip.link.model().flash()[changed];
    chip.link.model().set_flash(changed, {static_cast<std::uint8_t>(was ^ 0x5A)});
    const CommandOutcome differs = programmer.verify_flash(InProcessLink::kPortName);
    EXPECT_EQ(differs.result, ActionResult::VerifyMismatch);
    ASSERT_TRUE(differs.difference.has_value());
    EXPECT_EQ(differs.difference->address, changed);
    EXPECT_EQ(differs.difference->expected, was);
}

const Part* const kArd = &QUELLARD;
const Part* const kLine = &QUELLINE;

INSTANTIATE_TEST_SUITE_P(EachFormatAndPlace, DecodedBurn,
                         ::testing::Values(Case{"fw.hex", "QUELLARD ISP-V1.0 0000", kArd},
                                           Case{"fw.srec", "QUELLARD ISP-V1.0 0000", kArd},
                                           Case{"fw.elf", "QUELLARD ISP-V1.0 0000", kArd},
                                           Case{"fw-mapped.hex", "QUELLARD ISP-V1.0 0000", kArd},
                                           Case{"fw-mapped.srec", "QUELLARD ISP-V1.0 0000", kArd},
                                           Case{"fw-mapped.elf", "QUELLARD ISP-V1.0 0000", kArd},
                                           Case{"fw-2000.hex", "QUELLARD ISP-V1.0 2000", kArd},
                                           Case{"fw-2000.srec", "QUELLARD ISP-V1.0 2000", kArd},
                                           Case{"fw-2000.elf", "QUELLARD ISP-V1.0 2000", kArd},
                                           Case{"fw.hex", "QUELLINE ISP-V1.0 0000", kLine},
                                           Case{"fw-mapped.elf", "QUELLINE ISP-V1.0 0000", kLine},
                                           Case{"fw-2000.srec", "QUELLINE ISP-V1.0 2000", kLine}),
                         [](const auto& test_info) {
                             std::string name = std::string(test_info.param.part->name) + "_" +
                                                test_info.param.file;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

TEST(DecodedImage, LoadsAsFlashContentsWithTheRawBinarysCrc) {
    // The same bytes at offset 0: the same buffer, so the same CRC and size
    // as fw.bin, and one more load line naming the format and the range.
    test::RecordingSink sink;
    Chip chip;
    UartProgrammer programmer(QUELLARD, chip.link, sink.sinks());
    ASSERT_TRUE(programmer.load_image(fixture("fw.bin").c_str()));
    const std::string raw_sum = sink.field(test::Field::Sum);
    sink.log.clear();
    const std::string path = fixture("fw-mapped.srec");
    ASSERT_TRUE(programmer.load_image(path.c_str()));
    EXPECT_EQ(sink.field(test::Field::Sum), raw_sum);
    EXPECT_EQ(sink.field(test::Field::Size), "4999");
    EXPECT_EQ(sink.log, "read file: " + path +
                            "\r\n  Motorola S-record image, flash 0x0000 to 0x1386\r\n"
                            "  read size =  4999, CRC16 = " +
                            raw_sum + "\n");
    // Placed at 0x2000: the size is the extent.
    ASSERT_TRUE(programmer.load_image(fixture("fw-2000.elf").c_str()));
    EXPECT_EQ(sink.field(test::Field::Size), std::to_string(0x2000 + 4999));
    EXPECT_EQ(programmer.image().lowest, 0x2000);
}

TEST(DecodedImage, DataBelowTheStartAddressIsRefusedBeforeAnythingIsErased) {
    for (const char* file : {"fw.hex", "fw-mapped.elf"}) {
        SCOPED_TRACE(file);
        const Burned b = burn_file(fixture(file), "QUELLARD ISP-V1.0 2000", QUELLARD);
        ASSERT_TRUE(b.loaded);
        EXPECT_EQ(b.result, ActionResult::ImageBelowStart);
        EXPECT_EQ(b.log,
                  "-------------------------------------------\r\nfile size= 4999\r\n"
                  "get_info: QUELLARD ISP-V1.0 2000\r\n"
                  "*** image data from 0x0000 lies below the start address 0x2000\r\n"
                  "\r\n*** ERROR, Abort! ***\r\n-------------------------------------------\r\n");
        ASSERT_EQ(b.commands.size(), 1u);
        EXPECT_EQ(b.commands[0].code, ISP_CMD_GET_INFO);
        EXPECT_EQ(b.flash, std::vector<std::uint8_t>(65536, 0x00));
    }
}

TEST(DecodedImage, AFileThatDoesNotDecodeLeavesThePreviousImage) {
    TempDir dir;
    test::RecordingSink sink;
    Chip chip;
    UartProgrammer programmer(QUELLARD, chip.link, sink.sinks());
    ASSERT_TRUE(programmer.load_image(fixture("fw.hex").c_str()));
    const Image before = programmer.image();
    // Line 2's checksum off by one.
    std::string text = read_file(fixture("fw.hex"));
    std::size_t last = text.find('\n', text.find('\n') + 1) - 1;
    if (text[last] == '\r') --last;  // objcopy ends its lines in CR LF
    text[last] = text[last] == '0' ? '1' : '0';
    const std::string bad = dir.write("bad.hex", text);
    sink.log.clear();
    sink.boxes.clear();
    EXPECT_FALSE(programmer.load_image(bad.c_str()));
    EXPECT_EQ(programmer.image().image_buf, before.image_buf);
    EXPECT_EQ(programmer.image().image_len, before.image_len);
    EXPECT_EQ(sink.field(test::Field::File), bad);
    EXPECT_EQ(sink.log, "");
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].title, "Load Error");
    EXPECT_EQ(sink.boxes[0].text.rfind("Cannot load " + bad + ": line 2: checksum 0x", 0), 0u)
        << sink.boxes[0].text;
    EXPECT_NE(sink.boxes[0].text.find("(address 0x00000010)"), std::string::npos);
}

}  // namespace
}  // namespace quell::uart
