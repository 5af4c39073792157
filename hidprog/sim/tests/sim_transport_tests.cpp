#include "hidprog/sim/sim_transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/tests/report_bytes.h"

namespace quell::hidsim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using hid::HidHandle;
using hid::INVALID_HANDLE_VALUE;
using namespace reports;

std::vector<std::string> listed(SimulatedHidTransport& transport) {
    std::vector<hid::HidInterface> interfaces;
    EXPECT_TRUE(transport.enumerate(interfaces));
    std::vector<std::string> names;
    for (const auto& interface : interfaces) {
        EXPECT_EQ(interface.collection, 0);
        names.push_back(interface.path);
    }
    return names;
}

HidHandle open(SimulatedHidTransport& transport, const std::string& name) {
    return transport.open({name, 0});
}

bool send(SimulatedHidTransport& transport, HidHandle handle, const Bytes& report) {
    return transport.set_feature(handle, report.data(), report.size());
}

bool fetch(SimulatedHidTransport& transport, HidHandle handle, Bytes& answer) {
    answer.assign(kReportLength, 0);
    answer[0] = 1;
    return transport.get_feature(handle, answer.data(), answer.size());
}

SimConfig with_faults(std::vector<Fault> faults) {
    SimConfig config;
    config.faults = std::move(faults);
    return config;
}

class SimulatedTransport : public ::testing::Test {
protected:
    quell::VirtualClock clock;
};

TEST_F(SimulatedTransport, ListsTheDecoysInOrderThenBothBootLoaders) {
    SimConfig config;
    config.decoys = {Decoy::WrongCaps, Decoy::LowerCaseString, Decoy::LongerString,
                     Decoy::FeatureLength267, Decoy::CapsQueryFails};
    config.boot_loaders = 2;
    SimulatedHidTransport transport(config, clock);

    EXPECT_EQ(
        listed(transport),
        (std::vector<std::string>{"sim:decoy-wrong-caps", "sim:decoy-usb-isp-lower",
                                  "sim:decoy-usb-isp2", "sim:decoy-feature-267",
                                  "sim:decoy-caps-fails", "sim:boot-loader", "sim:boot-loader-2"}));
    EXPECT_EQ(transport.boot_loader_count(), 2u);
}

TEST_F(SimulatedTransport, AnswersEachInterfacesQueriesFromWhatItPresents) {
    SimConfig config;
    config.decoys = {Decoy::FeatureLength267, Decoy::LowerCaseString};
    SimulatedHidTransport transport(config, clock);

    const HidHandle decoy = open(transport, "sim:decoy-feature-267");
    const HidHandle lower = open(transport, "sim:decoy-usb-isp-lower");
    const HidHandle boot = open(transport, "sim:boot-loader");
    hid::HidCaps caps;
    ASSERT_TRUE(transport.get_caps(decoy, caps));
    EXPECT_EQ(caps.FeatureReportByteLength, 267);
    ASSERT_TRUE(transport.get_caps(boot, caps));
    EXPECT_EQ(caps.FeatureReportByteLength, 268);
    EXPECT_EQ(caps.UsagePage, 0xFF00);

    std::u16string text;
    ASSERT_TRUE(transport.get_indexed_string(lower, 1, text));
    EXPECT_TRUE(text == u"usb isp");
    ASSERT_TRUE(transport.get_indexed_string(boot, 1, text));
    EXPECT_TRUE(text == u"USB ISP");
    EXPECT_FALSE(transport.get_indexed_string(boot, 2, text));

    hid::HidAttributes attributes;
    ASSERT_TRUE(transport.get_attributes(boot, attributes));
    EXPECT_EQ(attributes.VendorID, 0x1209);
}

TEST_F(SimulatedTransport, CapabilityQueryOfTheBrokenDecoyFailsAndSaysSo) {
    SimConfig config;
    config.decoys = {Decoy::CapsQueryFails};
    SimulatedHidTransport transport(config, clock);
    const HidHandle handle = open(transport, "sim:decoy-caps-fails");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    hid::HidCaps caps;
    EXPECT_FALSE(transport.get_caps(handle, caps));

    EXPECT_EQ(transport.last_failure().call, "get caps");
    EXPECT_NE(transport.last_failure().detail.find("sim:decoy-caps-fails"), std::string::npos);
    // Opening and attributes still work: the search reaches the query.
    hid::HidAttributes attributes;
    EXPECT_TRUE(transport.get_attributes(handle, attributes));
}

TEST_F(SimulatedTransport, AbsentBootLoaderLeavesOnlyTheDecoysAndCannotBeOpened) {
    SimConfig config = with_faults({{FaultKind::Absent}});
    config.decoys = {Decoy::WrongCaps};
    SimulatedHidTransport transport(config, clock);

    EXPECT_EQ(listed(transport), std::vector<std::string>{"sim:decoy-wrong-caps"});
    EXPECT_EQ(open(transport, "sim:boot-loader"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(transport.last_failure().call, "open");
    EXPECT_EQ(transport.last_failure().error_number, ENOENT);
}

TEST_F(SimulatedTransport, AbsenceHidesOnlyTheFirstOfTwoBootLoaders) {
    SimConfig config = with_faults({{FaultKind::Absent}});
    config.boot_loaders = 2;
    SimulatedHidTransport transport(config, clock);
    EXPECT_EQ(listed(transport), std::vector<std::string>{"sim:boot-loader-2"});
}

TEST_F(SimulatedTransport, AppearsAfterItsTimeCountedFromTheAdaptersStart) {
    clock.sleep_ms(123'456);  // the clock has run before the adapter exists
    SimulatedHidTransport transport(with_faults({{FaultKind::AppearAfter, 0, 5000}}), clock);

    EXPECT_TRUE(listed(transport).empty());
    clock.sleep_ms(4999);
    EXPECT_TRUE(listed(transport).empty());
    EXPECT_EQ(open(transport, "sim:boot-loader"), INVALID_HANDLE_VALUE);
    clock.sleep_ms(1);
    EXPECT_EQ(listed(transport), std::vector<std::string>{"sim:boot-loader"});
    EXPECT_NE(open(transport, "sim:boot-loader"), INVALID_HANDLE_VALUE);
}

TEST_F(SimulatedTransport, CountsOpenHandlesAndEveryOpenMade) {
    SimConfig config;
    config.decoys = {Decoy::WrongCaps};
    SimulatedHidTransport transport(config, clock);

    const HidHandle a = open(transport, "sim:decoy-wrong-caps");
    const HidHandle b = open(transport, "sim:boot-loader");
    const HidHandle c = open(transport, "sim:boot-loader");
    EXPECT_EQ(open(transport, "sim:nothing"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(transport.open({"sim:boot-loader", 1}), INVALID_HANDLE_VALUE);
    const std::set<HidHandle> handles{a, b, c, INVALID_HANDLE_VALUE};
    EXPECT_EQ(handles.size(), 4u) << "handles must differ from each other and from the empty value";
    EXPECT_EQ(transport.open_handle_count(), 3);
    EXPECT_EQ(transport.opens_made(), 3);

    transport.close(b);
    transport.close(b);
    transport.close(INVALID_HANDLE_VALUE);
    EXPECT_EQ(transport.open_handle_count(), 2);
    transport.close(a);
    transport.close(c);
    EXPECT_EQ(transport.open_handle_count(), 0);
    EXPECT_EQ(transport.opens_made(), 3);
}

TEST_F(SimulatedTransport, AClosedHandleIsRefusedLikeAnyUnknownOne) {
    SimulatedHidTransport transport(SimConfig{}, clock);
    const HidHandle handle = open(transport, "sim:boot-loader");
    transport.close(handle);

    EXPECT_FALSE(send(transport, handle, mass_erase()));
    EXPECT_EQ(transport.last_failure().call, "set feature");
    EXPECT_EQ(transport.last_failure().error_number, EBADF);
    EXPECT_FALSE(send(transport, INVALID_HANDLE_VALUE, mass_erase()));
    EXPECT_TRUE(transport.boot_loader().received().empty());
}

TEST_F(SimulatedTransport, CarriesReportsToTheModelAndItsAnswersBack) {
    SimulatedHidTransport transport(SimConfig{}, clock);
    const HidHandle handle = open(transport, "sim:boot-loader");

    ASSERT_TRUE(send(transport, handle, block_write(0x300, counting(256, 9))));
    ASSERT_TRUE(send(transport, handle, read_request(0x300)));
    Bytes answer;
    ASSERT_TRUE(fetch(transport, handle, answer));

    EXPECT_EQ(Bytes(answer.begin() + 12, answer.end()), counting(256, 9));
    ASSERT_EQ(transport.boot_loader().received().size(), 2u);
    EXPECT_EQ(transport.boot_loader().received()[1], read_request(0x300));
}

TEST_F(SimulatedTransport, ARefusedReportFailsTheSendWithTheDevicesReason) {
    SimulatedHidTransport transport(SimConfig{}, clock);
    const HidHandle handle = open(transport, "sim:boot-loader");

    EXPECT_FALSE(send(transport, handle, read_request(0x10000)));
    EXPECT_EQ(transport.last_failure().call, "set feature");
    EXPECT_EQ(transport.last_failure().error_number, EPIPE);
    EXPECT_NE(transport.last_failure().detail.find("beyond the flash"), std::string::npos)
        << transport.last_failure().detail;

    Bytes answer;
    EXPECT_FALSE(fetch(transport, handle, answer));
    EXPECT_EQ(transport.last_failure().call, "get feature");
}

TEST_F(SimulatedTransport, AFailedSendNeverReachesTheDeviceButShowsInTheCallLog) {
    SimulatedHidTransport transport(with_faults({{FaultKind::SendFails, 2}}), clock);
    const HidHandle handle = open(transport, "sim:boot-loader");
    const Bytes block = block_write(0x100, counting(256));

    ASSERT_TRUE(send(transport, handle, block_write(0, counting(256))));
    EXPECT_FALSE(send(transport, handle, block));
    EXPECT_EQ(transport.last_failure().call, "set feature");
    ASSERT_TRUE(send(transport, handle, block));

    EXPECT_EQ(transport.boot_loader().received().size(), 2u);
    std::vector<bool> outcomes;
    for (const SimCall& call : transport.calls()) {
        if (call.call != "set feature") continue;
        outcomes.push_back(call.ok);
        EXPECT_EQ(call.device, "sim:boot-loader");
    }
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(transport.calls().back().report, block);
}

TEST_F(SimulatedTransport, FaultsApplyToTheFirstBootLoaderOnly) {
    SimConfig config = with_faults({{FaultKind::SendFails, 0},
                                    {FaultKind::FetchFails, 0},
                                    {FaultKind::CorruptReadBack, 0, 0, 0x10}});
    config.boot_loaders = 2;
    SimulatedHidTransport transport(config, clock);
    const HidHandle first = open(transport, "sim:boot-loader");
    const HidHandle second = open(transport, "sim:boot-loader-2");

    EXPECT_FALSE(send(transport, first, read_request(0)));
    ASSERT_TRUE(send(transport, second, read_request(0)));
    Bytes answer;
    ASSERT_TRUE(fetch(transport, second, answer));
    EXPECT_EQ(answer[12 + 0x10], 0xFF);
}

TEST_F(SimulatedTransport, CorruptsTheReadBackAndNotTheFlash) {
    SimulatedHidTransport transport(with_faults({{FaultKind::CorruptReadBack, 0, 0, 0x1234}}),
                                    clock);
    const HidHandle handle = open(transport, "sim:boot-loader");
    ASSERT_TRUE(send(transport, handle, block_write(0x1200, Bytes(256, 0x12))));
    ASSERT_TRUE(send(transport, handle, read_request(0x1200)));
    Bytes answer;
    ASSERT_TRUE(fetch(transport, handle, answer));

    EXPECT_EQ(answer[12 + 0x34], 0xED);
    EXPECT_EQ(answer[12 + 0x33], 0x12);
    EXPECT_EQ(transport.boot_loader().flash()[0x1234], 0x12);
}

TEST_F(SimulatedTransport, FailedFetchLeavesTheAnswerForTheNext) {
    SimulatedHidTransport transport(with_faults({{FaultKind::FetchFails, 1}}), clock);
    const HidHandle handle = open(transport, "sim:boot-loader");
    ASSERT_TRUE(send(transport, handle, read_request(0)));
    Bytes answer;
    EXPECT_FALSE(fetch(transport, handle, answer));
    EXPECT_EQ(transport.last_failure().call, "get feature");
    EXPECT_TRUE(fetch(transport, handle, answer));
}

TEST_F(SimulatedTransport, AVanishedBootLoaderFailsEveryCallAndIsNoLongerListed) {
    SimConfig config = with_faults({{FaultKind::VanishAfter, 2}});
    config.decoys = {Decoy::WrongCaps};
    SimulatedHidTransport transport(config, clock);
    const HidHandle handle = open(transport, "sim:boot-loader");
    const HidHandle decoy = open(transport, "sim:decoy-wrong-caps");

    ASSERT_TRUE(send(transport, handle, mass_erase()));
    ASSERT_TRUE(send(transport, handle, read_request(0)));  // the second report still arrives

    EXPECT_FALSE(send(transport, handle, read_request(0)));
    EXPECT_EQ(transport.last_failure().error_number, ENODEV);
    Bytes answer;
    EXPECT_FALSE(fetch(transport, handle, answer));
    hid::HidAttributes attributes;
    EXPECT_FALSE(transport.get_attributes(handle, attributes));
    hid::HidCaps caps;
    EXPECT_FALSE(transport.get_caps(handle, caps));
    std::u16string text;
    EXPECT_FALSE(transport.get_indexed_string(handle, 1, text));
    EXPECT_EQ(transport.last_failure().call, "get indexed string");
    EXPECT_EQ(listed(transport), std::vector<std::string>{"sim:decoy-wrong-caps"});
    EXPECT_EQ(open(transport, "sim:boot-loader"), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(transport.get_attributes(decoy, attributes));

    EXPECT_EQ(transport.boot_loader().received().size(), 2u);
    transport.close(handle);
    transport.close(decoy);
    EXPECT_EQ(transport.open_handle_count(), 0);
}

TEST_F(SimulatedTransport, AnExitedBootLoaderLeavesTheBusUnlessItsExitFails) {
    {
        SimulatedHidTransport transport(SimConfig{}, clock);
        const HidHandle handle = open(transport, "sim:boot-loader");
        ASSERT_TRUE(send(transport, handle, exit_report()));
        EXPECT_TRUE(transport.boot_loader().exited());
        EXPECT_TRUE(listed(transport).empty());
        EXPECT_FALSE(send(transport, handle, mass_erase()));
        EXPECT_EQ(transport.last_failure().error_number, ENODEV);
        transport.close(handle);
        EXPECT_EQ(transport.open_handle_count(), 0);
    }
    {
        SimulatedHidTransport transport(with_faults({{FaultKind::ExitFails}}), clock);
        const HidHandle handle = open(transport, "sim:boot-loader");
        EXPECT_FALSE(send(transport, handle, exit_report()));
        EXPECT_FALSE(transport.boot_loader().exited());
        EXPECT_EQ(listed(transport), std::vector<std::string>{"sim:boot-loader"});
        EXPECT_TRUE(send(transport, handle, mass_erase()));
    }
}

TEST_F(SimulatedTransport, EachReportTakesTheModelledTimeOnTheClock) {
    SimConfig config;
    config.report_time_ms = 3;
    SimulatedHidTransport transport(config, clock);
    const HidHandle handle = open(transport, "sim:boot-loader");
    const std::int64_t start = clock.now_ms();

    ASSERT_TRUE(send(transport, handle, read_request(0)));
    Bytes answer;
    ASSERT_TRUE(fetch(transport, handle, answer));
    hid::HidAttributes attributes;
    ASSERT_TRUE(transport.get_attributes(handle, attributes));

    EXPECT_EQ(clock.now_ms() - start, 6);
    EXPECT_EQ(transport.calls().back().at_ms, start + 6);
}

TEST_F(SimulatedTransport, ShortAnswerBufferIsRefusedAndNotOverrun) {
    SimulatedHidTransport transport(SimConfig{}, clock);
    const HidHandle handle = open(transport, "sim:boot-loader");
    ASSERT_TRUE(send(transport, handle, read_request(0)));
    Bytes answer(12, 0);
    answer[0] = 1;
    EXPECT_FALSE(transport.get_feature(handle, answer.data(), answer.size()));
    EXPECT_EQ(answer, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SimulatedChipWalk, GivesItsCountAndCountsTheWalks) {
    SimulatedChipWalk walk(2);
    EXPECT_EQ(walk.walks(), 0);
    int count = -1;
    walk.CountAttachedChips(&count);
    EXPECT_EQ(count, 2);
    walk.set_attached_chips(0);
    walk.CountAttachedChips(&count);
    EXPECT_EQ(count, 0);
    walk.CountAttachedChips(nullptr);
    EXPECT_EQ(walk.walks(), 3);
    EXPECT_TRUE(walk.unreachable_devices().empty());
}

}  // namespace
}  // namespace quell::hidsim
