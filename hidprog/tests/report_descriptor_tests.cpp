#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hidprog/core/caps.h"
#include "hidprog/core/report_descriptor.h"

namespace quell::hid {

void PrintTo(const HidCaps& caps, std::ostream* os) { *os << "\n" << format_caps(caps); }

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const fs::path kCorpus = HID_DESCRIPTOR_CORPUS;

// The boot loader's descriptor: one vendor collection with two feature
// reports of 267 bytes after the ID (IDs 1 and 2), each a single-usage
// array item, so each gives one button cap and one data index.
const Bytes kBootLoaderDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x96, 0x0B, 0x01,  //   Report Count (267)
    0x85, 0x01,        //   Report ID (1)
    0x09, 0x01,        //   Usage (1)
    0xB1, 0x00,        //   Feature (Data, Array, Absolute)
    0x85, 0x02,        //   Report ID (2)
    0x09, 0x02,        //   Usage (2)
    0xB1, 0x00,        //   Feature (Data, Array, Absolute)
    0xC0,              // End Collection
};

struct Parsed {
    bool ok = false;
    std::vector<HidCaps> records;
    DescriptorError error;
};

// Each parse gets a heap block of exactly the descriptor's size, so a read
// one byte past the end is an AddressSanitizer report rather than luck.
Parsed parse(const Bytes& bytes) {
    auto block = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block.get());
    Parsed parsed;
    parsed.ok = parse_report_descriptor(block.get(), bytes.size(), parsed.records, parsed.error);
    return parsed;
}

std::optional<Bytes> read_hex_file(const fs::path& path, std::string& problem) {
    std::ifstream in(path);
    if (!in) {
        problem = "cannot open " + path.string();
        return std::nullopt;
    }
    Bytes bytes;
    std::string token;
    while (in >> token) {
        if (token.size() != 2 || std::isxdigit(static_cast<unsigned char>(token[0])) == 0 ||
            std::isxdigit(static_cast<unsigned char>(token[1])) == 0) {
            problem = "not a hexadecimal byte in " + path.string() + ": \"" + token + "\"";
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------------------
// The corpus: what Windows computed for real devices, one case per file.

constexpr const char* kCorpusMissing = "CorpusFolderMissing";

std::string corpus_missing() {
    return "no *.rpt_desc or *.caps files in " + kCorpus.string() +
           " (the corpus folder is missing or empty)";
}

// A name for each descriptor or capabilities file, so that one of a pair
// gone missing fails its case rather than dropping it.
std::vector<std::string> corpus_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kCorpus, ec)) {
        const fs::path& path = entry.path();
        if (path.extension() == ".rpt_desc" || path.extension() == ".caps")
            names.push_back(path.stem().string());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // A stand-in case keeps the suite visible, and fails saying why.
    if (names.empty()) names.emplace_back(kCorpusMissing);
    return names;
}

// The corpus's descriptors for the tests that only feed them to the parser;
// a missing corpus or an unreadable file fails the calling test, which would
// otherwise go on with fewer inputs than it claims.
std::vector<Bytes> corpus_descriptors() {
    std::vector<Bytes> descriptors;
    for (const std::string& name : corpus_names()) {
        if (name == kCorpusMissing) {
            ADD_FAILURE() << corpus_missing();
            continue;
        }
        std::string problem;
        if (auto bytes = read_hex_file(kCorpus / (name + ".rpt_desc"), problem))
            descriptors.push_back(std::move(*bytes));
        else
            ADD_FAILURE() << problem;
    }
    return descriptors;
}

class WindowsCorpus : public testing::TestWithParam<std::string> {};

TEST_P(WindowsCorpus, GivesTheCapabilitiesWindowsComputed) {
    if (GetParam() == kCorpusMissing) FAIL() << corpus_missing();
    std::string problem;
    const auto bytes = read_hex_file(kCorpus / (GetParam() + ".rpt_desc"), problem);
    ASSERT_TRUE(bytes) << problem;
    const fs::path caps_path = kCorpus / (GetParam() + ".caps");
    ASSERT_TRUE(fs::exists(caps_path)) << caps_path << " is missing";

    const Parsed parsed = parse(*bytes);
    ASSERT_TRUE(parsed.ok) << parsed.error.what;
    ASSERT_EQ(parsed.records.size(), 1u);
    EXPECT_EQ(format_caps(parsed.records[0]), read_text_file(caps_path));
}

INSTANTIATE_TEST_SUITE_P(Corpus, WindowsCorpus, testing::ValuesIn(corpus_names()),
                         [](const testing::TestParamInfo<std::string>& file) {
                             return file.param;
                         });

// ---------------------------------------------------------------------------
// The boot loader's signature.

TEST(BootLoaderDescriptor, MeetsTheSignatureTheSearchLooksFor) {
    const Parsed parsed = parse(kBootLoaderDescriptor);
    ASSERT_TRUE(parsed.ok) << parsed.error.what;
    ASSERT_EQ(parsed.records.size(), 1u);
    const HidCaps expected{
        .UsagePage = 0xFF00,
        .Usage = 1,
        .InputReportByteLength = 0,
        .OutputReportByteLength = 0,
        .FeatureReportByteLength = 268,
        .NumberLinkCollectionNodes = 1,
        .NumberInputButtonCaps = 0,
        .NumberInputValueCaps = 0,
        .NumberInputDataIndices = 0,
        .NumberOutputButtonCaps = 0,
        .NumberOutputValueCaps = 0,
        .NumberOutputDataIndices = 0,
        .NumberFeatureButtonCaps = 2,
        .NumberFeatureValueCaps = 0,
        .NumberFeatureDataIndices = 2,
    };
    EXPECT_EQ(parsed.records[0], expected);
}

TEST(FormatCaps, WritesFifteenLinesInThePlatformsOrder) {
    HidCaps caps;
    caps.UsagePage = 0xFF00;
    caps.Usage = 1;
    caps.InputReportByteLength = 3;
    caps.OutputReportByteLength = 4;
    caps.FeatureReportByteLength = 268;
    caps.NumberLinkCollectionNodes = 5;
    caps.NumberInputButtonCaps = 6;
    caps.NumberInputValueCaps = 7;
    caps.NumberInputDataIndices = 8;
    caps.NumberOutputButtonCaps = 9;
    caps.NumberOutputValueCaps = 10;
    caps.NumberOutputDataIndices = 11;
    caps.NumberFeatureButtonCaps = 12;
    caps.NumberFeatureValueCaps = 13;
    caps.NumberFeatureDataIndices = 65535;
    EXPECT_EQ(format_caps(caps),
              "UsagePage = 65280\n"
              "Usage = 1\n"
              "InputReportByteLength = 3\n"
              "OutputReportByteLength = 4\n"
              "FeatureReportByteLength = 268\n"
              "NumberLinkCollectionNodes = 5\n"
              "NumberInputButtonCaps = 6\n"
              "NumberInputValueCaps = 7\n"
              "NumberInputDataIndices = 8\n"
              "NumberOutputButtonCaps = 9\n"
              "NumberOutputValueCaps = 10\n"
              "NumberOutputDataIndices = 11\n"
              "NumberFeatureButtonCaps = 12\n"
              "NumberFeatureValueCaps = 13\n"
              "NumberFeatureDataIndices = 65535\n");
}

// ---------------------------------------------------------------------------
// The counting rules, one hand-made descriptor each.

// Wraps items in a top-level application collection of page 1, usage 0x99.
Bytes in_application(const Bytes& items) {
    Bytes bytes = {0x05, 0x01, 0x09, 0x99, 0xA1, 0x01};
    bytes.insert(bytes.end(), items.begin(), items.end());
    bytes.push_back(0xC0);
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// Only the fields a case sets are compared; the rest must stay zero, apart
// from the collection's own page, usage and link node that in_application
// gives.
HidCaps app(HidCaps caps) {
    if (caps.UsagePage == 0) caps.UsagePage = 1;
    if (caps.Usage == 0) caps.Usage = 0x99;
    if (caps.NumberLinkCollectionNodes == 0) caps.NumberLinkCollectionNodes = 1;
    return caps;
}

struct RuleCase {
    const char* name;
    Bytes descriptor;
    std::vector<HidCaps> records;
};

// Shown by name: gtest would print the case's bytes, in ctest's test names too.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class CountingRule : public testing::TestWithParam<RuleCase> {};

TEST_P(CountingRule, GivesTheExpectedRecords) {
    const Parsed parsed = parse(GetParam().descriptor);
    ASSERT_TRUE(parsed.ok) << parsed.error.what;
    EXPECT_EQ(parsed.records, GetParam().records);
}

// Items that recur: report size, report count, and one main item.
const Bytes kSize1 = {0x75, 0x01};
const Bytes kSize8 = {0x75, 0x08};
const Bytes kCount1 = {0x95, 0x01};
const Bytes kCount3 = {0x95, 0x03};
const Bytes kInputVariable = {0x81, 0x02};
const Bytes kInputArray = {0x81, 0x00};
const Bytes kInputConstant = {0x81, 0x03};
const Bytes kOutputVariable = {0x91, 0x02};
const Bytes kFeatureVariable = {0xB1, 0x02};

const RuleCase kRuleCases[] = {
    {"EveryTypeWithoutItemsHasLengthZero", in_application({}), {app({})}},
    {"AReportWithoutIdsStillCountsItsIdByte",
     in_application(concat({{0x09, 0x30}, kSize8, kCount1, kInputVariable})),
     {app({.InputReportByteLength = 2, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1})}},
    {"ReportBitsRoundUpToWholeBytes",
     in_application(concat({{0x09, 0x30}, {0x75, 0x03}, kCount1, kInputVariable})),
     {app({.InputReportByteLength = 2, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1})}},
    {"TheLongestReportIdGivesTheLength",
     in_application(concat({{0x85, 0x01, 0x09, 0x30},
                            kSize8,
                            kCount1,
                            kInputVariable,
                            {0x85, 0x02, 0x09, 0x31},
                            kSize8,
                            kCount3,
                            kInputVariable,
                            {0x85, 0x03, 0x09, 0x32},
                            kSize8,
                            {0x95, 0x02},
                            kInputVariable})),
     {app({.InputReportByteLength = 4, .NumberInputValueCaps = 3, .NumberInputDataIndices = 3})}},
    {"ItemsOfOneIdAddUpAcrossOtherIds",
     in_application(concat({{0x85, 0x01, 0x09, 0x30},
                            kSize8,
                            kCount3,
                            kInputVariable,
                            {0x85, 0x02, 0x09, 0x31},
                            kSize8,
                            {0x95, 0x04},
                            kInputVariable,
                            {0x85, 0x01, 0x09, 0x32},
                            kSize8,
                            kCount3,
                            kInputVariable})),
     {app({.InputReportByteLength = 7, .NumberInputValueCaps = 3, .NumberInputDataIndices = 3})}},
    {"EachReportTypeHasItsOwnLength",
     in_application(concat({{0x09, 0x30},
                            kSize8,
                            kCount1,
                            kInputVariable,
                            {0x09, 0x31},
                            kSize8,
                            kCount3,
                            kOutputVariable,
                            {0x09, 0x32},
                            kSize1,
                            kCount1,
                            kFeatureVariable})),
     {app({.InputReportByteLength = 2,
           .OutputReportByteLength = 4,
           .FeatureReportByteLength = 2,
           .NumberInputValueCaps = 1,
           .NumberInputDataIndices = 1,
           .NumberOutputValueCaps = 1,
           .NumberOutputDataIndices = 1,
           .NumberFeatureButtonCaps = 1,
           .NumberFeatureDataIndices = 1})}},
    {"AnItemWithReportCountZeroGivesNothing",
     in_application(concat({{0x09, 0x30}, kSize8, {0x95, 0x00}, kFeatureVariable})),
     {app({})}},
    {"AnItemWithoutUsagesIsPaddingWithLengthButNoCap",
     in_application(concat({kSize8, kCount3, kInputConstant})),
     {app({.InputReportByteLength = 4})}},
    {"DataWithoutUsagesIsPaddingToo",
     in_application(concat({kSize8, kCount3, kInputVariable})),
     {app({.InputReportByteLength = 4})}},
    {"AnExplicitUsageZeroIsAUsage",
     in_application(concat({{0x09, 0x00}, kSize8, kCount3, kInputVariable})),
     {app({.InputReportByteLength = 4, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1})}},
    {"AnArrayItemGivesButtonCapsWhateverItsSize",
     in_application(concat({{0x09, 0x01, 0x09, 0x02}, kSize8, kCount1, kInputArray})),
     {app({.InputReportByteLength = 2, .NumberInputButtonCaps = 2, .NumberInputDataIndices = 2})}},
    {"AOneBitVariableGivesAButtonCap",
     in_application(concat({{0x09, 0x01}, kSize1, kCount1, kInputVariable})),
     {app({.InputReportByteLength = 2, .NumberInputButtonCaps = 1, .NumberInputDataIndices = 1})}},
    {"ATwoBitVariableGivesAValueCap",
     in_application(concat({{0x09, 0x01}, {0x75, 0x02}, kCount1, kInputVariable})),
     {app({.InputReportByteLength = 2, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1})}},
    {"AVariableGivesOneCapPerUsageEvenBeyondItsReportCount",
     in_application(
         concat({{0x09, 0x30, 0x09, 0x31, 0x09, 0x32}, kSize8, kCount1, kInputVariable})),
     {app({.InputReportByteLength = 2, .NumberInputValueCaps = 3, .NumberInputDataIndices = 3})}},
    {"AUsageRangeIsOneCapWithAnIndexPerUsage",
     in_application(
         concat({{0x05, 0x09, 0x19, 0x01, 0x29, 0x10}, kSize1, {0x95, 0x10}, kInputVariable})),
     {app({.InputReportByteLength = 3, .NumberInputButtonCaps = 1, .NumberInputDataIndices = 16})}},
    {"AUsageRangeMayGiveItsMaximumFirst",
     in_application(concat({{0x29, 0x05, 0x19, 0x02}, kSize8, kCount1, kInputArray})),
     {app({.InputReportByteLength = 2, .NumberInputButtonCaps = 1, .NumberInputDataIndices = 4})}},
    {"AnExtendedUsageRangeCountsItsUsageIds",
     in_application(concat({{0x1B, 0x01, 0x00, 0x09, 0x00, 0x2B, 0x08, 0x00, 0x09, 0x00},
                            kSize1,
                            {0x95, 0x08},
                            kInputVariable})),
     {app({.InputReportByteLength = 2, .NumberInputButtonCaps = 1, .NumberInputDataIndices = 8})}},
    {"ARangeOfTheWholeUsagePageFitsTheCount",
     in_application(concat({{0x19, 0x00, 0x2A, 0xFE, 0xFF}, {0x75, 0x10}, kCount1, kInputArray})),
     {app({.InputReportByteLength = 3,
           .NumberInputButtonCaps = 1,
           .NumberInputDataIndices = 65535})}},
    {"UsagesAndRangesMixOnOneItem",
     in_application(concat(
         {{0x09, 0x01, 0x19, 0x10, 0x29, 0x13, 0x09, 0x02}, kSize1, {0x95, 0x06}, kInputVariable})),
     {app({.InputReportByteLength = 2, .NumberInputButtonCaps = 3, .NumberInputDataIndices = 6})}},
    {"UsagesDoNotCarryOverToTheNextMainItem",
     in_application(concat({{0x09, 0x30}, kSize8, kCount1, kInputVariable, kInputVariable})),
     {app({.InputReportByteLength = 3, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1})}},
    {"AUsageBeforeANestedCollectionNamesOnlyThatCollection",
     in_application(concat({{0x09, 0x01, 0xA1, 0x00}, kSize8, kCount1, kInputVariable, {0xC0}})),
     {app({.InputReportByteLength = 2, .NumberLinkCollectionNodes = 2})}},
    {"GlobalsCarryOverToTheNextMainItem",
     in_application(
         concat({{0x09, 0x30}, kSize8, kCount3, kInputVariable, {0x09, 0x31}, kInputVariable})),
     {app({.InputReportByteLength = 7, .NumberInputValueCaps = 2, .NumberInputDataIndices = 2})}},
    {"PopRestoresTheReportSizeCountAndIdOfPush",
     in_application(concat({{0x85, 0x01},
                            kSize8,
                            kCount1,
                            {0xA4},
                            {0x85, 0x02},
                            kSize1,
                            {0x95, 0x40},
                            {0x09, 0x30},
                            kInputVariable,
                            {0xB4},
                            {0x09, 0x31},
                            kInputVariable})),
     {app({.InputReportByteLength = 9,
           .NumberInputButtonCaps = 1,
           .NumberInputValueCaps = 1,
           .NumberInputDataIndices = 2})}},
    {"NestedCollectionsOfAnyTypeAreLinkNodes",
     in_application(
         concat({{0xA1, 0x00, 0xA1, 0x02, 0xC0, 0xA1, 0x01, 0xA1, 0x80, 0xC0, 0xC0, 0xC0}})),
     {app({.NumberLinkCollectionNodes = 5})}},
    {"EachTopLevelApplicationCollectionIsItsOwnRecord",
     concat({in_application(concat({{0x09, 0x30}, kSize8, kCount1, kInputVariable})),
             {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xA1, 0x02, 0x09, 0xE9},
             kSize1,
             kCount1,
             kOutputVariable,
             {0xC0, 0xC0}}),
     {app({.InputReportByteLength = 2, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1}),
      {.UsagePage = 0x0C,
       .Usage = 1,
       .OutputReportByteLength = 2,
       .NumberLinkCollectionNodes = 2,
       .NumberOutputButtonCaps = 1,
       .NumberOutputDataIndices = 1}}},
    {"AReportIdInTwoCollectionsIsCountedInEachOnItsOwn",
     concat({in_application(concat({{0x85, 0x01, 0x09, 0x30}, kSize8, kCount3, kInputVariable})),
             in_application(concat({{0x85, 0x01, 0x09, 0x31}, kSize8, kCount1, kInputVariable}))}),
     {app({.InputReportByteLength = 4, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1}),
      app({.InputReportByteLength = 2, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1})}},
    {"ATopLevelCollectionOfAnotherTypeGivesNoRecord",
     concat({{0x05, 0x01, 0x09, 0x30, 0xA1, 0x00, 0x09, 0x30},
             kSize8,
             kCount1,
             kInputVariable,
             {0xC0},
             in_application({})}),
     {app({})}},
    {"AUsagePageAfterTheUsageStillAppliesToIt",
     {0x09, 0x01, 0x06, 0x00, 0xFF, 0xA1, 0x01, 0xC0},
     {{.UsagePage = 0xFF00, .Usage = 1, .NumberLinkCollectionNodes = 1}}},
    {"AnExtendedUsageNamesItsOwnPage",
     {0x05, 0x01, 0x0B, 0x05, 0x00, 0x0C, 0x00, 0xA1, 0x01, 0xC0},
     {{.UsagePage = 0x0C, .Usage = 5, .NumberLinkCollectionNodes = 1}}},
    {"ACollectionIsNamedByItsFirstUsage",
     {0x05, 0x01, 0x09, 0x02, 0x09, 0x04, 0xA1, 0x01, 0xC0},
     {{.UsagePage = 1, .Usage = 2, .NumberLinkCollectionNodes = 1}}},
    {"ACollectionWithoutUsageHasUsageZero",
     {0x05, 0x0D, 0xA1, 0x01, 0xC0},
     {{.UsagePage = 0x0D, .Usage = 0, .NumberLinkCollectionNodes = 1}}},
    {"AliasesOfOneControlAreCapsSharingOneDataIndex",
     in_application(concat({{0xA9, 0x01, 0x09, 0x30, 0x09, 0x40, 0xA9, 0x00, 0x09, 0x31},
                            kSize8,
                            {0x95, 0x02},
                            kInputVariable})),
     {app({.InputReportByteLength = 3, .NumberInputValueCaps = 3, .NumberInputDataIndices = 2})}},
    {"LongItemsAreSkipped",
     in_application(concat({{0xFE, 0x03, 0x10, 0x81, 0x02, 0xC0},
                            {0x09, 0x30},
                            kSize8,
                            kCount1,
                            kInputVariable,
                            {0xFE, 0x00, 0x00}})),
     {app({.InputReportByteLength = 2, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1})}},
    {"FourByteDataIsReadLittleEndian",
     in_application(concat({{0x09, 0x30},
                            {0x77, 0x08, 0x00, 0x00, 0x00},
                            {0x97, 0x02, 0x00, 0x00, 0x00},
                            kInputVariable})),
     {app({.InputReportByteLength = 3, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1})}},
    {"UnusedGlobalsAndLocalsChangeNothing",
     in_application(concat(
         {{0x15, 0x81, 0x25, 0x7F, 0x35, 0x00, 0x46, 0xFF, 0x00, 0x55, 0x0F, 0x65, 0x11, 0x39,
           0x01, 0x49, 0x01, 0x59, 0x02, 0x79, 0x01, 0x89, 0x01, 0x99, 0x02, 0x09, 0x30},
          kSize8,
          kCount1,
          kInputVariable})),
     {app({.InputReportByteLength = 2, .NumberInputValueCaps = 1, .NumberInputDataIndices = 1})}},
    {"TheLongestPossibleReportStillFits",
     in_application(concat({{0x09, 0x30}, kSize8, {0x96, 0xFE, 0xFF}, kFeatureVariable})),
     {app({.FeatureReportByteLength = 65535,
           .NumberFeatureValueCaps = 1,
           .NumberFeatureDataIndices = 1})}},
};

INSTANTIATE_TEST_SUITE_P(Rules, CountingRule, testing::ValuesIn(kRuleCases),
                         [](const testing::TestParamInfo<RuleCase>& rule) {
                             return std::string(rule.param.name);
                         });

// ---------------------------------------------------------------------------
// Malformed descriptors: false, no records, and the offset of the culprit.

struct MalformedCase {
    const char* name;
    Bytes descriptor;
    std::size_t offset;
    std::string what;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedDescriptor : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescriptor, IsRejectedNamingTheOffset) {
    const MalformedCase& c = GetParam();
    auto block = std::make_unique<std::uint8_t[]>(c.descriptor.size());
    std::copy(c.descriptor.begin(), c.descriptor.end(), block.get());
    // Left over from an earlier call: a failed parse must not hand it back.
    std::vector<HidCaps> records(3);
    DescriptorError error;
    EXPECT_FALSE(parse_report_descriptor(block.get(), c.descriptor.size(), records, error));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(error.what, c.what);
}

// Six bytes of a valid start: usage page 1, usage 0x99, application.
const Bytes kOpen = {0x05, 0x01, 0x09, 0x99, 0xA1, 0x01};

Bytes pushes(std::size_t n) { return Bytes(n, 0xA4); }
Bytes nested(std::size_t depth) {
    Bytes bytes;
    for (std::size_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0xA1, 0x00});
    return bytes;
}
Bytes usages(std::size_t n) {
    Bytes bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.insert(bytes.end(), {0x09, 0x30});
    return bytes;
}

const MalformedCase kMalformedCases[] = {
    {"AnEmptyDescriptor", {}, 0, "the descriptor is empty"},
    {"AShortItemCutShort", concat({kOpen, {0x26, 0xFF}}), 6,
     "item at offset 6: short item runs past the end (needs 3 bytes, 2 left)"},
    {"AFourByteItemCutShort", concat({kOpen, {0x27, 0x01, 0x02, 0x03}}), 6,
     "item at offset 6: short item runs past the end (needs 5 bytes, 4 left)"},
    {"ALongItemWithoutItsHeader", concat({kOpen, {0xFE, 0x04}}), 6,
     "item at offset 6: long item runs past the end (needs at least 3 bytes, 2 left)"},
    {"ALongItemCutShort", concat({kOpen, {0xFE, 0x04, 0x10, 0x00, 0x00, 0x00}}), 6,
     "item at offset 6: long item runs past the end (needs 7 bytes, 6 left)"},
    {"AnEndCollectionWithoutCollection",
     {0x05, 0x01, 0xC0},
     2,
     "item at offset 2: end collection without an open collection"},
    {"AnEndCollectionTooMany", concat({kOpen, {0xC0, 0xC0}}), 7,
     "item at offset 7: end collection without an open collection"},
    {"ACollectionLeftOpen", concat({kOpen, {0xA1, 0x00, 0xC0}}), 4,
     "item at offset 4: collection is never closed (the descriptor ends first)"},
    {"AnInputItemOutsideAnyCollection",
     {0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
     6,
     "item at offset 6: input item outside any collection"},
    {"AFeatureItemAfterTheLastCollection", concat({kOpen, {0xC0, 0xB1, 0x02}}), 7,
     "item at offset 7: feature item outside any collection"},
    {"ReportSizeTimesCountBeyondTheLongestReport",
     concat({kOpen, {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}}), 16,
     "item at offset 16: report size 4294967295 x report count 4294967295 makes input report "
     "longer than 65535 bytes"},
    {"ReportItemsAddingUpBeyondTheLongestReport",
     concat({kOpen, {0x85, 0x07, 0x75, 0x08, 0x96, 0x00, 0x80, 0x91, 0x02, 0x91, 0x02}}), 15,
     "item at offset 15: report size 8 x report count 32768 makes output report 7 longer than "
     "65535 bytes"},
    {"APushBeyondTheStack", concat({kOpen, pushes(17)}), 22,
     "item at offset 22: push beyond 16 saved global states"},
    {"APopWithoutPush", concat({kOpen, {0xA4, 0xB4, 0xB4}}), 8,
     "item at offset 8: pop without a matching push"},
    {"CollectionsNestedTooDeep", concat({kOpen, nested(31), {0xA1, 0x00}}), 68,
     "item at offset 68: collections nested deeper than 32"},
    {"TooManyUsagesBeforeOneMainItem", concat({kOpen, usages(1025)}), 2054,
     "item at offset 2054: more than 1024 usages before one main item"},
    {"AReportIdOfZero", concat({kOpen, {0x85, 0x00}}), 6,
     "item at offset 6: report ID 0 is reserved"},
    {"AReportIdAbove255", concat({kOpen, {0x86, 0x00, 0x01}}), 6,
     "item at offset 6: report ID 256 above 255"},
    {"AUsagePageAbove16Bits",
     {0x07, 0x00, 0x00, 0x01, 0x00},
     0,
     "item at offset 0: usage page 0x00010000 above 0xFFFF"},
    {"AReservedItemType", concat({kOpen, {0x0C}}), 6,
     "item at offset 6: reserved item type (prefix byte 0x0C)"},
    {"AnUnknownMainItem", concat({kOpen, {0xD0}}), 6,
     "item at offset 6: unknown main item (prefix byte 0xD0)"},
    {"AnUnknownGlobalItem", concat({kOpen, {0xC4}}), 6,
     "item at offset 6: unknown global item (prefix byte 0xC4)"},
    {"AnUnknownLocalItem", concat({kOpen, {0x69, 0x01}}), 6,
     "item at offset 6: unknown local item (prefix byte 0x69)"},
    {"AUsageMinimumWithoutMaximum", concat({kOpen, {0x19, 0x01, 0x81, 0x02}}), 6,
     "item at offset 6: usage minimum without a usage maximum"},
    {"AUsageMaximumWithoutMinimum", concat({kOpen, {0x29, 0x05, 0xC0}}), 6,
     "item at offset 6: usage maximum without a usage minimum"},
    {"TwoUsageMinimaInARow", concat({kOpen, {0x19, 0x01, 0x19, 0x02}}), 8,
     "item at offset 8: second usage minimum before the range's other end"},
    {"AUsageMinimumAboveItsMaximum", concat({kOpen, {0x19, 0x10, 0x29, 0x05, 0x81, 0x02}}), 8,
     "item at offset 8: usage minimum 0x0010 above usage maximum 0x0005"},
    {"AUsageRangeAcrossTwoPages",
     concat({kOpen, {0x1B, 0x01, 0x00, 0x09, 0x00, 0x29, 0x05, 0x81, 0x02}}), 11,
     "item at offset 11: usage range spans two usage pages (0x0009 and 0x0001)"},
    {"AnUnknownDelimiterValue", concat({kOpen, {0xA9, 0x02}}), 6,
     "item at offset 6: delimiter value 2 is neither 0 nor 1"},
    {"ADelimiterClosedWithoutOpen", concat({kOpen, {0xA9, 0x00}}), 6,
     "item at offset 6: delimiter close without an open"},
    {"ADelimiterOpenedTwice", concat({kOpen, {0xA9, 0x01, 0x09, 0x30, 0xA9, 0x01}}), 10,
     "item at offset 10: delimiter set opened inside the one opened at offset 6"},
    {"AMainItemInsideADelimiterSet", concat({kOpen, {0xA9, 0x01, 0x09, 0x30, 0x81, 0x02}}), 10,
     "item at offset 10: main item inside the delimiter set opened at offset 6"},
    {"AUsageRangeInsideADelimiterSet", concat({kOpen, {0xA9, 0x01, 0x19, 0x01}}), 8,
     "item at offset 8: usage range inside a delimiter set (ranges cannot be aliased)"},
    {"OnlyANonApplicationCollection",
     {0x05, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xC0},
     0,
     "the descriptor declares no top-level application collection"},
    {"OnlyGlobalItems",
     {0x05, 0x01, 0x75, 0x08},
     0,
     "the descriptor declares no top-level application collection"},
};

INSTANTIATE_TEST_SUITE_P(Errors, MalformedDescriptor, testing::ValuesIn(kMalformedCases),
                         [](const testing::TestParamInfo<MalformedCase>& bad) {
                             return std::string(bad.param.name);
                         });

TEST(DescriptorLimits, LetThroughWhatLiesJustBelowThem) {
    // The limits of the malformed cases above, one short: these must parse.
    const Bytes deep = concat({kOpen, nested(31), Bytes(31, 0xC0), {0xC0}});
    const Bytes pushed = concat({kOpen, pushes(16), Bytes(16, 0xB4), {0xC0}});
    const Bytes many = concat({kOpen, usages(1024), kSize8, kCount1, kInputVariable, {0xC0}});
    EXPECT_TRUE(parse(deep).ok) << parse(deep).error.what;
    EXPECT_TRUE(parse(pushed).ok) << parse(pushed).error.what;
    const Parsed parsed = parse(many);
    ASSERT_TRUE(parsed.ok) << parsed.error.what;
    ASSERT_EQ(parsed.records.size(), 1u);
    EXPECT_EQ(parsed.records[0].NumberInputValueCaps, 1024);
}

TEST(NullDescriptor, IsRejectedAsEmpty) {
    std::vector<HidCaps> records;
    DescriptorError error;
    EXPECT_FALSE(parse_report_descriptor(nullptr, 10, records, error));
    EXPECT_EQ(error.what, "the descriptor is empty");
}

// ---------------------------------------------------------------------------
// Hostile bytes: mutations of every known-good descriptor.

std::vector<Bytes> seed_descriptors() {
    std::vector<Bytes> seeds = {kBootLoaderDescriptor};
    for (const RuleCase& c : kRuleCases) seeds.push_back(c.descriptor);
    for (Bytes& bytes : corpus_descriptors()) seeds.push_back(std::move(bytes));
    return seeds;
}

Bytes mutate(Bytes bytes, std::mt19937& rng) {
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const auto any_byte = [&]() {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    };
    const std::size_t edits = 1 + pick(4);
    for (std::size_t e = 0; e < edits; ++e) {
        switch (pick(5)) {
            case 0:  // flip one bit
                if (!bytes.empty())
                    bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
                break;
            case 1:  // overwrite a byte
                if (!bytes.empty()) bytes[pick(bytes.size())] = any_byte();
                break;
            case 2:  // insert a byte
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size() + 1)),
                             any_byte());
                break;
            case 3:  // delete a byte
                if (!bytes.empty())
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size())));
                break;
            default:  // truncate
                bytes.resize(pick(bytes.size() + 1));
                break;
        }
    }
    return bytes;
}

TEST(HostileDescriptor, MutatedDescriptorsGiveRecordsOrAnErrorWithinTheInput) {
    const std::vector<Bytes> seeds = seed_descriptors();
    std::mt19937 rng(20240611);
    std::size_t accepted = 0;
    std::size_t rejected = 0;
    for (int round = 0; round < 40000; ++round) {
        const Bytes& seed = seeds[static_cast<std::size_t>(round) % seeds.size()];
        const Bytes input = mutate(seed, rng);
        const Parsed parsed = parse(input);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(input.size()) +
                     " bytes");
        if (parsed.ok) {
            ++accepted;
            ASSERT_FALSE(parsed.records.empty());
            ASSERT_LE(parsed.records.size(), input.size() / 3);
            for (const HidCaps& r : parsed.records) {
                ASSERT_GE(r.NumberLinkCollectionNodes, 1);
                // Caps come only from items of a nonzero count, which give
                // a report; and a cap always brings a data index.
                const std::uint16_t lengths[] = {r.InputReportByteLength, r.OutputReportByteLength,
                                                 r.FeatureReportByteLength};
                const int caps[] = {r.NumberInputButtonCaps + r.NumberInputValueCaps,
                                    r.NumberOutputButtonCaps + r.NumberOutputValueCaps,
                                    r.NumberFeatureButtonCaps + r.NumberFeatureValueCaps};
                const std::uint16_t indices[] = {r.NumberInputDataIndices,
                                                 r.NumberOutputDataIndices,
                                                 r.NumberFeatureDataIndices};
                for (int t = 0; t < 3; ++t) {
                    if (caps[t] > 0) {
                        ASSERT_GE(lengths[t], 1);
                    }
                    ASSERT_EQ(caps[t] > 0, indices[t] > 0);
                }
            }
        } else {
            ++rejected;
            ASSERT_TRUE(parsed.records.empty());
            ASSERT_FALSE(parsed.error.what.empty());
            if (input.empty()) {
                ASSERT_EQ(parsed.error.offset, 0u);
            } else {
                ASSERT_LT(parsed.error.offset, input.size());
            }
            const std::string prefix = "item at offset ";
            // A message that names an item names the offset it reports.
            if (parsed.error.what.rfind(prefix, 0) == 0) {
                const std::string named = prefix + std::to_string(parsed.error.offset) + ":";
                ASSERT_EQ(parsed.error.what.rfind(named, 0), 0u) << parsed.error.what;
            }
        }
    }
    // Both outcomes must be exercised, or the mutations test only one path.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(rejected, 1000u);
}

TEST(HostileDescriptor, EveryTruncationOfARealDescriptorIsRejectedWithinTheInput) {
    // Each of these holds one collection that ends with its last byte, so no
    // shorter prefix is a whole descriptor.
    std::vector<Bytes> whole = {kBootLoaderDescriptor};
    for (Bytes& bytes : corpus_descriptors()) whole.push_back(std::move(bytes));
    for (const Bytes& descriptor : whole) {
        for (std::size_t n = 0; n < descriptor.size(); ++n) {
            const Bytes prefix(descriptor.begin(),
                               descriptor.begin() + static_cast<std::ptrdiff_t>(n));
            const Parsed parsed = parse(prefix);
            ASSERT_FALSE(parsed.ok) << n << " bytes";
            if (n > 0) {
                ASSERT_LT(parsed.error.offset, n) << parsed.error.what;
            }
        }
    }
}

}  // namespace
}  // namespace quell::hid
