// The one-button update: wait for the boot loader, erase, write with the
// first word held back, verify, write the first word, leave the boot loader.
#include <algorithm>
#include <array>
#include <vector>

#include "hidprog/core/block_compare.h"
#include "hidprog/core/block_plan.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/isp_session_bracket.h"

namespace quell::hid {

IspResult IspSession::OnAutoUpdate() {
    IspResult result = Begin(IspOperation::AutoUpdate);
    sinks_.progress.progress_range(0, update_bar_maximum(block_count()));
    sinks_.progress.progress_position(0);
    sinks_.progress.progress_step(1);
    {
        const Bracket bracket(*this, FieldsExchange::ShowThenTake);
        RunUpdateSteps(result);
    }
    return Finish(result);
}

// Every step either goes on or shows its message and returns.
void IspSession::RunUpdateSteps(IspResult& result) {
    EnsureIspDevice();
    if (!Held()) {
        int chips = 0;
        walk_.CountAttachedChips(&chips);
        if (!WaitForIspDevice(kAutoUpdateAttempts)) {
            Show(text::kTimeOut, MessageIcon::Error, MessageOwner::Dialog);
            Failed(result, IspPhase::Connect, IspFailureClass::NoBootLoader);
            return;
        }
    }

    // The file is opened only once the connection stands.
    std::vector<std::uint8_t> pBuffer(image_size_);
    if (!LoadUpdateImage(pBuffer, result)) return;

    // The first word stays erased until everything else has been verified:
    // a chip whose update breaks off keeps an erased first word and stays
    // in its boot loader instead of starting a half-written image.
    std::array<std::uint8_t, ISP_SHORT_WRITE_SIZE> first_word{};
    first_word.fill(0xFF);
    std::copy_n(pBuffer.begin(), 4, first_word.begin());
    std::fill_n(pBuffer.begin(), 4, std::uint8_t{0xFF});

    Emit(PhaseStarted{IspPhase::Erase});
    EnsureIspDevice();
    BuildMassErase();
    if (!SendIspCommand()) {
        Show(text::kMassEraseFail);
        ReportFailed(result, IspPhase::Erase);
        return;
    }
    SettleIspDevice();
    sinks_.progress.progress_position(kBarAfterErase);

    IspPhase phase = IspPhase::Write;
    for (const BlockStep& step : plan_update(block_count())) {
        if (step.phase != phase) {
            SettleIspDevice();  // between the write and the verify phase
            phase = step.phase;
        }
        sinks_.progress.progress_position(*step.bar);
        const std::size_t a = step.address;
        if (step.phase == IspPhase::Write) {
            BuildBlockWrite(step.address, std::span<const std::uint8_t, ISP_BLOCK_SIZE>(
                                              pBuffer.data() + a, ISP_BLOCK_SIZE));
            if (!SendIspCommandWithRetry()) {
                Show(text::kWriteFail);
                ReportFailed(result, IspPhase::Write);
                return;
            }
            result.bytes += ISP_BLOCK_SIZE;
            Emit(BlockWritten{step.block, step.total});
            continue;
        }
        BuildReadRequest(step.address);
        if (!SendIspCommandWithRetry() || !FetchIspAnswer()) {
            Show(text::kVerifyFail);
            ReportFailed(result, IspPhase::Verify);
            return;
        }
        if (!BlockAgrees(pBuffer, a, UpdateMismatchText, result)) return;
        Emit(BlockVerified{step.block, step.total});
    }

    Emit(PhaseStarted{IspPhase::FirstWord});
    SettleIspDevice();
    BuildShortWrite(first_word);
    if (!SendIspCommand()) {
        Show(text::kWriteFail);
        ReportFailed(result, IspPhase::FirstWord);
        return;
    }
    result.first_word_written = true;

    // The chip leaves its boot loader whether or not it acknowledges the
    // exit; the update itself is complete.
    Emit(PhaseStarted{IspPhase::Exit});
    result.phase = IspPhase::Exit;
    clock_.sleep_ms(kExitWaitMs);
    EnsureIspDevice();
    BuildExit();
    result.exit_acknowledged = SendIspCommand();
    Show(text::kAutoUpdateOk, MessageIcon::Information);
}

}  // namespace quell::hid
