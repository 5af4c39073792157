// The single operations of the engineering buttons against the simulated
// boot loader: their orders, their messages, what reaches the device and
// the dump file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "hidprog/tests/session_fixture.h"

namespace quell::hid::test {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

using Operation = IspResult (IspSession::*)();

// The path as Open File would have left it: in the member and in the control.
void set_path(SessionRig& rig, const std::string& path) {
    rig.session.set_file_path(path);
    rig.sinks.controls.m_strFilePath = path;
}

struct OperationCase {
    const char* name;
    Operation run;
    std::vector<std::string> events;
    MessageIcon icon;
};

// Each operation's whole bracket: fields, buttons, the one box.
void expect_operation(SessionRig& rig, const TempDir& dir, const OperationCase& c) {
    SCOPED_TRACE(c.name);
    set_path(rig, dir.path("image.bin"));
    rig.sinks.file_answers.emplace_back(dir.path("dump.dmp"));
    (rig.session.*c.run)();
    EXPECT_EQ(rig.sinks.events, c.events);
    ASSERT_EQ(rig.sinks.boxes.size(), 1U);
    EXPECT_EQ(rig.sinks.boxes[0].icon, c.icon);
    EXPECT_EQ(rig.sinks.boxes[0].owner, MessageOwner::Application);
    EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(rig.transport.open_handle_count(), 0);
}

const std::vector<std::string> kReadOpening{"disable buttons", "take fields", "range 0 512",
                                            "position 0",      "step 1",      "save dialog"};

std::vector<std::string> read_events(const std::string& box) {
    std::vector<std::string> events = kReadOpening;
    events.push_back("box " + box);
    events.emplace_back("enable buttons");
    return events;
}

std::vector<std::string> bracket(const std::string& box) {
    return {"show fields", "disable buttons", "box " + box, "take fields", "enable buttons"};
}

TEST(Operations, WithNoBootLoaderEachShowsItsFailureAndGivesTheButtonsBack) {
    const std::vector<OperationCase> cases{
        {"mass erase", &IspSession::OnMassErase, bracket("MassErase Function Fail !!!"),
         MessageIcon::None},
        {"write", &IspSession::OnWrite, bracket("Write Function Fail !!!"), MessageIcon::None},
        {"read", &IspSession::OnRead, read_events("Read Function Fail !!!"), MessageIcon::None},
        {"verify", &IspSession::OnVerify, bracket("Verify Function Fail !!!"), MessageIcon::None},
        // Exit ISP looks for the device before it touches the buttons.
        {"exit", &IspSession::OnExitIsp, {"box Exit ISP Function Fail !!!"}, MessageIcon::None},
    };
    for (const OperationCase& c : cases) {
        TempDir dir;
        dir.write("image.bin", "0123456789");
        SessionRig rig(QUELLARD, {"absent"});
        expect_operation(rig, dir, c);
        EXPECT_TRUE(rig.sinks.buttons_enabled);
        EXPECT_TRUE(rig.calls("set feature").empty());
    }
}

TEST(Operations, WithTheBootLoaderEachShowsItsSuccessWithItsIcon) {
    const std::vector<OperationCase> cases{
        {"mass erase", &IspSession::OnMassErase, bracket("MassErase Function OK !"),
         MessageIcon::Information},
        {"write", &IspSession::OnWrite, bracket("Write Function OK !"), MessageIcon::Information},
        // The only success without an icon.
        {"read", &IspSession::OnRead, read_events("Read Function OK !"), MessageIcon::None},
        {"verify", &IspSession::OnVerify, bracket("Verify Function OK !"),
         MessageIcon::Information},
        {"exit",
         &IspSession::OnExitIsp,
         {"disable buttons", "box Exit ISP Function OK !!!", "enable buttons"},
         MessageIcon::Information},
    };
    for (const OperationCase& c : cases) {
        TempDir dir;
        dir.write("image.bin", std::string(300, '\xFF'));  // what an erased flash reads back
        SessionRig rig;
        expect_operation(rig, dir, c);
    }
}

TEST(Operations, HoldTheDeviceWhileTheirBoxIsUpAndReleaseItAfterwards) {
    for (Operation run : {&IspSession::OnMassErase, &IspSession::OnWrite, &IspSession::OnRead,
                          &IspSession::OnVerify, &IspSession::OnExitIsp}) {
        TempDir dir;
        SessionRig rig;
        set_path(rig, dir.write("image.bin", std::string(10, '\xFF')));
        rig.sinks.file_answers.emplace_back(dir.path("dump.dmp"));
        std::vector<bool> held;
        rig.sinks.on_box = [&](const RecordedBox&) {
            held.push_back(rig.session.g_hIspDevice() != INVALID_HANDLE_VALUE &&
                           !rig.sinks.buttons_enabled);
        };
        (rig.session.*run)();
        EXPECT_EQ(held, std::vector<bool>{true});
        EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(rig.transport.open_handle_count(), 0);
    }
}

TEST(Operations, VerifyAfterMassEraseNamesTheFirstByteOfTheImage) {
    TempDir dir;
    SessionRig rig;
    set_path(rig, dir.write("image.bin", "\x12\x34\x56"));
    rig.session.OnWrite();  // programmed, so only the erase can explain the mismatch
    rig.session.OnMassErase();
    rig.session.OnVerify();
    ASSERT_EQ(rig.sinks.boxes.size(), 3U);
    EXPECT_EQ(rig.sinks.boxes[2].text,
              "CheckSum Fail! pBuffer[0]:12 \n GetFeature_Buffer[0]:ff \n");
    EXPECT_EQ(rig.sinks.boxes[2].icon, MessageIcon::None);
    EXPECT_EQ(rig.session.g_strMessage(), rig.sinks.boxes[2].text);
}

TEST(Operations, VerifyNamesAMismatchByImageOffsetAndIndexInItsBlock) {
    TempDir dir;
    SessionRig rig(QUELLARD, {"corrupt-read:1234"});
    set_path(rig, dir.write("image.bin", std::string(65536, '\0')));
    rig.session.OnWrite();
    rig.session.OnVerify();
    EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Write Function OK !",
                                                               "CheckSum Fail! pBuffer[1234]:0 \n "
                                                               "GetFeature_Buffer[34]:ff \n"}));
    // It stopped at the mismatch: block 0x12 was the last one asked for.
    const auto reads = rig.received();
    EXPECT_EQ(reads.back()[1], 0xAA);
    EXPECT_EQ(reads.back()[4], 0x12);
}

TEST(Operations, WriteSendsEveryBlockOfAShortImagePaddedWithErasedBytes) {
    for (const quell::Part& part : {QUELLINE, QUELLARD}) {
        SCOPED_TRACE(part.name);
        TempDir dir;
        SessionRig rig(part);
        const std::string image = "ABCDEFGHIJ";
        set_path(rig, dir.write("image.bin", image));
        rig.session.OnWrite();
        EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Write Function OK !"}));
        const auto& reports = rig.received();
        const std::size_t blocks = static_cast<std::size_t>(part.flash_size) / 256;
        ASSERT_EQ(reports.size(), blocks);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(part.flash_size), 0xFF);
        std::copy(image.begin(), image.end(), expected.begin());
        for (std::size_t n = 0; n < blocks; ++n) {
            ASSERT_EQ(reports[n].size(), 268U);
            EXPECT_EQ(reports[n][0], 1);
            EXPECT_EQ(reports[n][1], 0xA8);
            EXPECT_EQ(reports[n][4], n) << "blocks in ascending order";
            EXPECT_TRUE(std::equal(reports[n].begin() + 12, reports[n].end(),
                                   expected.begin() + static_cast<std::ptrdiff_t>(n * 256)))
                << "block " << n;
        }
        EXPECT_EQ(rig.transport.boot_loader().flash(), expected);
    }
}

TEST(Operations, ReadLeavesADumpOfTheWholeFlashInBothBuilds) {
    for (const quell::Part& part : {QUELLINE, QUELLARD}) {
        SCOPED_TRACE(part.name);
        TempDir dir;
        SessionRig rig(part);
        const std::string flash = counting_bytes(static_cast<std::size_t>(part.flash_size));
        rig.transport.boot_loader().set_flash(0, as_bytes(flash));
        rig.sinks.file_answers.emplace_back(dir.path("flash.dmp"));
        rig.session.OnRead();
        EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Read Function OK !"}));
        const std::string dump = read_file(dir.path("flash.dmp"));
        EXPECT_EQ(dump.size(), static_cast<std::size_t>(part.flash_size));
        EXPECT_TRUE(dump == flash);
    }
}

TEST(Operations, ReadAsksForADumpFileWithTheDumpFilterAndReplacesAnExistingOne) {
    TempDir dir;
    SessionRig rig(QUELLINE);
    const std::string path = dir.write("old.dmp", std::string(40000, 'x'));
    rig.sinks.file_answers.emplace_back(path);
    rig.session.OnRead();
    ASSERT_EQ(rig.sinks.file_requests.size(), 1U);
    EXPECT_EQ(rig.sinks.file_requests[0].filter, "Dump Files (*.dmp)|*.dmp|All Files (*.*)|*.*||");
    EXPECT_EQ(rig.sinks.file_requests[0].default_extension, "*.dmp");
    EXPECT_TRUE(rig.sinks.file_requests[0].save);
    EXPECT_EQ(read_file(path), std::string(32768, '\xFF'));
}

TEST(Operations, ReadCancelledShowsNothingWritesNothingAndLeavesTheDeviceAlone) {
    SessionRig rig;
    rig.session.OnRead();  // no answer queued: cancelled
    std::vector<std::string> expected = kReadOpening;
    expected.emplace_back("enable buttons");
    EXPECT_EQ(rig.sinks.events, expected);
    EXPECT_TRUE(rig.transport.calls().empty());
}

TEST(Operations, ReadIntoAFullDeviceFailsAndSaysWhy) {
    SessionRig rig;
    rig.sinks.file_answers.emplace_back("/dev/full");
    rig.session.OnRead();
    EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Read Function Fail !!!"}));
    EXPECT_EQ(rig.session.last_failure().call, "write /dev/full");
    EXPECT_EQ(rig.session.last_failure().error_number, ENOSPC);
    // It stopped at the first block that could not be written.
    EXPECT_EQ(rig.calls("set feature").size(), 1U);
    EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
}

TEST(Operations, ReadIntoAFifoWithNoReaderIsAnOpenErrorBeforeTheDeviceIsTouched) {
    TempDir dir;
    const std::string fifo = dir.path("dump.dmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SessionRig rig;
    rig.sinks.file_answers.emplace_back(fifo);
    rig.session.OnRead();
    EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Open file error !!"}));
    EXPECT_TRUE(rig.transport.calls().empty());
    EXPECT_EQ(rig.sinks.events.back(), "enable buttons");
}

TEST(Operations, ReadThatFailsMidwayKeepsTheBlocksAlreadyWritten) {
    TempDir dir;
    SessionRig rig(QUELLARD, {"fetch-fails:4"});
    rig.sinks.file_answers.emplace_back(dir.path("part.dmp"));
    rig.session.OnRead();
    EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Read Function Fail !!!"}));
    EXPECT_EQ(read_file(dir.path("part.dmp")), std::string(std::size_t{3} * 256, '\xFF'));
}

TEST(Operations, MassEraseBlanksTheCrcEvenWhenItFails) {
    SessionRig rig(QUELLARD, {"absent"});
    {
        DialogFields fields = rig.session.m_fields();
        fields.m_strCrc = " 840h";
        rig.session.set_fields(fields);
    }
    rig.sinks.controls.m_strCrc = " 840h";
    rig.session.OnMassErase();
    ASSERT_FALSE(rig.sinks.shown.empty());
    EXPECT_EQ(rig.sinks.shown.front().m_strCrc, "");
    EXPECT_EQ(rig.session.m_fields().m_strCrc, "");
    EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"MassErase Function Fail !!!"}));
}

TEST(Operations, WriteAndVerifyOfAVanishedFileSayOpenFileErrorAndLeaveTheButtonsAlone) {
    for (Operation run : {&IspSession::OnWrite, &IspSession::OnVerify}) {
        TempDir dir;
        SessionRig rig;
        set_path(rig, dir.write("image.bin", "abc"));
        std::filesystem::remove(dir.path("image.bin"));
        (rig.session.*run)();
        EXPECT_EQ(rig.sinks.events, (std::vector<std::string>{"box Open file error !!"}));
        EXPECT_TRUE(rig.transport.calls().empty());
    }
}

TEST(Operations, WriteAndVerifyTakeOnlyARegularFileAsTheirImage) {
    TempDir dir;
    const std::string fifo = dir.path("image.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path("")}) {
        for (Operation run : {&IspSession::OnWrite, &IspSession::OnVerify}) {
            SCOPED_TRACE(path);
            SessionRig rig;
            set_path(rig, path);
            (rig.session.*run)();
            EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Open file error !!"}));
        }
    }
}

TEST(Operations, AnExitAfterAReadCarriesTheLastRequestsAddressAndLength) {
    TempDir dir;
    SessionRig rig(QUELLINE);
    rig.sinks.file_answers.emplace_back(dir.path("flash.dmp"));
    rig.session.OnRead();
    rig.session.OnExitIsp();
    EXPECT_EQ(rig.sinks.box_texts(),
              (std::vector<std::string>{"Read Function OK !", "Exit ISP Function OK !!!"}));
    const auto& reports = rig.received();
    ASSERT_GE(reports.size(), 2U);
    const auto& request = reports[reports.size() - 2];
    const auto& exit = reports.back();
    EXPECT_EQ(exit[0], 2);
    EXPECT_EQ(exit[1], 0xA9);
    EXPECT_EQ(std::vector<std::uint8_t>(exit.begin() + 2, exit.begin() + 11),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(std::equal(exit.begin() + 2, exit.end(), request.begin() + 2));
    EXPECT_TRUE(rig.transport.boot_loader().exited());
}

// The simulated boot loader with the header of every answer scrambled: the
// host must look at the data bytes only.
class ScrambledAnswers final : public ForwardingTransport {
public:
    explicit ScrambledAnswers(HidTransport& inner) : ForwardingTransport(inner) {}
    bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) override {
        if (!ForwardingTransport::get_feature(handle, report, length)) return false;
        for (std::size_t i = 1; i < 12; ++i)
            report[i] = static_cast<std::uint8_t>(answers_ * 37 + i * 101);
        ++answers_;
        return true;
    }

private:
    std::size_t answers_ = 0;
};

TEST(Operations, VerifyAcceptsAnswersWhateverTheirBytesOneToEleven) {
    TempDir dir;
    VirtualClock clock;
    hidsim::SimulatedHidTransport sim(sim_config(QUELLINE), clock);
    ScrambledAnswers transport(sim);
    hidsim::SimulatedChipWalk walk;
    RecordingSinks sinks;
    IspSession session(QUELLINE, transport, walk, clock, sinks.sinks());
    session.set_file_path(dir.write("image.bin", counting_bytes(32768)));
    session.OnWrite();
    session.OnVerify();
    EXPECT_EQ(sinks.box_texts(),
              (std::vector<std::string>{"Write Function OK !", "Verify Function OK !"}));
}

}  // namespace
}  // namespace quell::hid::test
