// uartprog-cli with the images a build makes (common/tests/data/images, made
// by the GNU tools from fw.bin) against uartsim as a process: each leaves
// the chip's flash (uartsim --dump) byte for byte as its raw binary does;
// data below the boot loader's start address and files that do not decode
// are refused with status 2 before anything is erased or written.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "uartprog/tests/cli_child.h"

namespace {

using quell::testing::ProcessResult;
using quell::testing::read_file;
using quell::testing::RunProcess;
using quell::testing::TempDir;
using quell::uart::test::Child;

std::string fixture(const std::string& name) {
    return std::string(QUELL_IMAGE_FIXTURES) + "/" + name;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Burned {
    ProcessResult cli;
    std::string flash;  // as uartsim dumped it when it stopped
};

// `file` burned by uartprog-cli into a uartsim answering `info`, whose flash
// starts as all 0x00 so that an erase shows in the dump.
Burned burn(const TempDir& dir, const std::string& file, const std::string& info) {
    const std::string zeros = dir.write("zeros.bin", std::string(65536, '\0'));
    const std::string dump = dir.path("flash.dump");
    Child sim({UARTSIM_PATH, "--info", info, "--load", zeros, "--dump", dump});
    Burned b;
    if (!sim.read_until("\n")) return b;
    const std::string port = sim.out().substr(0, sim.out().find('\n'));
    b.cli = RunProcess({UARTPROG_CLI_PATH, "-q", "--port", port, "burn", file});
    sim.send(SIGTERM);
    EXPECT_EQ(sim.finish().exit_code, 0);
    b.flash = read_file(dump);
    return b;
}

TEST(UartprogCliImages, EachFormatLeavesTheFlashAsItsRawBinaryDoes) {
    TempDir dir;
    struct Row {
        const char* file;
        const char* info;
    };
    const Row rows[] = {
        {"fw.hex", "QUELLARD ISP-V1.0 0000"},         {"fw.srec", "QUELLARD ISP-V1.0 0000"},
        {"fw.elf", "QUELLARD ISP-V1.0 0000"},         {"fw-mapped.hex", "QUELLARD ISP-V1.0 0000"},
        {"fw-mapped.srec", "QUELLARD ISP-V1.0 0000"}, {"fw-mapped.elf", "QUELLARD ISP-V1.0 0000"},
        {"fw-2000.hex", "QUELLARD ISP-V1.0 2000"},    {"fw-2000.srec", "QUELLARD ISP-V1.0 2000"},
        {"fw-2000.elf", "QUELLARD ISP-V1.0 2000"},
    };
    const Burned raw0 = burn(dir, fixture("fw.bin"), "QUELLARD ISP-V1.0 0000");
    const Burned raw2000 = burn(dir, fixture("fw.bin"), "QUELLARD ISP-V1.0 2000");
    ASSERT_EQ(raw0.cli.exit_code, 0) << raw0.cli.err;
    ASSERT_EQ(raw2000.cli.exit_code, 0) << raw2000.cli.err;
    ASSERT_EQ(raw0.flash.size(), 65536u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const Burned b = burn(dir, fixture(row.file), row.info);
        EXPECT_EQ(b.cli.exit_code, 0) << b.cli.err;
        EXPECT_TRUE(has(b.cli.out, "Verify successful")) << b.cli.out;
        const Burned& raw = std::string(row.info).ends_with("2000") ? raw2000 : raw0;
        EXPECT_TRUE(b.flash == raw.flash);
    }
}

TEST(UartprogCliImages, DataBelowTheStartAddressIsRefusedWithNothingErased) {
    TempDir dir;
    const Burned b = burn(dir, fixture("fw-mapped.hex"), "QUELLARD ISP-V1.0 2000");
    EXPECT_EQ(b.cli.exit_code, 2) << b.cli.err;
    EXPECT_TRUE(has(b.cli.out,
                    "*** image data from 0x0000 lies below the start address 0x2000\r\n"
                    "\r\n*** ERROR, Abort! ***\r\n"))
        << b.cli.out;
    EXPECT_FALSE(has(b.cli.out, "Begin erase"));
    EXPECT_TRUE(has(b.cli.err, "programs from 0x2000 on: nothing was erased or written"))
        << b.cli.err;
    EXPECT_TRUE(b.flash == std::string(65536, '\0'));
}

// One row per kind of fault; the decoder's own tests cover the formats in
// depth. Each is refused before any port is opened, naming the file, the
// line or offset and what is wrong.
TEST(UartprogCliImages, FilesThatDoNotDecodeAreRefusedBeforeAnyPort) {
    TempDir dir;
    const std::string elf = read_file(fixture("fw.elf"));
    struct Row {
        const char* name;
        std::string bytes;
        const char* part;
        std::string in_err;
    };
    const std::vector<Row> rows = {
        {"checksum.hex", ":0400000001020304F2\n:020004000506EE\n:00000001FF\n", "quellard",
         "line 2: checksum 0xEE, the record needs 0xEF (address 0x00000004)"},
        // The first record's checksum too: the file is a HEX file by its
        // shape, never burned as text.
        {"first-checksum.hex", ":0400000001020304F3\n:00000001FF\n", "quellard",
         "line 1: checksum 0xF3, the record needs 0xF2 (address 0x00000000)"},
        {"malformed.hex", ":0400000001020304F2\n:0200040005G6EF\n:00000001FF\n", "quellard",
         "line 2: 'G' is no hexadecimal digit"},
        {"overlap.hex", ":0400000001020304F2\n:020002000506F1\n:00000001FF\n", "quellard",
         "line 2: address 0x00000002 is given twice"},
        {"outside.hex", ":01800000116E\n:00000001FF\n", "quelline", "line 1: address 0x00008000"},
        {"mixed.hex", ":0400000001020304F2\n:020000041000EA\n:020010000708DF\n:00000001FF\n",
         "quellard", "a file uses one or the other"},
        {"nodata.hex", ":00000001FF\n", "quellard", "line 1: the file gives no data"},
        {"checksum.srec", "S107000001020304EE\nS105000405060A\nS9030000FC\n", "quellard",
         "line 2: checksum 0x0A"},
        {"truncated.elf", elf.substr(0, 100), "quellard", "offset 0x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.write(row.name, row.bytes);
        const ProcessResult r = RunProcess(
            {UARTPROG_CLI_PATH, "--part", row.part, "--port", "/nonexistent/tty", "burn", path});
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(has(r.err, "uartprog-cli: " + path + " is no image of the ")) << r.err;
        EXPECT_TRUE(has(r.err, row.in_err)) << r.err;
        EXPECT_TRUE(has(r.err, "Load Error: Cannot load " + path + ": ")) << r.err;
        EXPECT_FALSE(has(r.err, "cannot open")) << r.err;
        EXPECT_FALSE(has(r.out, "file size=")) << r.out;
    }
}

}  // namespace
