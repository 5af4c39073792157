#include "hidprog/core/signature.h"

namespace quell::hid {

const SignatureCondition* FirstFailingCondition(const HidCaps& caps) {
    for (const SignatureCondition& condition : kIspSignature) {
        if (caps.*condition.member != condition.required) return &condition;
    }
    return nullptr;
}

std::string DescribeFailedCondition(const SignatureCondition& condition, const HidCaps& caps) {
    return std::string(condition.field) + " is " + std::to_string(caps.*condition.member) +
           ", not " + std::to_string(condition.required);
}

}  // namespace quell::hid
