// The hidraw transport against emulated kernel devices: unmodified hidapi
// lists them, the hidraw ioctls reach handlers that answer as the simulated
// boot loader does, and the search and the update run through the session.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/part.h"
#include "common/testing/temp_dir.h"
#include "hidprog/core/interface_survey.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/report_descriptor.h"
#include "hidprog/linux/linux_hid.h"
#include "hidprog/linux/tests/emulated_machine.h"
#include "hidprog/sim/boot_loader_model.h"
#include "hidprog/sim/sim_devices.h"
#include "hidprog/tests/recording_sinks.h"

namespace quell::hid {
namespace {

using emul::Bytes;
using emul::bytes_of;
using emul::EmulatedMachine;
using emul::HidDeviceSetup;
using emul::PluggedHid;

const Bytes& boot_loader_descriptor() { return hidsim::BootLoaderModel::report_descriptor(); }

HidDeviceSetup boot_loader(std::uint32_t flash_size = 65536) {
    HidDeviceSetup setup;
    setup.report_descriptor = boot_loader_descriptor();
    setup.flash_size = flash_size;
    return setup;
}

std::vector<HidCaps> parsed(const Bytes& descriptor) {
    std::vector<HidCaps> collections;
    DescriptorError error;
    EXPECT_TRUE(parse_report_descriptor(descriptor.data(), descriptor.size(), collections, error))
        << error.what;
    return collections;
}

// A session on the production transport and walk, recording what the
// dialog would show.
struct EmulatedSession {
    explicit EmulatedSession(const quell::Part& part = quell::QUELLARD,
                             Clock& clock = system_clock())
        : session(part, *transport, *walk, clock, sinks.sinks()) {}

    std::unique_ptr<HidrawTransport> transport = make_hidraw_transport();
    std::unique_ptr<ChipWalk> walk = make_libusb_chip_walk();
    test::RecordingSinks sinks;
    IspSession session;
};

// The one mass-erase report, to see which device the search took.
void send_mass_erase(IspSession& session) {
    session.BuildMassErase();
    EXPECT_TRUE(session.SendIspCommand()) << session.last_failure().call;
}

TEST(HidrawTransport, ListsNoInterfaceOnAMachineWithoutDevices) {
    EmulatedMachine machine(/*root_hub=*/false);
    auto transport = make_hidraw_transport();
    std::vector<HidInterface> interfaces{{"stale", 3}};
    EXPECT_TRUE(transport->enumerate(interfaces));
    EXPECT_TRUE(interfaces.empty());
}

TEST(HidrawTransport, ListsEachNodeOncePerTopLevelCollectionInDescriptorOrder) {
    // Two application collections, the second with several usages, which
    // hidapi lists as several entries of the same node.
    const Bytes two_collections{
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // vendor page, usage 1
        0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x85, 0x01, 0x09, 0x01, 0x95,
        0x08, 0xB1, 0x02, 0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,  // consumer page, usage 1
        0x85, 0x02, 0x09, 0xE9, 0x09, 0xEA, 0x09, 0xE2, 0x15, 0x00, 0x25, 0x01,
        0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x95, 0x05, 0x81, 0x01, 0xC0};
    EmulatedMachine machine;
    HidDeviceSetup first;
    first.report_descriptor = two_collections;
    const PluggedHid& a = machine.plug_hid(first);
    const PluggedHid& b = machine.plug_hid(boot_loader());
    auto transport = make_hidraw_transport();

    std::vector<HidInterface> interfaces;
    ASSERT_TRUE(transport->enumerate(interfaces));
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_EQ(interfaces[0].path, a.node);
    EXPECT_EQ(interfaces[0].collection, 0);
    EXPECT_EQ(interfaces[1].path, a.node);
    EXPECT_EQ(interfaces[1].collection, 1);
    EXPECT_EQ(interfaces[2].path, b.node);
    EXPECT_EQ(interfaces[2].collection, 0);

    const std::vector<HidCaps> expected{parsed(two_collections)[0], parsed(two_collections)[1],
                                        parsed(boot_loader_descriptor())[0]};
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const HidHandle handle = transport->open(interfaces[i]);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << transport->last_failure().call;
        HidCaps caps;
        EXPECT_TRUE(transport->get_caps(handle, caps)) << transport->last_failure().detail;
        EXPECT_EQ(caps, expected[i]) << "interface " << i;
        transport->close(handle);
    }
    EXPECT_EQ(parsed(two_collections)[1].UsagePage, 0x0C);
}

struct BadDescriptorCase {
    const char* name;
    Bytes sysfs_and_device;  // the descriptor both sysfs and the node give
    std::optional<int> claimed_size;
    const char* call;
};

// Cases print as their names in test listings.
void PrintTo(const BadDescriptorCase& c, std::ostream* os) { *os << c.name; }

class BadDescriptors : public ::testing::TestWithParam<BadDescriptorCase> {};

TEST_P(BadDescriptors, GiveOneInterfaceWhoseCapabilityQueryFails) {
    EmulatedMachine machine;
    HidDeviceSetup setup;
    setup.report_descriptor = GetParam().sysfs_and_device;
    const PluggedHid& device = machine.plug_hid(setup);
    if (GetParam().claimed_size) device.hid->claim_descriptor_size(*GetParam().claimed_size);
    machine.plug_hid(boot_loader());
    auto transport = make_hidraw_transport();

    std::vector<HidInterface> interfaces;
    ASSERT_TRUE(transport->enumerate(interfaces));
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].path, device.node);
    const HidHandle handle = transport->open(interfaces[0]);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    HidAttributes attributes;
    EXPECT_TRUE(transport->get_attributes(handle, attributes));
    HidCaps caps;
    EXPECT_FALSE(transport->get_caps(handle, caps));
    EXPECT_EQ(transport->last_failure().call.rfind(GetParam().call, 0), 0u)
        << transport->last_failure().call;
    transport->close(handle);
}

Bytes oversized_descriptor() {
    Bytes bytes = boot_loader_descriptor();
    bytes.resize(5000, 0);  // zero bytes are empty main items: still parsable
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, BadDescriptors,
    ::testing::Values(
        BadDescriptorCase{"cut_inside_an_item",
                          hidsim::decoy_descriptor(hidsim::Decoy::CapsQueryFails), std::nullopt,
                          "parse report descriptor"},
        BadDescriptorCase{"without_a_top_level_collection", Bytes{0x06, 0x00, 0xFF, 0x09, 0x01},
                          std::nullopt, "parse report descriptor"},
        BadDescriptorCase{"larger_than_the_kernel_keeps", oversized_descriptor(), std::nullopt,
                          "ioctl (GRDESCSIZE)"},
        BadDescriptorCase{"a_size_claimed_past_the_kernels_limit", boot_loader_descriptor(), 4097,
                          "ioctl (GRDESCSIZE)"},
        BadDescriptorCase{"a_negative_size", boot_loader_descriptor(), -1, "ioctl (GRDESCSIZE)"}),
    [](const ::testing::TestParamInfo<BadDescriptorCase>& param) {
        return std::string(param.param.name);
    });

TEST(HidrawTransport, ReadsVendorProductAndReleaseFromTheDevice) {
    EmulatedMachine machine;
    HidDeviceSetup setup = boot_loader();
    setup.vendor = 0x0483;
    setup.product_id = 0xDF11;
    setup.release = 0x2201;
    machine.plug_hid(setup);
    auto transport = make_hidraw_transport();
    std::vector<HidInterface> interfaces;
    ASSERT_TRUE(transport->enumerate(interfaces));
    ASSERT_EQ(interfaces.size(), 1u);
    const HidHandle handle = transport->open(interfaces[0]);
    HidAttributes attributes;
    ASSERT_TRUE(transport->get_attributes(handle, attributes));
    EXPECT_EQ(attributes.VendorID, 0x0483);
    EXPECT_EQ(attributes.ProductID, 0xDF11);
    EXPECT_EQ(attributes.VersionNumber, 0x2201);
    transport->close(handle);
}

struct StringOneCase {
    const char* name;
    std::uint8_t i_manufacturer, i_product, i_serial;
    std::optional<Bytes> manufacturer, product, serial;
    // What the device answers when asked itself: language, string 1.
    std::optional<std::uint16_t> language;
    std::optional<std::u16string> device_string;
    std::optional<std::u16string> expected;  // nothing: the string cannot be read
    int device_requests;                     // control requests the device received
};

// Cases print as their names in test listings.
void PrintTo(const StringOneCase& c, std::ostream* os) { *os << c.name; }

class StringOne : public ::testing::TestWithParam<StringOneCase> {};

TEST_P(StringOne, ComesFromTheAttributeWithIndexOneOrElseFromTheDevice) {
    const StringOneCase& c = GetParam();
    EmulatedMachine machine;
    HidDeviceSetup setup = boot_loader();
    setup.i_manufacturer = c.i_manufacturer;
    setup.i_product = c.i_product;
    setup.i_serial = c.i_serial;
    setup.manufacturer = c.manufacturer;
    setup.product = c.product;
    setup.serial = c.serial;
    const PluggedHid& device = machine.plug_hid(setup);
    if (c.language) {
        device.usb->answer_string(0, 0,
                                  {4, 3, static_cast<std::uint8_t>(*c.language & 0xFF),
                                   static_cast<std::uint8_t>(*c.language >> 8)});
        if (c.device_string)
            device.usb->answer_string(1, *c.language, emul::string_descriptor(*c.device_string));
    }
    auto transport = make_hidraw_transport();
    std::vector<HidInterface> interfaces;
    ASSERT_TRUE(transport->enumerate(interfaces));
    ASSERT_EQ(interfaces.size(), 1u);
    const HidHandle handle = transport->open(interfaces[0]);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    std::u16string text = u"untouched";
    const bool read = transport->get_indexed_string(handle, 1, text);
    EXPECT_EQ(read, c.expected.has_value()) << DescribeFailure(transport->last_failure());
    if (c.expected) {
        EXPECT_EQ(text, *c.expected);
    }
    EXPECT_EQ(device.usb->requests().size(), static_cast<std::size_t>(c.device_requests));
    transport->close(handle);
}

const auto kIsp = bytes_of("USB ISP\n");
const auto kOther = bytes_of("Something else\n");

INSTANTIATE_TEST_SUITE_P(
    Sources, StringOne,
    ::testing::Values(
        StringOneCase{"i_manufacturer_is_1", 1, 2, 3, kIsp, kOther, kOther, {}, {}, u"USB ISP", 0},
        StringOneCase{"i_product_is_1", 2, 1, 3, kOther, kIsp, kOther, {}, {}, u"USB ISP", 0},
        StringOneCase{"i_serial_number_is_1", 2, 3, 1, kOther, kOther, kIsp, {}, {}, u"USB ISP", 0},
        StringOneCase{"a_trailing_space_stays",
                      1,
                      0,
                      0,
                      bytes_of("USB ISP \n"),
                      {},
                      {},
                      {},
                      {},
                      u"USB ISP ",
                      0},
        StringOneCase{
            "letter_case_stays", 1, 0, 0, bytes_of("usb isp\n"), {}, {}, {}, {}, u"usb isp", 0},
        StringOneCase{"only_the_kernels_line_feed_goes",
                      1,
                      0,
                      0,
                      bytes_of("USB ISP\n\n"),
                      {},
                      {},
                      {},
                      {},
                      u"USB ISP\n",
                      0},
        StringOneCase{"utf8_becomes_utf16_exactly",
                      1,
                      0,
                      0,
                      bytes_of("Pr\xc3\xbc"
                               "fger\xc3\xa4t \xf0\x9f\x94\x8c\n"),
                      {},
                      {},
                      {},
                      {},
                      u"Pr\u00fcfger\u00e4t \U0001F50C",
                      0},
        StringOneCase{"none_is_1_so_the_device_is_asked_in_its_first_language",
                      2,
                      3,
                      0,
                      kOther,
                      kOther,
                      {},
                      0x0407,
                      u"USB ISP",
                      u"USB ISP",
                      2},
        StringOneCase{"index_1_without_its_attribute_asks_the_device",
                      1,
                      2,
                      0,
                      {},
                      kOther,
                      {},
                      0x0409,
                      u"USB ISP",
                      u"USB ISP",
                      2},
        StringOneCase{
            "a_device_that_stalls_gives_no_string", 0, 0, 0, {}, {}, {}, 0x0409, {}, {}, 2},
        StringOneCase{
            "a_device_without_languages_gives_no_string", 0, 0, 0, {}, {}, {}, {}, {}, {}, 1}),
    [](const ::testing::TestParamInfo<StringOneCase>& param) {
        return std::string(param.param.name);
    });

TEST(HidrawSearch, PassesOverEveryDecoyAndTakesTheBootLoader) {
    hidsim::SimConfig config;
    config.decoys = {hidsim::Decoy::WrongCaps, hidsim::Decoy::LowerCaseString,
                     hidsim::Decoy::LongerString, hidsim::Decoy::FeatureLength267,
                     hidsim::Decoy::CapsQueryFails};
    EmulatedMachine machine;
    std::vector<const PluggedHid*> devices;
    for (const hidsim::SimDevice& device : hidsim::sim_devices(config))
        devices.push_back(&machine.plug_sim_device(device));
    ASSERT_EQ(devices.size(), 6u);
    EmulatedSession rig;

    rig.session.OpenIspDevice();
    ASSERT_NE(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(rig.sinks.box_texts(),
              std::vector<std::string>{std::string(text::kPreparedDataFail)});
    // The boot loader's descriptor is the only one the session holds open.
    EXPECT_EQ(machine.testbed().open_node_descriptors(), 1);
    send_mass_erase(rig.session);
    for (std::size_t i = 0; i + 1 < devices.size(); ++i)
        EXPECT_TRUE(devices[i]->hid->received().empty()) << "decoy " << i;
    EXPECT_EQ(devices.back()->hid->received().size(), 1u);
    rig.session.ReleaseIspDevice();
    EXPECT_EQ(machine.testbed().open_node_descriptors(), 0);
}

TEST(HidrawSearch, TakesTheFirstOfTwoBootLoaders) {
    EmulatedMachine machine;
    const PluggedHid& first = machine.plug_hid(boot_loader());
    const PluggedHid& second = machine.plug_hid(boot_loader());
    EmulatedSession rig;
    rig.session.OpenIspDevice();
    send_mass_erase(rig.session);
    EXPECT_EQ(first.hid->received().size(), 1u);
    EXPECT_TRUE(second.hid->received().empty());
    rig.session.ReleaseIspDevice();
}

TEST(HidrawSearch, LeavesNoDescriptorOpenWhenNothingMatches) {
    hidsim::SimConfig config;
    config.decoys = {hidsim::Decoy::WrongCaps, hidsim::Decoy::LongerString,
                     hidsim::Decoy::FeatureLength267};
    config.boot_loaders = 0;
    EmulatedMachine machine;
    for (const hidsim::SimDevice& device : hidsim::sim_devices(config))
        machine.plug_sim_device(device);
    EmulatedSession rig;
    rig.session.OpenIspDevice();
    EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(machine.testbed().open_node_descriptors(), 0);
    EXPECT_TRUE(rig.sinks.boxes.empty());
}

TEST(HidrawSearch, SkipsANodeItMayNotOpenAndNamesIt) {
    EmulatedMachine machine;
    const PluggedHid& locked = machine.plug_hid(boot_loader());
    const PluggedHid& open = machine.plug_hid(boot_loader());
    ASSERT_EQ(chmod(machine.testbed().node_file(locked.node).c_str(), 0), 0);
    emul::WithoutPermissionOverride as_a_user;
    if (geteuid() == 0 && !as_a_user.active())
        GTEST_SKIP() << "running as root without the right to drop file-permission overrides";
    EmulatedSession rig;

    rig.session.OpenIspDevice();
    send_mass_erase(rig.session);
    EXPECT_TRUE(locked.hid->received().empty());
    EXPECT_EQ(open.hid->received().size(), 1u);
    EXPECT_EQ(rig.transport->nodes_denied(), std::vector<std::string>{locked.node});
    rig.session.ReleaseIspDevice();
}

TEST(HidrawTransport, NamesTheCallAndErrnoOfAFailedOpen) {
    EmulatedMachine machine;
    const PluggedHid& locked = machine.plug_hid(boot_loader());
    ASSERT_EQ(chmod(machine.testbed().node_file(locked.node).c_str(), 0), 0);
    emul::WithoutPermissionOverride as_a_user;
    if (geteuid() == 0 && !as_a_user.active())
        GTEST_SKIP() << "running as root without the right to drop file-permission overrides";
    auto transport = make_hidraw_transport();
    std::vector<HidInterface> interfaces;
    ASSERT_TRUE(transport->enumerate(interfaces));
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(transport->open(interfaces[0]), INVALID_HANDLE_VALUE);
    EXPECT_EQ(transport->last_failure().call, "open " + locked.node);
    EXPECT_EQ(transport->last_failure().error_number, EACCES);
    // A new listing starts a new account of refusals.
    ASSERT_TRUE(transport->enumerate(interfaces));
    EXPECT_TRUE(transport->nodes_denied().empty());
}

TEST(HidrawTransport, FailsEveryCallOnADeviceThatWasUnpluggedAndNeverHangs) {
    EmulatedMachine machine;
    const PluggedHid& device = machine.plug_hid(boot_loader());
    device.hid->unplug_at_set(2, [&machine, &device] { machine.unplug(device); });
    auto transport = make_hidraw_transport();
    std::vector<HidInterface> interfaces;
    ASSERT_TRUE(transport->enumerate(interfaces));
    ASSERT_EQ(interfaces.size(), 1u);
    const HidHandle handle = transport->open(interfaces[0]);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    std::vector<std::uint8_t> report(268, 0);
    report[0] = 2;
    report[1] = 0xA7;
    ASSERT_TRUE(transport->set_feature(handle, report.data(), report.size()));
    EXPECT_FALSE(transport->set_feature(handle, report.data(), report.size()));
    EXPECT_EQ(transport->last_failure().call, "ioctl (SFEATURE)");
    EXPECT_EQ(transport->last_failure().error_number, ENODEV);
    report[0] = 1;
    EXPECT_FALSE(transport->get_feature(handle, report.data(), report.size()));
    EXPECT_EQ(transport->last_failure().call, "ioctl (GFEATURE)");
    EXPECT_EQ(transport->last_failure().error_number, ENODEV);
    HidAttributes attributes;
    EXPECT_FALSE(transport->get_attributes(handle, attributes));
    transport->close(handle);

    EXPECT_EQ(transport->open(interfaces[0]), INVALID_HANDLE_VALUE);
    EXPECT_EQ(transport->last_failure().error_number, ENOENT);
    ASSERT_TRUE(transport->enumerate(interfaces));
    EXPECT_TRUE(interfaces.empty());
    EXPECT_TRUE(transport->nodes_denied().empty());
}

TEST(HidrawTransport, RefusesAShortAnswerAndLeavesTheBufferAsItWas) {
    EmulatedMachine machine;
    const PluggedHid& device = machine.plug_hid(boot_loader());
    device.hid->answer_short(100);
    auto transport = make_hidraw_transport();
    std::vector<HidInterface> interfaces;
    ASSERT_TRUE(transport->enumerate(interfaces));
    const HidHandle handle = transport->open(interfaces.at(0));
    std::vector<std::uint8_t> request(268, 0);
    request[0] = 2;
    request[1] = 0xAA;
    request[8] = 1;  // length 256 at address 0
    ASSERT_TRUE(transport->set_feature(handle, request.data(), request.size()))
        << transport->last_failure().detail;
    std::vector<std::uint8_t> answer(268, 0x33);
    answer[0] = 1;
    const std::vector<std::uint8_t> before = answer;
    EXPECT_FALSE(transport->get_feature(handle, answer.data(), answer.size()));
    EXPECT_EQ(transport->last_failure().call, "ioctl (GFEATURE)");
    EXPECT_EQ(answer, before);
    transport->close(handle);
}

TEST(HidrawTransport, RefusesCallsOnHandlesItNeverGave) {
    EmulatedMachine machine;
    auto transport = make_hidraw_transport();
    std::uint8_t report[268] = {2};
    EXPECT_FALSE(transport->set_feature(42, report, sizeof report));
    EXPECT_EQ(transport->last_failure().error_number, EBADF);
    HidCaps caps;
    EXPECT_FALSE(transport->get_caps(INVALID_HANDLE_VALUE, caps));
    transport->close(INVALID_HANDLE_VALUE);
    transport->close(42);
}

// A whole update of each part through hidapi, hidraw and the emulated boot
// loader, on the real clock.
class HidrawUpdate : public ::testing::TestWithParam<const char*> {};

TEST_P(HidrawUpdate, LeavesTheImageInTheFlashAndTheBootLoaderLeft) {
    const quell::Part part = *quell::find_part(GetParam());
    const auto flash_size = static_cast<std::uint32_t>(part.flash_size);
    EmulatedMachine machine;
    hidsim::SimConfig config;
    config.decoys = {hidsim::Decoy::WrongCaps, hidsim::Decoy::FeatureLength267};
    for (hidsim::SimDevice& device : hidsim::sim_devices(config)) {
        if (device.boot_loader < 0) {
            machine.plug_sim_device(device);
        }
    }
    const PluggedHid& loader = machine.plug_hid(boot_loader(flash_size));
    quell::testing::TempDir dir;
    std::string image(flash_size - 1000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    EmulatedSession rig(part);
    rig.session.set_file_path(dir.write("image.bin", image));

    rig.session.OnAutoUpdate();
    EXPECT_EQ(rig.sinks.box_texts(), std::vector<std::string>{std::string(text::kAutoUpdateOk)});
    std::vector<std::uint8_t> expected(image.begin(), image.end());
    expected.resize(flash_size, 0xFF);
    EXPECT_TRUE(loader.hid->flash() == expected);
    EXPECT_TRUE(loader.hid->exited());
    EXPECT_EQ(machine.testbed().open_node_descriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, HidrawUpdate, ::testing::Values("QUELLARD", "QUELLINE"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

TEST(HidrawUpdate, ThatLosesTheDeviceMidWriteRetriesOnceAndFails) {
    EmulatedMachine machine;
    const PluggedHid& loader = machine.plug_hid(boot_loader());
    // Report 1 is the mass erase; report 10 is the ninth block write.
    loader.hid->unplug_at_set(10, [&machine, &loader] { machine.unplug(loader); });
    quell::testing::TempDir dir;
    VirtualClock clock;
    EmulatedSession rig(quell::QUELLARD, clock);
    rig.session.set_file_path(dir.write("image.bin", std::string(4096, '\x5A')));

    rig.session.OnAutoUpdate();
    EXPECT_TRUE(loader.hid->unplugged());
    EXPECT_EQ(rig.sinks.box_texts(), std::vector<std::string>{std::string(text::kWriteFail)});
    EXPECT_EQ(loader.hid->received().size(), 9u);
    // The settle after the erase, then the retry's one second before it
    // looked for the device again.
    EXPECT_EQ(clock.now_ms(), kSettleWaitMs + kRetryWaitMs);
    EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(machine.testbed().open_node_descriptors(), 0);
}

}  // namespace
}  // namespace quell::hid
