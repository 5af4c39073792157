// Open File: the file dialog, the fields, the limits and the CRC text.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "hidprog/tests/session_fixture.h"

namespace quell::hid::test {
namespace {

using quell::testing::TempDir;

// Open File answered with `path` (nothing: cancelled).
void open_file(SessionRig& rig, std::optional<std::string> path) {
    rig.sinks.file_answers.push_back(std::move(path));
    rig.session.OnOpenFile();
}

std::string zero_to_ff_sixteen_times() {
    std::string bytes;
    for (int round = 0; round < 16; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(OpenFile, ShowsTheCrcOfTheFilePaddedToSixtyFourKilobytesInBothBuilds) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* crc;
    };
    const std::vector<Case> cases{
        {"empty", "", "   0h"},
        {"all 0xFF up to 32 KB", std::string(32768, '\xFF'), "   0h"},
        {"0x00 to 0xFF sixteen times", zero_to_ff_sixteen_times(), " 840h"},
    };
    for (const quell::Part& part : {QUELLINE, QUELLARD}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(part.name) + ": " + c.name);
            TempDir dir;
            SessionRig rig(part);
            const std::string path = dir.write("fw.bin", c.bytes);
            open_file(rig, path);
            EXPECT_TRUE(rig.sinks.boxes.empty());
            EXPECT_EQ(rig.session.m_fields().m_strCrc, c.crc);
            EXPECT_EQ(rig.session.m_fields().m_strFilePath, path);
            EXPECT_EQ(rig.sinks.controls.m_strCrc, c.crc) << "shown";
        }
    }
}

TEST(OpenFile, AllErasedBytesUpToTheLimitGiveZeroIn64KilobytesToo) {
    TempDir dir;
    SessionRig rig(QUELLARD);
    open_file(rig, dir.write("fw.bin", std::string(65536, '\xFF')));
    EXPECT_EQ(rig.session.m_fields().m_strCrc, "   0h");
}

TEST(OpenFile, GivesTheSameCrcInBothBuildsForAFileOf32KilobytesOrLess) {
    std::mt19937 random(9);
    std::string bytes(32768, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    TempDir dir;
    const std::string path = dir.write("fw.bin", bytes);
    SessionRig small(QUELLINE);
    SessionRig large(QUELLARD);
    open_file(small, path);
    open_file(large, path);
    EXPECT_FALSE(small.session.m_fields().m_strCrc.empty());
    EXPECT_EQ(small.session.m_fields().m_strCrc, large.session.m_fields().m_strCrc);
}

TEST(OpenFile, AcceptsTheLimitAndRefusesOneByteMoreEmptyingBothFields) {
    for (const quell::Part& part : {QUELLINE, QUELLARD}) {
        const auto limit = static_cast<std::size_t>(part.flash_size);
        for (const std::size_t size : {limit, limit + 1}) {
            SCOPED_TRACE(std::string(part.name) + " " + std::to_string(size));
            TempDir dir;
            SessionRig rig(part);
            {
                DialogFields fields = rig.session.m_fields();
                fields.m_strCrc = rig.sinks.controls.m_strCrc = "1234h";
                rig.session.set_fields(fields);
            }
            open_file(rig, dir.write("fw.bin", std::string(size, '\x01')));
            if (size == limit) {
                EXPECT_TRUE(rig.sinks.boxes.empty());
                EXPECT_FALSE(rig.session.m_fields().m_strCrc.empty());
            } else {
                EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"File size error !!"}));
                EXPECT_EQ(rig.session.m_fields().m_strFilePath, "");
                EXPECT_EQ(rig.session.m_fields().m_strCrc, "");
                EXPECT_EQ(rig.sinks.controls.m_strFilePath, "") << "shown";
            }
        }
    }
}

TEST(OpenFile, AsksWithTheImageFilterAndShowsThePathAndABlankCrcFirst) {
    TempDir dir;
    SessionRig rig;
    {
        DialogFields fields = rig.session.m_fields();
        fields.m_strCrc = rig.sinks.controls.m_strCrc = "1234h";
        rig.session.set_fields(fields);
    }
    const std::string path = dir.write("fw.bin", "abc");
    open_file(rig, path);
    EXPECT_EQ(rig.sinks.events, (std::vector<std::string>{"open dialog", "take fields",
                                                          "show fields", "show fields"}));
    ASSERT_EQ(rig.sinks.file_requests.size(), 1U);
    EXPECT_EQ(rig.sinks.file_requests[0].filter, kImageFilter);
    EXPECT_TRUE(kImageFilter.starts_with("Binary Files (*.bin)|*.bin|"));
    EXPECT_TRUE(kImageFilter.ends_with("|All Files (*.*)|*.*"));
    EXPECT_EQ(rig.sinks.file_requests[0].default_extension, "");
    EXPECT_FALSE(rig.sinks.file_requests[0].save);
    EXPECT_EQ(rig.sinks.shown[0].m_strFilePath, path);
    EXPECT_EQ(rig.sinks.shown[0].m_strCrc, "");
    // Open File neither touches the buttons nor the device.
    EXPECT_TRUE(rig.transport.calls().empty());
}

TEST(OpenFile, CancelledEmptiesThePathLeavesTheCrcBlankAndSaysOpenFileError) {
    SessionRig rig;
    rig.session.set_file_path(rig.sinks.controls.m_strFilePath = "/old/fw.bin");
    open_file(rig, std::nullopt);
    EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Open file error !!"}));
    EXPECT_EQ(rig.session.m_fields().m_strFilePath, "");
    EXPECT_EQ(rig.session.m_fields().m_strCrc, "");
}

TEST(OpenFile, RefusesAFifoADeviceAndAFolderAsOpenErrorsKeepingThePath) {
    TempDir dir;
    const std::string fifo = dir.path("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path("")}) {
        SCOPED_TRACE(path);
        SessionRig rig;
        open_file(rig, path);
        EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Open file error !!"}));
        EXPECT_EQ(rig.session.m_fields().m_strFilePath, path);
        EXPECT_EQ(rig.session.m_fields().m_strCrc, "");
    }
}

}  // namespace
}  // namespace quell::hid::test
