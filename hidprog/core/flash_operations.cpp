// The single flash operations of the engineering buttons: no retries, no
// waits, one message each.
#include <vector>

#include "common/dump_file.h"
#include "hidprog/core/block_compare.h"
#include "hidprog/core/block_plan.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/isp_session_bracket.h"

namespace quell::hid {

namespace {

std::span<const std::uint8_t, ISP_BLOCK_SIZE> block_of(const std::vector<std::uint8_t>& image,
                                                       std::size_t address) {
    return std::span<const std::uint8_t, ISP_BLOCK_SIZE>(image.data() + address, ISP_BLOCK_SIZE);
}

}  // namespace

IspResult& IspSession::ImageNotRead(IspResult& result) {
    ShowImageFailure();
    return Failed(
        result, IspPhase::Connect,
        image_refused_ ? IspFailureClass::ImageRefused : IspFailureClass::ImageUnreadable);
}

IspResult IspSession::OnMassErase() {
    IspResult result = Begin(IspOperation::MassErase);
    result.phase = IspPhase::Erase;
    m_fields_.m_strCrc.clear();
    {
        const Bracket bracket(*this, FieldsExchange::ShowThenTake);
        EnsureIspDevice();
        Emit(PhaseStarted{IspPhase::Erase});
        BuildMassErase();
        if (SendIspCommand()) {
            Show(text::kMassEraseOk, MessageIcon::Information);
        } else {
            Show(text::kMassEraseFail);
            ReportFailed(result, IspPhase::Erase);
        }
    }
    return Finish(result);
}

IspResult IspSession::OnWrite() {
    IspResult result = Begin(IspOperation::Write);
    std::vector<std::uint8_t> pBuffer(image_size_);
    if (!ReadImage(pBuffer)) return Finish(ImageNotRead(result));
    {
        const Bracket bracket(*this, FieldsExchange::ShowThenTake);
        EnsureIspDevice();
        result.phase = IspPhase::Write;
        for (const BlockStep& step : plan_blocks(IspPhase::Write, block_count())) {
            BuildBlockWrite(step.address, block_of(pBuffer, step.address));
            if (!SendIspCommand()) {
                ReportFailed(result, IspPhase::Write);
                break;
            }
            result.bytes += ISP_BLOCK_SIZE;
            Emit(BlockWritten{step.block, step.total});
        }
        if (result.ok()) {
            Show(text::kWriteOk, MessageIcon::Information);
        } else {
            Show(text::kWriteFail);
        }
    }
    return Finish(result);
}

IspResult IspSession::OnRead() {
    IspResult result = Begin(IspOperation::Read);
    {
        const Bracket bracket(*this, FieldsExchange::TakeFirst);
        sinks_.progress.progress_range(0, 512);
        sinks_.progress.progress_position(0);
        sinks_.progress.progress_step(1);
        const auto path = sinks_.files.choose_file(FileDialogRequest{
            .filter = kDumpFilter, .default_extension = kDumpExtension, .save = true});
        DumpFile dump;
        if (!path) {
            Failed(result, IspPhase::Connect, IspFailureClass::Cancelled);
        } else if (!dump.create(*path)) {
            NoteFileFailure("open " + *path, dump.error_number());
            Show(text::kOpenFileError);
            Failed(result, IspPhase::Connect, IspFailureClass::DumpFile);
        } else {
            EnsureIspDevice();
            result.phase = IspPhase::Read;
            for (const BlockStep& step : plan_blocks(IspPhase::Read, block_count())) {
                BuildReadRequest(step.address);
                if (!SendIspCommand() || !FetchIspAnswer()) {
                    ReportFailed(result, IspPhase::Read);
                    break;
                }
                if (!dump.append(std::span<const std::uint8_t>(
                        GetFeature_Buffer_.data() + ISP_DATA_OFFSET, ISP_BLOCK_SIZE))) {
                    NoteFileFailure(std::string(dump.failed_call()) + " " + *path,
                                    dump.error_number());
                    Failed(result, IspPhase::Read, IspFailureClass::DumpFile);
                    break;
                }
                result.bytes += ISP_BLOCK_SIZE;
                Emit(BlockRead{step.block, step.total});
            }
            if (result.ok() && !dump.finish()) {
                NoteFileFailure(std::string(dump.failed_call()) + " " + *path, dump.error_number());
                Failed(result, IspPhase::Read, IspFailureClass::DumpFile);
            }
            Show(result.ok() ? text::kReadOk : text::kReadFail);
        }
        // The dump is closed before the device is let go.
        dump.abandon();
    }
    return Finish(result);
}

IspResult IspSession::OnVerify() {
    IspResult result = Begin(IspOperation::Verify);
    std::vector<std::uint8_t> pBuffer(image_size_);
    if (!ReadImage(pBuffer)) return Finish(ImageNotRead(result));
    {
        const Bracket bracket(*this, FieldsExchange::ShowThenTake);
        EnsureIspDevice();
        result.phase = IspPhase::Verify;
        for (const BlockStep& step : plan_blocks(IspPhase::Verify, block_count())) {
            const std::size_t a = step.address;
            BuildReadRequest(step.address);
            if (!SendIspCommand() || !FetchIspAnswer()) {
                Show(text::kVerifyFail);
                ReportFailed(result, IspPhase::Verify);
                break;
            }
            if (!BlockAgrees(pBuffer, a, VerifyMismatchText, result)) break;
            result.bytes += ISP_BLOCK_SIZE;
            Emit(BlockVerified{step.block, step.total});
        }
        if (result.ok()) Show(text::kVerifyOk, MessageIcon::Information);
    }
    return Finish(result);
}

bool IspSession::BlockAgrees(std::span<const std::uint8_t> pBuffer, std::size_t address,
                             MismatchText text, IspResult& result) {
    const auto expected =
        std::span<const std::uint8_t, ISP_BLOCK_SIZE>(pBuffer.data() + address, ISP_BLOCK_SIZE);
    const auto k = FirstDifference(expected, GetFeature_Buffer_);
    if (!k) return true;
    g_strMessage_ =
        text(address + *k, pBuffer[address + *k], *k, GetFeature_Buffer_[ISP_DATA_OFFSET + *k]);
    Show(g_strMessage_);
    Failed(result, IspPhase::Verify, IspFailureClass::Mismatch);
    result.mismatch_address = static_cast<std::uint32_t>(address + *k);
    return false;
}

IspResult IspSession::OnExitIsp() {
    IspResult result = Begin(IspOperation::ExitIsp);
    EnsureIspDevice();
    if (!Held()) {
        Show(text::kExitIspFail);
        return Finish(Failed(result, IspPhase::Connect, IspFailureClass::NoBootLoader));
    }
    {
        const Bracket bracket(*this, FieldsExchange::None);
        result.phase = IspPhase::Exit;
        Emit(PhaseStarted{IspPhase::Exit});
        BuildExit();
        if (SendIspCommand()) {
            Show(text::kExitIspOk, MessageIcon::Information);
        } else {
            Show(text::kExitIspFail);
            ReportFailed(result, IspPhase::Exit);
        }
    }
    return Finish(result);
}

// The boot loader has no command for it.
void IspSession::OnReadProtect() {}

}  // namespace quell::hid
