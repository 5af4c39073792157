// The pure rules of the string lookups: which string descriptor answers are
// taken, which sysfs attribute holds a string, and how its text is read.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hidprog/linux/usb_strings.h"

namespace quell::hid {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes descriptor_of(std::u16string_view text) {
    Bytes bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

struct VerdictCase {
    const char* name;
    Bytes answer;
    StringDescriptorVerdict verdict;
};

// Cases print as their names in test listings.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class StringDescriptorVerdicts : public testing::TestWithParam<VerdictCase> {};

TEST_P(StringDescriptorVerdicts, AreTheFirstConditionThatFails) {
    EXPECT_EQ(check_string_descriptor(GetParam().answer), GetParam().verdict);
}

// Cases that break several conditions at once show the order of the tests.
INSTANTIATE_TEST_SUITE_P(
    Answers, StringDescriptorVerdicts,
    testing::Values(
        VerdictCase{"the_chip_name", descriptor_of(u"QUELLARD"), StringDescriptorVerdict::Accepted},
        VerdictCase{"an_empty_text", {2, 3}, StringDescriptorVerdict::Accepted},
        VerdictCase{"nothing", {}, StringDescriptorVerdict::TooShort},
        VerdictCase{
            "one_byte_that_would_also_be_a_wrong_length", {2}, StringDescriptorVerdict::TooShort},
        VerdictCase{"a_device_descriptor_with_an_odd_length",
                    {3, 1, 0},
                    StringDescriptorVerdict::NotAString},
        VerdictCase{"blength_past_the_bytes_returned",
                    {18, 3, 'Q', 0},
                    StringDescriptorVerdict::LengthMismatch},
        VerdictCase{"blength_short_of_the_bytes_returned",
                    {2, 3, 'Q', 0},
                    StringDescriptorVerdict::LengthMismatch},
        VerdictCase{"an_odd_blength_that_also_mismatches",
                    {5, 3, 'Q', 0},
                    StringDescriptorVerdict::LengthMismatch},
        VerdictCase{"an_odd_length", {5, 3, 'Q', 0, 'U'}, StringDescriptorVerdict::OddLength}),
    [](const testing::TestParamInfo<VerdictCase>& param) { return std::string(param.param.name); });

TEST(StringDescriptorText, IsTheUnitsAfterTheHeaderLittleEndian) {
    EXPECT_EQ(string_descriptor_text(descriptor_of(u"QUELLARD")), u"QUELLARD");
    EXPECT_EQ(string_descriptor_text(descriptor_of(u"\u00e9\u4e2d")), u"\u00e9\u4e2d");
    EXPECT_EQ(string_descriptor_text(Bytes{2, 3}), u"");
}

TEST(StringDescriptorText, OfTheLongestDescriptorHas126Units) {
    const std::u16string longest(126, u'x');
    const Bytes bytes = descriptor_of(longest);
    ASSERT_EQ(bytes.size(), 254u);
    ASSERT_EQ(check_string_descriptor(bytes), StringDescriptorVerdict::Accepted);
    EXPECT_EQ(string_descriptor_text(bytes), longest);
}

TEST(FirstLanguage, IsTheFirstIdOfStringDescriptorZero) {
    EXPECT_EQ(first_language(Bytes{6, 3, 0x09, 0x04, 0x07, 0x04}), 0x0409);
    EXPECT_EQ(first_language(Bytes{4, 3, 0x07, 0x04}), 0x0407);
    EXPECT_EQ(first_language(Bytes{2, 3}), std::nullopt);              // no language at all
    EXPECT_EQ(first_language(Bytes{4, 1, 0x09, 0x04}), std::nullopt);  // not a string
    EXPECT_EQ(first_language(Bytes{8, 3, 0x09, 0x04}), std::nullopt);  // cut short
}

// An 18-byte device descriptor with the three string indices given.
Bytes device_descriptor(std::uint8_t manufacturer, std::uint8_t product, std::uint8_t serial) {
    return Bytes{18,   1,    0x00, 0x02,         0,       0,      0, 64, 0x83, 0x04, 0x50,
                 0x57, 0x00, 0x02, manufacturer, product, serial, 1};
}

struct AttributeCase {
    const char* name;
    Bytes descriptors;
    int index;
    StringAttribute attribute;
};

// Cases print as their names in test listings.
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class StringAttributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(StringAttributes, FollowTheDeviceDescriptor) {
    EXPECT_EQ(string_attribute_for(GetParam().descriptors, GetParam().index), GetParam().attribute);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, StringAttributes,
    testing::Values(
        AttributeCase{"manufacturer", device_descriptor(1, 2, 3), 1, StringAttribute::Manufacturer},
        AttributeCase{"product", device_descriptor(2, 1, 3), 1, StringAttribute::Product},
        AttributeCase{"serial_number", device_descriptor(2, 3, 1), 1, StringAttribute::Serial},
        AttributeCase{"none_of_them", device_descriptor(2, 3, 0), 1, StringAttribute::None},
        AttributeCase{"another_index", device_descriptor(1, 2, 3), 3, StringAttribute::Serial},
        AttributeCase{"the_first_of_two_fields", device_descriptor(0, 1, 1), 1,
                      StringAttribute::Product},
        AttributeCase{"index_zero_is_the_language_table", device_descriptor(0, 0, 0), 0,
                      StringAttribute::None},
        AttributeCase{"a_cut_descriptor", Bytes{18, 1, 0, 2, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 1}, 1,
                      StringAttribute::None},
        AttributeCase{"not_a_device_descriptor",
                      Bytes{18, 2, 0, 2, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, 1,
                      StringAttribute::None}),
    [](const testing::TestParamInfo<AttributeCase>& param) {
        return std::string(param.param.name);
    });

TEST(DeviceRelease, IsBcdDeviceLittleEndian) {
    EXPECT_EQ(device_release(device_descriptor(1, 2, 3)), 0x0200);
    EXPECT_EQ(device_release(Bytes{18, 1, 0, 2}), std::nullopt);
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct TextCase {
    const char* name;
    Bytes sysfs;
    std::optional<std::u16string> text;
};

// Cases print as their names in test listings.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SysfsTexts : public testing::TestWithParam<TextCase> {};

TEST_P(SysfsTexts, KeepEverythingButTheKernelsLineFeed) {
    EXPECT_EQ(sysfs_text_to_utf16(GetParam().sysfs), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, SysfsTexts,
    testing::Values(
        TextCase{"plain", bytes_of("USB ISP\n"), u"USB ISP"},
        TextCase{"trailing_space_stays", bytes_of("USB ISP \n"), u"USB ISP "},
        TextCase{"leading_space_stays", bytes_of(" USB ISP\n"), u" USB ISP"},
        TextCase{"only_one_line_feed_goes", bytes_of("USB ISP\n\n"), u"USB ISP\n"},
        TextCase{"a_carriage_return_stays", bytes_of("USB ISP\r\n"), u"USB ISP\r"},
        TextCase{"no_line_feed_at_all", bytes_of("USB ISP"), u"USB ISP"},
        TextCase{"case_stays", bytes_of("usb isp\n"), u"usb isp"},
        TextCase{"empty", bytes_of("\n"), u""},
        TextCase{"two_byte_forms",
                 bytes_of("Pr\xc3\xbc"
                          "fer\n"),
                 u"Pr\u00fcfer"},
        TextCase{"three_byte_forms", bytes_of("\xe4\xb8\xad\xef\xbf\xbd\n"), u"\u4e2d\ufffd"},
        TextCase{"four_byte_forms_become_a_surrogate_pair", bytes_of("\xf0\x9f\x94\x8c\n"),
                 u"\U0001F50C"},
        TextCase{"the_last_code_point", bytes_of("\xf4\x8f\xbf\xbf"), u"\U0010FFFF"},
        TextCase{"an_overlong_slash", bytes_of("\xc0\xaf"), std::nullopt},
        TextCase{"an_overlong_three_byte_form", bytes_of("\xe0\x80\xaf"), std::nullopt},
        TextCase{"an_encoded_surrogate", bytes_of("\xed\xa0\x80"), std::nullopt},
        TextCase{"past_the_last_code_point", bytes_of("\xf4\x90\x80\x80"), std::nullopt},
        TextCase{"a_cut_sequence", bytes_of("USB \xe4\xb8"), std::nullopt},
        TextCase{"a_cut_sequence_before_the_line_feed", bytes_of("USB \xe4\xb8\n"), std::nullopt},
        TextCase{"a_stray_continuation_byte", bytes_of("\x80"), std::nullopt},
        TextCase{"a_latin1_byte",
                 bytes_of("Pr\xfc"
                          "fer"),
                 std::nullopt}),
    [](const testing::TestParamInfo<TextCase>& param) { return std::string(param.param.name); });

TEST(SysfsText, KeepsAnEmbeddedNul) {
    const Bytes bytes{'U', 0, 'S', '\n'};
    EXPECT_EQ(sysfs_text_to_utf16(bytes), std::u16string(u"U\0S", 3));
}

}  // namespace
}  // namespace quell::hid
