// The boot loader's capability signature: its thirteen conditions in their
// order.

#include <gtest/gtest.h>

#include "hidprog/core/signature.h"

namespace quell::hid {
namespace {

HidCaps boot_loader_caps() {
    HidCaps caps;
    caps.UsagePage = 0xFF00;
    caps.Usage = 1;
    caps.FeatureReportByteLength = 268;
    caps.NumberLinkCollectionNodes = 1;
    caps.NumberFeatureButtonCaps = 2;
    caps.NumberFeatureDataIndices = 2;
    return caps;
}

TEST(Signature, HoldsForTheBootLoadersCapabilitiesWhateverItsOtherLengths) {
    HidCaps caps = boot_loader_caps();
    caps.InputReportByteLength = 64;
    caps.OutputReportByteLength = 9;
    EXPECT_EQ(FirstFailingCondition(caps), nullptr);
}

TEST(Signature, NamesTheFirstFailingConditionInTheTablesOrder) {
    // Breaking condition i and every later one must still name condition i.
    for (std::size_t i = 0; i < kIspSignature.size(); ++i) {
        HidCaps caps = boot_loader_caps();
        for (std::size_t j = i; j < kIspSignature.size(); ++j)
            caps.*kIspSignature[j].member =
                static_cast<std::uint16_t>(kIspSignature[j].required + 1);
        const SignatureCondition* failed = FirstFailingCondition(caps);
        ASSERT_NE(failed, nullptr) << i;
        EXPECT_EQ(failed, &kIspSignature[i]) << "expected " << kIspSignature[i].field;
    }
}

TEST(Signature, TestsTheFieldsInTheOrderTheBootLoaderSearchUses) {
    std::vector<std::string_view> fields;
    fields.reserve(kIspSignature.size());
    for (const SignatureCondition& condition : kIspSignature) fields.push_back(condition.field);
    EXPECT_EQ(fields,
              (std::vector<std::string_view>{
                  "FeatureReportByteLength", "Usage", "UsagePage", "NumberFeatureButtonCaps",
                  "NumberFeatureValueCaps", "NumberFeatureDataIndices", "NumberLinkCollectionNodes",
                  "NumberInputButtonCaps", "NumberInputValueCaps", "NumberInputDataIndices",
                  "NumberOutputButtonCaps", "NumberOutputValueCaps", "NumberOutputDataIndices"}));
}

TEST(Signature, DescribesAFailedConditionWithTheValueFoundAndTheOneRequired) {
    HidCaps caps = boot_loader_caps();
    caps.FeatureReportByteLength = 267;
    EXPECT_EQ(DescribeFailedCondition(*FirstFailingCondition(caps), caps),
              "FeatureReportByteLength is 267, not 268");
}

}  // namespace
}  // namespace quell::hid
