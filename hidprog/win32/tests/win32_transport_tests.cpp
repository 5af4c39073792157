// The Win32 transport and walk on the platform's own calls, run under wine:
// what wine can show. Its HID bus lists a virtual mouse and keyboard (vendor
// 845E) and no host controller; feature reports, a real boot loader's
// capabilities and the hub driver requests need a real Windows machine.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/part.h"
#include "hidprog/core/interface_survey.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/signature.h"
#include "hidprog/core/transport.h"
#include "hidprog/tests/recording_sinks.h"
#include "hidprog/win32/hid_win32_transport.h"
#include "hidprog/win32/hub_driver_win32.h"

namespace quell::hid {
namespace {
// Ours, before windows.h makes the name its own macro.
constexpr HidHandle kNoHandle = INVALID_HANDLE_VALUE;
}  // namespace
}  // namespace quell::hid

#include <windows.h>

namespace quell::hid {
namespace {

using test::RecordingSinks;

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// can hold for bytes above 127.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The vendor and product a device path names ("...#vid_845e&pid_0001#...");
// -1 where the path names none.
struct PathIds {
    // Parsing reads at most four hex digits, so a found identifier lies between 0 and 0xFFFF and
    // can't be confused with -1. Callers test for >= 0 before comparing.
    int vendor = -1;
    int product = -1;
};

// Searches a lower-cased copy, so "VID_845E" and "vid_845e" read alike. The two identifiers are
// looked up independently, and either may be missing. A path holding "#vid_845e&pid_0001#" gives
// vendor 0x845E and product 1.
PathIds ids_in_path(const std::string& path) {
    PathIds ids;
    const std::string text = lower(path);
    unsigned value = 0;
    // The scan starts at the match itself, and a result of 1 means digits really followed the
    // prefix. With "vid_" followed by something that isn't hex, the vendor stays -1.
    if (const auto at = text.find("vid_");
        at != std::string::npos && std::sscanf(text.c_str() + at, "vid_%4x", &value) == 1) {
        ids.vendor = static_cast<int>(value);
    }
    // The variable still holds the vendor here, but it is read only after a successful scan, so a
    // path without a product can't pick up the vendor's number.
    if (const auto at = text.find("pid_");
        at != std::string::npos && std::sscanf(text.c_str() + at, "pid_%4x", &value) == 1) {
        ids.product = static_cast<int>(value);
    }
    return ids;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and don't compile in a function
// that returns one. A failed enumeration marks the test as failed, but the caller still gets
// whatever list there is.
std::vector<HidInterface> listed(HidTransport& transport) {
    std::vector<HidInterface> interfaces;
    EXPECT_TRUE(transport.enumerate(interfaces));
    return interfaces;
}

// The result points into the caller's vector, so that vector must outlive it and stay unchanged.
// The tests therefore keep the list in a local variable first. Null means no path names the
// vendor.
const HidInterface* wine_device(const std::vector<HidInterface>& interfaces) {
    for (const HidInterface& member : interfaces) {
        if (ids_in_path(member.path).vendor == 0x845E) return &member;
    }
    return nullptr;
}

// Here the macro is the one from windows.h, while the constant was taken from the project's own
// definition. The two must agree, since a failed open is recognised by comparing with the
// constant.
TEST(Win32Hid, NoHandleIsAllBitsSetOnBothSides) {
    EXPECT_EQ(reinterpret_cast<HidHandle>(INVALID_HANDLE_VALUE), kNoHandle);
}

TEST(Win32Hid, ListsWinesVirtualDevicesWithTheAttributesAndCapabilitiesTheyHave) {
    const auto transport = make_win32_transport();
    const auto interfaces = listed(*transport);
    // Without this stop an empty list would skip the loop, and the test would pass without
    // checking a device.
    ASSERT_NE(wine_device(interfaces), nullptr) << "wine lists its mouse and keyboard";
    for (const HidInterface& member : interfaces) {
        SCOPED_TRACE(member.path);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(member.path.rfind(R"(\\?\)", 0), 0u) << "a device interface path";
        EXPECT_EQ(member.collection, 0) << "each interface is one top-level collection";
        const HidHandle handle = transport->open(member);
        ASSERT_NE(handle, kNoHandle) << DescribeFailure(transport->last_failure());

        // The attributes against the identifiers the path itself names.
        HidAttributes attributes;
        ASSERT_TRUE(transport->get_attributes(handle, attributes));
        const PathIds ids = ids_in_path(member.path);
        if (ids.vendor >= 0) {
            EXPECT_EQ(attributes.VendorID, ids.vendor);
        }
        if (ids.product >= 0) {
            EXPECT_EQ(attributes.ProductID, ids.product);
        }

        // A mouse and a keyboard of the generic desktop page, with input
        // reports: nothing like the boot loader, which has features only.
        HidCaps caps;
        ASSERT_TRUE(transport->get_caps(handle, caps))
            << DescribeFailure(transport->last_failure());
        EXPECT_EQ(caps.UsagePage, 0x01);
        EXPECT_TRUE(caps.Usage == 0x02 || caps.Usage == 0x06) << "usage " << caps.Usage;
        EXPECT_GT(caps.InputReportByteLength, 1);
        EXPECT_GE(caps.NumberLinkCollectionNodes, 1);
        // Null would mean that every condition held and the device passed for the boot loader, so
        // it is ruled out before the field is read. If a condition these devices also fail came to
        // be checked earlier, the expected field would change.
        const SignatureCondition* failing = FirstFailingCondition(caps);
        ASSERT_NE(failing, nullptr);
        EXPECT_EQ(failing->field, "FeatureReportByteLength");
        transport->close(handle);
    }
}

TEST(Win32Hid, SearchRejectsWinesDevicesAndReconnectShowsTheTimeOut) {
    const auto transport = make_win32_transport();
    const auto walk = make_win32_chip_walk();
    VirtualClock clock;
    RecordingSinks sinks;
    IspSession session(quell::QUELLARD, *transport, *walk, clock, sinks.sinks());

    session.OpenIspDevice();
    EXPECT_EQ(session.g_hIspDevice(), kNoHandle);
    EXPECT_EQ(session.g_IspCaps().UsagePage, 0x01) << "the last examined interface's capabilities";
    EXPECT_TRUE(sinks.boxes.empty()) << "every interface had its preparsed data";

    session.OnReconnect();
    EXPECT_EQ(session.g_hIspDevice(), kNoHandle);
    ASSERT_EQ(sinks.boxes.size(), 1u);
    EXPECT_EQ(sinks.boxes[0].text, text::kTimeOut);
    EXPECT_EQ(sinks.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(sinks.boxes[0].owner, MessageOwner::Dialog);
    EXPECT_EQ(clock.now_ms(), kReconnectAttempts * kAttemptWaitMs);
    ASSERT_GE(sinks.events.size(), 4u);
    EXPECT_EQ(sinks.events[0], "show fields");
    EXPECT_EQ(sinks.events[1], "disable buttons");
    EXPECT_EQ(sinks.events[sinks.events.size() - 2], "take fields");
    EXPECT_EQ(sinks.events.back(), "enable buttons");
    EXPECT_TRUE(sinks.buttons_enabled);
}

TEST(Win32Hid, OpeningAPathThatDoesNotExistGivesTheCallAndTheSystemsError) {
    const auto transport = make_win32_transport();
    const std::string path =
        R"(\\?\hid#vid_0000&pid_0000#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    // The interface is built by hand, so open is exercised without a prior enumeration.
    EXPECT_EQ(transport->open(HidInterface{path, 0}), kNoHandle);
    const HidFailure& failure = transport->last_failure();
    EXPECT_EQ(failure.call, "CreateFileA " + path);
    EXPECT_EQ(failure.error_number, static_cast<int>(ERROR_FILE_NOT_FOUND));
    // The code in the system's words (wine's), as `list` gives it.
    EXPECT_EQ(DescribeFailure(failure), "CreateFileA " + path + ": File not found (error 2)");
}

TEST(Win32Hid, RefusesHandlesItDidNotOpenOrHasClosed) {
    const auto transport = make_win32_transport();
    const auto interfaces = listed(*transport);
    const HidInterface* mouse = wine_device(interfaces);
    ASSERT_NE(mouse, nullptr);
    const HidHandle handle = transport->open(*mouse);
    ASSERT_NE(handle, kNoHandle);
    // The variable keeps its old value after the close, and the loop below uses it as a stale
    // handle.
    transport->close(handle);
    transport->close(handle);  // a second close touches nothing
    transport->close(kNoHandle);

    std::uint8_t report[268] = {2};
    std::u16string text;
    HidAttributes attributes;
    HidCaps caps;
    struct Call {
        const char* name;
        bool result;
    };
    for (const HidHandle stale : {handle, HidHandle{0x1234}, kNoHandle}) {
        // Braced initialisers run in the order written, so all five calls are made before the
        // first result is checked, with HidD_GetFeature last.
        const Call calls[] = {
            {"HidD_GetAttributes", transport->get_attributes(stale, attributes)},
            {"HidD_GetPreparsedData", transport->get_caps(stale, caps)},
            {"HidD_GetIndexedString", transport->get_indexed_string(stale, 1, text)},
            {"HidD_SetFeature", transport->set_feature(stale, report, sizeof report)},
            {"HidD_GetFeature", transport->get_feature(stale, report, sizeof report)},
        };
        for (const Call& call : calls) {
            SCOPED_TRACE(call.name);
            EXPECT_FALSE(call.result);
        }
        // Only the latest failure can be read back, hence the check on the last call in the list.
        EXPECT_EQ(transport->last_failure().call, "HidD_GetFeature");
        EXPECT_EQ(transport->last_failure().error_number, static_cast<int>(ERROR_INVALID_HANDLE));
    }
}

TEST(Win32Hid, WinesDevicesRefuseFeatureReportsAndStringsWithTheSystemsError) {
    const auto transport = make_win32_transport();
    const auto interfaces = listed(*transport);
    const HidInterface* mouse = wine_device(interfaces);
    ASSERT_NE(mouse, nullptr);
    const HidHandle handle = transport->open(*mouse);
    ASSERT_NE(handle, kNoHandle);

    std::uint8_t report[268];
    // The fill makes a stray write visible. The report number goes into the first byte afterwards,
    // since the fill would overwrite it.
    std::memset(report, 0x5A, sizeof report);
    report[0] = 2;
    EXPECT_FALSE(transport->set_feature(handle, report, sizeof report));
    EXPECT_EQ(transport->last_failure().call, "HidD_SetFeature");
    // Only the presence of an error code is checked, not which one the system chose.
    EXPECT_NE(transport->last_failure().error_number, 0);
    EXPECT_EQ(report[0], 2);
    EXPECT_EQ(report[267], 0x5A) << "the caller's report is left as it was";

    EXPECT_FALSE(transport->get_feature(handle, report, sizeof report));
    EXPECT_EQ(transport->last_failure().call, "HidD_GetFeature");
    EXPECT_NE(transport->last_failure().error_number, 0);

    std::u16string text = u"left";
    EXPECT_FALSE(transport->get_indexed_string(handle, kIspStringIndex, text));
    EXPECT_EQ(transport->last_failure().call, "HidD_GetIndexedString");
    EXPECT_NE(transport->last_failure().error_number, 0);

    // Lengths the calls cannot take are refused before the system sees them.
    for (const std::size_t length : {std::size_t{0}, std::size_t{0x10000}}) {
        EXPECT_FALSE(transport->set_feature(handle, report, length));
        EXPECT_EQ(transport->last_failure().error_number,
                  static_cast<int>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(transport->get_feature(handle, report, length));
        EXPECT_EQ(transport->last_failure().error_number,
                  static_cast<int>(ERROR_INVALID_PARAMETER));
    }
    transport->close(handle);
}

TEST(Win32ChipWalk, FindsNoHostControllerUnderWineAndCallsNoneUnreachable) {
    const auto walk = make_win32_chip_walk();
    // Starting from -1 shows that the walk itself wrote the 0.
    int count = -1;
    walk->CountAttachedChips(&count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(walk->unreachable_devices().empty());
}

TEST(Win32HubDriver, GivesTheSystemsErrorForAControllerThatIsNotThere) {
    const auto driver = make_win32_hub_driver();
    std::uint32_t error = 0;
    EXPECT_EQ(driver->open(uR"(\\.\HCD0)", error), HubDriver::kNoHandle);
    EXPECT_EQ(error, kErrorFileNotFound);
    // A name with no counterpart in the ANSI code page is not opened at all.
    error = 0;
    // 0xD800 is half of a surrogate pair and no character on its own, so the conversion fails. The
    // literal isn't raw, because the escape must be interpreted, and its backslashes are therefore
    // doubled.
    EXPECT_EQ(driver->open(u"\\\\.\\HUB\xD800", error), HubDriver::kNoHandle);
    EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(driver->describe_error(ERROR_ACCESS_DENIED), "Access denied (error 5)");
    // Expected where the system has no text for a code: the number alone, in decimal, 0x12345
    // being 74565.
    EXPECT_EQ(driver->describe_error(0x12345), "error 74565");
}

}  // namespace
}  // namespace quell::hid
