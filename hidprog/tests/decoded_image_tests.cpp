// Intel HEX, S-record and ELF images (common/tests/data/images, made by the
// GNU tools from fw.bin) through the session against the simulated boot
// loader: Open File's CRC, Write and Verify, Auto Update, each leaving the
// flash byte for byte as the raw binary of the same flash does, through the
// same reports; a file that does not decode is refused before any report
// that changes the flash.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "hidprog/tests/session_fixture.h"

namespace quell::hid::test {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

std::string fixture(const std::string& name) {
    return std::string(QUELL_IMAGE_FIXTURES) + "/" + name;
}

struct Done {
    std::vector<std::string> boxes;
    std::string crc;
    std::vector<std::uint8_t> flash;
    std::vector<std::vector<std::uint8_t>> reports;
};

// Open File, then Write and Verify, on one chip; Auto Update on another.
Done run_all(const std::string& path, const quell::Part& part) {
    Done d;
    {
        SessionRig rig(part);
        rig.sinks.file_answers.emplace_back(path);
        rig.session.OnOpenFile();
        d.crc = rig.session.m_fields().m_strCrc;
        rig.session.OnWrite();
        rig.session.OnVerify();
        d.boxes = rig.sinks.box_texts();
        d.reports = rig.received();
    }
    SessionRig rig(part);
    rig.session.set_file_path(path);
    rig.session.OnAutoUpdate();
    const std::vector<std::string> update = rig.sinks.box_texts();
    d.boxes.insert(d.boxes.end(), update.begin(), update.end());
    d.flash = rig.transport.boot_loader().flash();
    const auto& reports = rig.received();
    d.reports.insert(d.reports.end(), reports.begin(), reports.end());
    return d;
}

TEST(DecodedImages, GoInAsTheRawBinaryOfTheSameFlash) {
    TempDir dir;
    // The HID programmer's operations start at flash address 0: the raw
    // binary of an image at 0x2000 has 0x2000 bytes of 0xFF first.
    const std::string raw = read_file(fixture("fw.bin"));
    const std::string raw_at_0 = fixture("fw.bin");
    const std::string raw_at_2000 = dir.write("fw-2000.bin", std::string(0x2000, '\xFF') + raw);
    for (const quell::Part& part : {QUELLARD, QUELLINE}) {
        const Done at_0 = run_all(raw_at_0, part);
        const Done at_2000 = run_all(raw_at_2000, part);
        EXPECT_EQ(at_0.boxes,
                  (std::vector<std::string>{"Write Function OK !", "Verify Function OK !",
                                            "ButtonAuto Function OK !"}));
        for (const char* file : {"fw.hex", "fw.srec", "fw.elf", "fw-mapped.hex", "fw-mapped.srec",
                                 "fw-mapped.elf", "fw-2000.hex", "fw-2000.srec", "fw-2000.elf"}) {
            SCOPED_TRACE(std::string(part.name) + " " + file);
            const Done& expected = std::string(file).starts_with("fw-2000") ? at_2000 : at_0;
            const Done d = run_all(fixture(file), part);
            EXPECT_EQ(d.boxes, expected.boxes);
            EXPECT_EQ(d.crc, expected.crc);
            EXPECT_TRUE(d.flash == expected.flash);
            EXPECT_TRUE(d.reports == expected.reports);
        }
    }
}

TEST(DecodedImages, AFileThatDoesNotDecodeIsRefusedBeforeAnyReport) {
    TempDir dir;
    // Line 2 gives the bytes of line 1 again.
    const std::string bad =
        dir.write("overlap.hex", ":0400000001020304F2\n:020002000506F1\n:00000001FF\n");
    const std::string text =
        "Cannot load " + bad + ": line 2: address 0x00000002 is given twice, line 1 gave it first";
    SessionRig rig;
    rig.sinks.file_answers.emplace_back(bad);
    const IspResult opened = rig.session.OnOpenFile();
    EXPECT_EQ(opened.failure, IspFailureClass::ImageRefused);
    // The path stays and the CRC is blank, as after an open error.
    EXPECT_EQ(rig.session.m_fields().m_strFilePath, bad);
    EXPECT_EQ(rig.session.m_fields().m_strCrc, "");
    EXPECT_EQ(rig.session.last_failure().call, "image " + bad);

    EXPECT_EQ(rig.session.OnWrite().failure, IspFailureClass::ImageRefused);
    EXPECT_EQ(rig.session.OnVerify().failure, IspFailureClass::ImageRefused);
    EXPECT_EQ(rig.session.OnAutoUpdate().failure, IspFailureClass::ImageRefused);
    EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{text, text, text, text}));
    EXPECT_TRUE(rig.received().empty());
    EXPECT_EQ(rig.transport.boot_loader().flash(), std::vector<std::uint8_t>(65536, 0xFF));
}

}  // namespace
}  // namespace quell::hid::test
