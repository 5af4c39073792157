// The search for the boot loader among the HID interfaces, and Re-connect.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hidprog/core/signature.h"
#include "hidprog/tests/session_fixture.h"

namespace quell::hid::test {
namespace {

using hidsim::Decoy;

// The device the slot's handle was opened on: the last successful open.
std::string held_device(const SessionRig& rig) {
    const auto opens = rig.calls("open");
    return opens.empty() ? "" : opens.back().device;
}

TEST(Search, SkipsEveryDecoyAndTakesTheBootLoaderBehindThem) {
    SessionRig rig(QUELLARD, {"decoy:wrong-caps", "decoy:usb-isp-lower", "decoy:usb-isp2",
                              "decoy:feature-267", "decoy:caps-fails"});
    rig.session.OpenIspDevice();
    ASSERT_NE(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(held_device(rig), "sim:boot-loader");
    EXPECT_EQ(rig.transport.open_handle_count(), 1);
    EXPECT_EQ(rig.session.g_IspCaps().FeatureReportByteLength, 268);
    // Only the decoy whose capabilities cannot be had says anything.
    ASSERT_EQ(rig.sinks.boxes.size(), 1U);
    EXPECT_EQ(rig.sinks.boxes[0].text, "Get HID PREPARED DATA fail! \n");
    EXPECT_EQ(rig.sinks.boxes[0].icon, MessageIcon::None);
    EXPECT_EQ(rig.sinks.boxes[0].owner, MessageOwner::Application);
    EXPECT_EQ(rig.session.g_strMessage(), "Get HID PREPARED DATA fail! \n");
}

TEST(Search, FindsNothingAmongDecoysAloneAndLeavesNoHandleOpen) {
    struct Case {
        const char* decoy;
        std::size_t boxes;
    };
    for (const Case& c :
         {Case{"decoy:wrong-caps", 0}, Case{"decoy:usb-isp-lower", 0}, Case{"decoy:usb-isp2", 0},
          Case{"decoy:feature-267", 0}, Case{"decoy:caps-fails", 1}}) {
        SCOPED_TRACE(c.decoy);
        SessionRig rig(QUELLARD, {"absent", c.decoy});
        rig.session.OpenIspDevice();
        EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(rig.transport.open_handle_count(), 0);
        EXPECT_EQ(rig.calls("open").size(), 1U) << "the decoy was examined";
        EXPECT_EQ(rig.sinks.boxes.size(), c.boxes);
    }
}

TEST(Search, ShowsOnePreparedDataBoxForEachInterfaceWhoseQueryFails) {
    SessionRig rig(QUELLARD, {"decoy:caps-fails", "decoy:wrong-caps", "decoy:caps-fails"});
    rig.session.OpenIspDevice();
    EXPECT_NE(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"Get HID PREPARED DATA fail! \n",
                                                               "Get HID PREPARED DATA fail! \n"}));
    EXPECT_EQ(rig.transport.open_handle_count(), 1);
}

TEST(Search, KeepsTheCapabilitiesOfTheLastInterfaceItExamined) {
    SessionRig rig(QUELLARD, {"absent", "decoy:feature-267", "decoy:wrong-caps"});
    rig.session.OpenIspDevice();
    EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    // The keyboard decoy came last: no feature report, and the signature
    // names that first.
    EXPECT_EQ(rig.session.g_IspCaps().FeatureReportByteLength, 0);
    const SignatureCondition* failed = FirstFailingCondition(rig.session.g_IspCaps());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->field, "FeatureReportByteLength");
}

TEST(Search, TakesTheFirstOfTwoBootLoadersAndStopsThere) {
    SessionRig rig(QUELLARD, {"second"});
    rig.session.OpenIspDevice();
    EXPECT_EQ(held_device(rig), "sim:boot-loader");
    for (const auto& call : rig.transport.calls()) EXPECT_NE(call.device, "sim:boot-loader-2");
}

TEST(Search, WithADeviceFilterConsidersOnlyThatNode) {
    struct Case {
        const char* filter;
        const char* held;  // "" for none
    };
    for (const Case& c : {Case{"sim:boot-loader-2", "sim:boot-loader-2"},
                          Case{"sim:boot-loader", "sim:boot-loader"},
                          Case{"sim:decoy-usb-isp2", ""}, Case{"/dev/hidraw9", ""}}) {
        SCOPED_TRACE(c.filter);
        SessionRig rig(QUELLARD, {"decoy:usb-isp2", "second"});
        rig.session.set_device_filter(c.filter);
        rig.session.OpenIspDevice();
        EXPECT_EQ(rig.session.g_hIspDevice() != INVALID_HANDLE_VALUE, *c.held != '\0');
        if (*c.held != '\0') {
            EXPECT_EQ(held_device(rig), c.held);
        }
        for (const auto& call : rig.calls("open")) EXPECT_EQ(call.device, c.filter);
    }
}

TEST(Reconnect, FindsAnAttachedBootLoaderAtOnceWithoutWalkOrWait) {
    SessionRig rig;
    rig.sinks.on_box = [&](const RecordedBox&) {
        EXPECT_NE(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE) << "held while the box is up";
    };
    rig.session.OnReconnect();
    EXPECT_EQ(rig.sinks.events,
              (std::vector<std::string>{"show fields", "disable buttons", "box ISP Device Found !",
                                        "take fields", "enable buttons"}));
    EXPECT_EQ(rig.sinks.boxes[0].icon, MessageIcon::Information);
    EXPECT_EQ(rig.sinks.boxes[0].owner, MessageOwner::Application);
    EXPECT_EQ(rig.walk.walks(), 0);
    EXPECT_EQ(rig.clock.now_ms(), 0);
    EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(rig.transport.open_handle_count(), 0);
}

TEST(Reconnect, WithNoBootLoaderWalksOnceThenTries31TimesOneSecondApart) {
    SessionRig rig(QUELLARD, {"absent"});
    rig.sinks.on_box = [&](const RecordedBox&) { EXPECT_EQ(rig.walk.walks(), 1); };
    rig.session.OnReconnect();
    EXPECT_EQ(rig.walk.walks(), 1);
    std::vector<std::int64_t> searches;
    for (const auto& call : rig.calls("enumerate")) searches.push_back(call.at_ms);
    std::vector<std::int64_t> expected{0};
    for (int attempt = 1; attempt <= 31; ++attempt)
        expected.push_back(std::int64_t{attempt} * 1000);
    EXPECT_EQ(searches, expected);
    EXPECT_EQ(rig.clock.now_ms(), 31000);
    ASSERT_EQ(rig.sinks.boxes.size(), 1U);
    EXPECT_EQ(rig.sinks.boxes[0].text, "Time Out !! Please check device and try again.");
    EXPECT_EQ(rig.sinks.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(rig.sinks.boxes[0].owner, MessageOwner::Dialog);
    EXPECT_EQ(rig.sinks.events.back(), "enable buttons");
    EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
}

TEST(Reconnect, FindsABootLoaderThatAppearsDuringTheAttemptsAndStopsTrying) {
    SessionRig rig(QUELLARD, {"appear-after:5000"});
    rig.session.OnReconnect();
    EXPECT_EQ(rig.walk.walks(), 1);
    EXPECT_EQ(rig.clock.now_ms(), 5000);
    EXPECT_EQ(rig.calls("enumerate").size(), 6U);
    EXPECT_EQ(rig.sinks.box_texts(), (std::vector<std::string>{"ISP Device Found !"}));
    EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(rig.transport.open_handle_count(), 0);
}

TEST(Slot, StartsEmptyAndAnEndingSessionClosesAHandleStillHeld) {
    VirtualClock clock;
    hidsim::SimulatedHidTransport transport(sim_config(QUELLARD), clock);
    hidsim::SimulatedChipWalk walk;
    RecordingSinks sinks;
    {
        IspSession session(QUELLARD, transport, walk, clock, sinks.sinks());
        EXPECT_EQ(session.g_hIspDevice(), INVALID_HANDLE_VALUE);
        session.EnsureIspDevice();
        EXPECT_EQ(transport.open_handle_count(), 1);
    }
    EXPECT_EQ(transport.open_handle_count(), 0);
}

TEST(Slot, ASendWithRetryFromAnEmptySlotOpensWithoutWaitingAndSendsOnce) {
    SessionRig rig;
    rig.session.BuildMassErase();
    EXPECT_TRUE(rig.session.SendIspCommandWithRetry());
    EXPECT_EQ(rig.clock.now_ms(), 0);
    EXPECT_EQ(rig.calls("set feature").size(), 1U);
    EXPECT_NE(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
}

TEST(Slot, SendAndFetchFailWithNoDeviceHeldAndSaySo) {
    SessionRig rig(QUELLARD, {"absent"});
    EXPECT_FALSE(rig.session.SendIspCommand());
    EXPECT_FALSE(rig.session.FetchIspAnswer());
    EXPECT_EQ(rig.session.last_failure().detail, "no boot loader is open");
    EXPECT_TRUE(rig.transport.calls().empty());
}

}  // namespace
}  // namespace quell::hid::test
