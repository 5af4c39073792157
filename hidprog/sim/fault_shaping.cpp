#include "hidprog/sim/fault_shaping.h"

#include <algorithm>
#include <utility>

#include "hidprog/sim/boot_loader_model.h"

namespace quell::hidsim {

namespace {

// occurrence 0 stands for every call, n for the n-th only.
bool hits(const Fault& fault, int call_number) {
    return fault.occurrence == 0 || fault.occurrence == call_number;
}

bool is_exit(const std::uint8_t* report, std::size_t length) {
    return report != nullptr && length >= 2 && report[0] == kCommandReportId &&
           report[1] == kCmdExit;
}

}  // namespace

FaultShaper::FaultShaper(std::vector<Fault> faults) : faults_(std::move(faults)) {
    // Gone after none of its reports: there is nothing to talk to at all.
    for (const Fault& fault : faults_)
        if (fault.kind == FaultKind::VanishAfter && fault.occurrence <= 0) vanished_ = true;
}

bool FaultShaper::present(std::int64_t elapsed_ms) const {
    if (vanished_) return false;
    return std::ranges::none_of(faults_, [elapsed_ms](const Fault& fault) {
        return fault.kind == FaultKind::Absent ||
               (fault.kind == FaultKind::AppearAfter && elapsed_ms < fault.value);
    });
}

Verdict FaultShaper::fail(std::string why) {
    reason_ = std::move(why);
    return Verdict::Fail;
}

Verdict FaultShaper::gone() {
    reason_ = "the device has vanished after " + std::to_string(delivered_) + " reports";
    return Verdict::Gone;
}

Verdict FaultShaper::on_set(const std::uint8_t* report, std::size_t length) {
    if (vanished_) return gone();
    ++sends_;
    for (const Fault& fault : faults_) {
        if (fault.kind == FaultKind::SendFails && hits(fault, sends_))
            return fail("send " + std::to_string(sends_) + " fails by the send-fails fault");
        if (fault.kind == FaultKind::ExitFails && is_exit(report, length))
            return fail("the exit command fails by the exit-fails fault");
    }
    ++delivered_;
    for (const Fault& fault : faults_)
        if (fault.kind == FaultKind::VanishAfter && delivered_ >= fault.occurrence)
            vanished_ = true;
    return Verdict::Deliver;
}

Verdict FaultShaper::on_get() {
    if (vanished_) return gone();
    ++fetches_;
    for (const Fault& fault : faults_)
        if (fault.kind == FaultKind::FetchFails && hits(fault, fetches_))
            return fail("fetch " + std::to_string(fetches_) + " fails by the fetch-fails fault");
    return Verdict::Deliver;
}

void FaultShaper::shape_answer(std::uint32_t answer_address, std::uint8_t* report,
                               std::size_t length) const {
    if (report == nullptr) return;
    for (const Fault& fault : faults_) {
        if (fault.kind != FaultKind::CorruptReadBack) continue;
        if (fault.address < answer_address || fault.address - answer_address >= kBlockLength)
            continue;
        const std::size_t index = kDataOffset + (fault.address - answer_address);
        if (index < length) report[index] = static_cast<std::uint8_t>(~report[index]);
    }
}

}  // namespace quell::hidsim
