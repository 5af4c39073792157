// The one-button update: wait for the boot loader, erase, write with the
// first word held back, verify, write the first word, leave the boot loader.
#include <algorithm>
#include <array>
#include <vector>

#include "hidprog/core/block_compare.h"
#include "hidprog/core/isp_session.h"

namespace quell::hid {

void IspSession::OnAutoUpdate() {
    const int blocks = static_cast<int>(block_count());
    sinks_.progress.progress_range(0, 10 + blocks);
    sinks_.progress.progress_position(0);
    sinks_.progress.progress_step(1);

    ShowFields();
    sinks_.buttons.DisableOperationButtons();
    RunUpdateSteps();
    ReleaseIspDevice();
    TakeFields();
    sinks_.buttons.EnableOperationButtons();
}

// Every step either goes on or shows its message and returns.
void IspSession::RunUpdateSteps() {
    const int blocks = static_cast<int>(block_count());
    int counter = 0;  // blocks of the write and verify phases together
    EnsureIspDevice();
    if (!Held()) {
        int chips = 0;
        walk_.CountAttachedChips(&chips);
        for (int attempt = 1; attempt <= kAutoUpdateAttempts && !Held(); ++attempt) {
            sinks_.progress.progress_phase(IspPhase::Connect, attempt, kAutoUpdateAttempts);
            clock_.sleep_ms(kAttemptWaitMs);
            OpenIspDevice();
        }
        if (!Held()) {
            Show(text::kTimeOut, MessageIcon::Error, MessageOwner::Dialog);
            return;
        }
    }

    // The file is opened only once the connection stands.
    std::vector<std::uint8_t> pBuffer(image_size_);
    if (!LoadUpdateImage(pBuffer)) return;

    // The first word stays erased until everything else has been verified:
    // a chip whose update breaks off keeps an erased first word and stays
    // in its boot loader instead of starting a half-written image.
    std::array<std::uint8_t, ISP_SHORT_WRITE_SIZE> first_word{};
    first_word.fill(0xFF);
    std::copy_n(pBuffer.begin(), 4, first_word.begin());
    std::fill_n(pBuffer.begin(), 4, std::uint8_t{0xFF});

    sinks_.progress.progress_phase(IspPhase::Erase, 0, 0);
    EnsureIspDevice();
    BuildMassErase();
    if (!SendIspCommand()) {
        Show(text::kMassEraseFail);
        return;
    }
    SettleIspDevice();
    sinks_.progress.progress_position(10);

    for (int n = 0; n < blocks; ++n) {
        ++counter;
        sinks_.progress.progress_position(10 + counter / 2);
        sinks_.progress.progress_phase(IspPhase::Write, n + 1, blocks);
        const std::size_t address = static_cast<std::size_t>(n) * ISP_BLOCK_SIZE;
        BuildBlockWrite(static_cast<std::uint32_t>(address),
                        std::span<const std::uint8_t, ISP_BLOCK_SIZE>(pBuffer.data() + address,
                                                                      ISP_BLOCK_SIZE));
        if (!SendIspCommandWithRetry()) {
            Show(text::kWriteFail);
            return;
        }
    }
    SettleIspDevice();

    for (int n = 0; n < blocks; ++n) {
        ++counter;
        sinks_.progress.progress_position(10 + counter / 2);
        sinks_.progress.progress_phase(IspPhase::Verify, n + 1, blocks);
        const std::size_t a = static_cast<std::size_t>(n) * ISP_BLOCK_SIZE;
        BuildReadRequest(static_cast<std::uint32_t>(a));
        if (!SendIspCommandWithRetry() || !FetchIspAnswer()) {
            Show(text::kVerifyFail);
            return;
        }
        const auto expected =
            std::span<const std::uint8_t, ISP_BLOCK_SIZE>(pBuffer.data() + a, ISP_BLOCK_SIZE);
        if (const auto k = FirstDifference(expected, GetFeature_Buffer)) {
            g_strMessage = UpdateMismatchText(a + *k, pBuffer[a + *k], *k,
                                              GetFeature_Buffer[ISP_DATA_OFFSET + *k]);
            Show(g_strMessage);
            return;
        }
    }

    sinks_.progress.progress_phase(IspPhase::FirstWord, 0, 0);
    SettleIspDevice();
    BuildShortWrite(first_word);
    if (!SendIspCommand()) {
        Show(text::kWriteFail);
        return;
    }

    // The chip leaves its boot loader whether or not it acknowledges the
    // exit; the update itself is complete.
    sinks_.progress.progress_phase(IspPhase::Exit, 0, 0);
    clock_.sleep_ms(kExitWaitMs);
    EnsureIspDevice();
    BuildExit();
    SendIspCommand();
    Show(text::kAutoUpdateOk, MessageIcon::Information);
}

}  // namespace quell::hid
