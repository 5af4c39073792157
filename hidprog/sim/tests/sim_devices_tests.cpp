#include "hidprog/sim/sim_devices.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hidprog/core/report_descriptor.h"
#include "hidprog/sim/boot_loader_model.h"

namespace quell::hidsim {
namespace {

using hid::HidCaps;

// The capabilities the programmer's search demands, every other count zero.
HidCaps signature_caps() {
    HidCaps caps;
    caps.UsagePage = 0xFF00;
    caps.Usage = 1;
    caps.FeatureReportByteLength = 268;
    caps.NumberLinkCollectionNodes = 1;
    caps.NumberFeatureButtonCaps = 2;
    caps.NumberFeatureValueCaps = 0;
    caps.NumberFeatureDataIndices = 2;
    return caps;
}

bool parse(const std::vector<std::uint8_t>& descriptor, std::vector<HidCaps>& collections,
           std::string& error) {
    hid::DescriptorError failure;
    const bool ok =
        hid::parse_report_descriptor(descriptor.data(), descriptor.size(), collections, failure);
    error = failure.what;
    return ok;
}

TEST(SimulatedDescriptors, BootLoaderParsesToExactlyTheSignature) {
    std::vector<HidCaps> collections;
    std::string error;
    ASSERT_TRUE(parse(BootLoaderModel::report_descriptor(), collections, error)) << error;
    ASSERT_EQ(collections.size(), 1u);
    EXPECT_EQ(collections[0], signature_caps()) << hid::format_caps(collections[0]);
}

TEST(SimulatedDescriptors, EachDecoyFailsTheSearchAtItsOwnStep) {
    const auto feature_267 = [] {
        HidCaps caps = signature_caps();
        caps.FeatureReportByteLength = 267;
        return caps;
    }();
    struct Case {
        const char* name;
        Decoy decoy;
        bool parses;
        bool meets_signature;
    };
    const Case cases[] = {
        {"wrong capabilities", Decoy::WrongCaps, true, false},
        {"lower-case string", Decoy::LowerCaseString, true, true},
        {"longer string", Decoy::LongerString, true, true},
        {"feature length 267", Decoy::FeatureLength267, true, false},
        {"capability query fails", Decoy::CapsQueryFails, false, false},
    };
    for (const Case& c : cases) {
        std::vector<HidCaps> collections;
        std::string error;
        ASSERT_EQ(parse(decoy_descriptor(c.decoy), collections, error), c.parses) << c.name;
        if (!c.parses) {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(collections.size(), 1u) << c.name;
        EXPECT_EQ(collections[0] == signature_caps(), c.meets_signature)
            << c.name << "\n"
            << hid::format_caps(collections[0]);
        if (c.decoy == Decoy::FeatureLength267) {
            EXPECT_EQ(collections[0], feature_267);
        }
        if (c.decoy == Decoy::WrongCaps) {
            EXPECT_NE(collections[0].FeatureReportByteLength, 268);
        }
    }
}

TEST(SimulatedDevices, ListDecoysInTheirOrderThenTheBootLoaders) {
    SimConfig config;
    config.decoys = {Decoy::CapsQueryFails, Decoy::WrongCaps,        Decoy::LowerCaseString,
                     Decoy::LongerString,   Decoy::FeatureLength267, Decoy::WrongCaps};
    config.boot_loaders = 2;

    const std::vector<SimDevice> devices = sim_devices(config);

    struct Expected {
        std::string name;
        std::u16string string1;
        int boot_loader;
    };
    const Expected expected[] = {
        {"sim:decoy-caps-fails", u"USB ISP", -1},    {"sim:decoy-wrong-caps", u"Keyboard", -1},
        {"sim:decoy-usb-isp-lower", u"usb isp", -1}, {"sim:decoy-usb-isp2", u"USB ISP2", -1},
        {"sim:decoy-feature-267", u"USB ISP", -1},   {"sim:decoy-wrong-caps-2", u"Keyboard", -1},
        {"sim:boot-loader", u"USB ISP", 0},          {"sim:boot-loader-2", u"USB ISP", 1},
    };
    ASSERT_EQ(devices.size(), std::size(expected));
    std::set<std::string> names;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].name, expected[i].name) << i;
        EXPECT_TRUE(devices[i].string1 == expected[i].string1) << i;
        EXPECT_EQ(devices[i].boot_loader, expected[i].boot_loader) << i;
        names.insert(devices[i].name);
    }
    EXPECT_EQ(names.size(), devices.size());
    EXPECT_EQ(devices[6].report_descriptor, BootLoaderModel::report_descriptor());
}

TEST(SimulatedDevices, NoBootLoaderLeavesOnlyTheDecoys) {
    SimConfig config;
    config.decoys = {Decoy::WrongCaps};
    config.boot_loaders = 0;
    const std::vector<SimDevice> devices = sim_devices(config);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].boot_loader, -1);
}

}  // namespace
}  // namespace quell::hidsim

namespace quell::hidsim {
namespace {

TEST(SimulatedDevices, BoardsOfAProductionLineAreNamedFromOne) {
    SimConfig config;
    config.decoys = {Decoy::WrongCaps};
    config.boot_loaders = 3;
    config.board_names = true;
    const std::vector<SimDevice> devices = sim_devices(config);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].name, "sim:decoy-wrong-caps");
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(devices[static_cast<std::size_t>(k)].name, "board-" + std::to_string(k));
        EXPECT_EQ(devices[static_cast<std::size_t>(k)].boot_loader, k - 1);
    }
}

}  // namespace
}  // namespace quell::hidsim
