// The single flash operations of the engineering buttons: no retries, no
// waits, one message each.
#include <vector>

#include "common/dump_file.h"
#include "hidprog/core/block_compare.h"
#include "hidprog/core/isp_session.h"

namespace quell::hid {

namespace {

std::span<const std::uint8_t, ISP_BLOCK_SIZE> block_of(const std::vector<std::uint8_t>& image,
                                                       std::size_t address) {
    return std::span<const std::uint8_t, ISP_BLOCK_SIZE>(image.data() + address, ISP_BLOCK_SIZE);
}

}  // namespace

void IspSession::OnMassErase() {
    m_fields.m_strCrc.clear();
    ShowFields();
    sinks_.buttons.DisableOperationButtons();
    EnsureIspDevice();
    sinks_.progress.progress_phase(IspPhase::Erase, 0, 0);
    BuildMassErase();
    if (SendIspCommand()) {
        Show(text::kMassEraseOk, MessageIcon::Information);
    } else {
        Show(text::kMassEraseFail);
    }
    ReleaseIspDevice();
    TakeFields();
    sinks_.buttons.EnableOperationButtons();
}

void IspSession::OnWrite() {
    std::vector<std::uint8_t> pBuffer(image_size_);
    if (!ReadImage(pBuffer)) {
        Show(text::kOpenFileError);
        return;
    }
    ShowFields();
    sinks_.buttons.DisableOperationButtons();
    EnsureIspDevice();
    bool ok = true;
    for (std::size_t n = 0; n < block_count() && ok; ++n) {
        sinks_.progress.progress_phase(IspPhase::Write, static_cast<int>(n + 1),
                                       static_cast<int>(block_count()));
        const std::size_t address = n * ISP_BLOCK_SIZE;
        BuildBlockWrite(static_cast<std::uint32_t>(address), block_of(pBuffer, address));
        ok = SendIspCommand();
    }
    if (ok) {
        Show(text::kWriteOk, MessageIcon::Information);
    } else {
        Show(text::kWriteFail);
    }
    ReleaseIspDevice();
    TakeFields();
    sinks_.buttons.EnableOperationButtons();
}

void IspSession::OnRead() {
    sinks_.buttons.DisableOperationButtons();
    TakeFields();
    sinks_.progress.progress_range(0, 512);
    sinks_.progress.progress_position(0);
    sinks_.progress.progress_step(1);
    const auto path = sinks_.files.choose_file(FileDialogRequest{
        .filter = kDumpFilter, .default_extension = kDumpExtension, .save = true});
    DumpFile dump;
    if (path && !dump.create(*path)) {
        NoteFileFailure("open " + *path, dump.error_number());
        Show(text::kOpenFileError);
    } else if (path) {
        EnsureIspDevice();
        bool ok = true;
        for (std::size_t n = 0; n < block_count() && ok; ++n) {
            sinks_.progress.progress_phase(IspPhase::Read, static_cast<int>(n + 1),
                                           static_cast<int>(block_count()));
            BuildReadRequest(static_cast<std::uint32_t>(n * ISP_BLOCK_SIZE));
            ok = SendIspCommand() && FetchIspAnswer();
            if (ok && !dump.append(std::span<const std::uint8_t>(
                          GetFeature_Buffer.data() + ISP_DATA_OFFSET, ISP_BLOCK_SIZE))) {
                NoteFileFailure(std::string(dump.failed_call()) + " " + *path, dump.error_number());
                ok = false;
            }
        }
        if (ok && !dump.finish()) {
            NoteFileFailure(std::string(dump.failed_call()) + " " + *path, dump.error_number());
            ok = false;
        }
        Show(ok ? text::kReadOk : text::kReadFail);
    }
    ReleaseIspDevice();
    dump.abandon();
    sinks_.buttons.EnableOperationButtons();
}

void IspSession::OnVerify() {
    std::vector<std::uint8_t> pBuffer(image_size_);
    if (!ReadImage(pBuffer)) {
        Show(text::kOpenFileError);
        return;
    }
    ShowFields();
    sinks_.buttons.DisableOperationButtons();
    EnsureIspDevice();
    bool ok = true;
    for (std::size_t n = 0; n < block_count() && ok; ++n) {
        sinks_.progress.progress_phase(IspPhase::Verify, static_cast<int>(n + 1),
                                       static_cast<int>(block_count()));
        const std::size_t a = n * ISP_BLOCK_SIZE;
        BuildReadRequest(static_cast<std::uint32_t>(a));
        if (!SendIspCommand() || !FetchIspAnswer()) {
            Show(text::kVerifyFail);
            ok = false;
        } else if (const auto k = FirstDifference(block_of(pBuffer, a), GetFeature_Buffer)) {
            g_strMessage = VerifyMismatchText(a + *k, pBuffer[a + *k], *k,
                                              GetFeature_Buffer[ISP_DATA_OFFSET + *k]);
            Show(g_strMessage);
            ok = false;
        }
    }
    if (ok) Show(text::kVerifyOk, MessageIcon::Information);
    ReleaseIspDevice();
    TakeFields();
    sinks_.buttons.EnableOperationButtons();
}

void IspSession::OnExitIsp() {
    EnsureIspDevice();
    if (!Held()) {
        Show(text::kExitIspFail);
        return;
    }
    sinks_.buttons.DisableOperationButtons();
    sinks_.progress.progress_phase(IspPhase::Exit, 0, 0);
    BuildExit();
    if (SendIspCommand()) {
        Show(text::kExitIspOk, MessageIcon::Information);
    } else {
        Show(text::kExitIspFail);
    }
    ReleaseIspDevice();
    sinks_.buttons.EnableOperationButtons();
}

// The boot loader has no command for it.
void IspSession::OnReadProtect() {}

}  // namespace quell::hid
