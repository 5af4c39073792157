// How the boot loader is recognised among all HID interfaces: thirteen
// capability conditions, tested in a fixed order, then its string 1. Vendor
// and product identifiers play no part.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "hidprog/core/caps.h"

namespace quell::hid {

struct SignatureCondition {
    std::string_view field;  // the capability field's name, "FeatureReportByteLength"
    std::uint16_t HidCaps::*member;
    std::uint16_t required;
};

inline constexpr std::array<SignatureCondition, 13> kIspSignature{{
    {"FeatureReportByteLength", &HidCaps::FeatureReportByteLength, 268},
    {"Usage", &HidCaps::Usage, 1},
    {"UsagePage", &HidCaps::UsagePage, 0xFF00},
    {"NumberFeatureButtonCaps", &HidCaps::NumberFeatureButtonCaps, 2},
    {"NumberFeatureValueCaps", &HidCaps::NumberFeatureValueCaps, 0},
    {"NumberFeatureDataIndices", &HidCaps::NumberFeatureDataIndices, 2},
    {"NumberLinkCollectionNodes", &HidCaps::NumberLinkCollectionNodes, 1},
    {"NumberInputButtonCaps", &HidCaps::NumberInputButtonCaps, 0},
    {"NumberInputValueCaps", &HidCaps::NumberInputValueCaps, 0},
    {"NumberInputDataIndices", &HidCaps::NumberInputDataIndices, 0},
    {"NumberOutputButtonCaps", &HidCaps::NumberOutputButtonCaps, 0},
    {"NumberOutputValueCaps", &HidCaps::NumberOutputValueCaps, 0},
    {"NumberOutputDataIndices", &HidCaps::NumberOutputDataIndices, 0},
}};

inline constexpr int kIspStringIndex = 1;
// Compared exactly, letter case included.
inline constexpr std::u16string_view kIspString = u"USB ISP";

// The first condition `caps` fails, in the table's order; nullptr when all
// thirteen hold.
const SignatureCondition* FirstFailingCondition(const HidCaps& caps);

// "NumberFeatureButtonCaps is 1, not 2".
std::string DescribeFailedCondition(const SignatureCondition& condition, const HidCaps& caps);

}  // namespace quell::hid
