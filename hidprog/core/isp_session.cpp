// The search for the boot loader, Re-connect, and the transport layer over
// the handle slot.
#include "hidprog/core/isp_session.h"

#include <algorithm>
#include <vector>

#include "hidprog/core/isp_session_bracket.h"
#include "hidprog/core/signature.h"

namespace quell::hid {

IspSession::IspSession(const quell::Part& part, HidTransport& transport, ChipWalk& walk,
                       Clock& clock, DialogSinks sinks)
    : image_size_(static_cast<std::size_t>(part.flash_size)),
      transport_(transport),
      walk_(walk),
      clock_(clock),
      sinks_(sinks) {}

IspSession::~IspSession() { ReleaseIspDevice(); }

void IspSession::Show(std::string_view message, MessageIcon icon, MessageOwner owner) {
    sinks_.messages.message_box(message, icon, owner);
}

void IspSession::ShowFields() { sinks_.fields.show_fields(m_fields_); }

void IspSession::TakeFields() { sinks_.fields.take_fields(m_fields_); }

// Only a matching interface is ever held, so this is 268; the cap keeps a
// hostile record from ever taking a call past the buffers.
std::size_t IspSession::ReportLength() const {
    return std::min<std::size_t>(g_IspCaps_.FeatureReportByteLength, ISP_REPORT_LENGTH);
}

void IspSession::NoteTransportFailure() { last_failure_ = transport_.last_failure(); }

void IspSession::NoteFileFailure(std::string call, int error_number) {
    last_failure_ = HidFailure{std::move(call), error_number, {}};
}

void IspSession::OpenIspDevice() {
    g_hIspDevice_ = INVALID_HANDLE_VALUE;
    std::vector<HidInterface> interfaces;
    if (!transport_.enumerate(interfaces)) {
        NoteTransportFailure();
        return;
    }
    const std::size_t count = std::min(interfaces.size(), kMaxInterfaces);
    for (std::size_t index = 0; index < count; ++index) {
        const HidInterface& interface = interfaces[index];
        if (!device_filter_.empty() && interface.path != device_filter_) continue;
        const HidHandle handle = transport_.open(interface);
        if (handle == INVALID_HANDLE_VALUE) {
            NoteTransportFailure();
            continue;
        }
        if (ExamineCandidate(handle) == Candidate::Matches) return;
    }
}

std::vector<std::string> IspSession::FindIspDevices() {
    ReleaseIspDevice();
    std::vector<std::string> nodes;
    std::vector<HidInterface> interfaces;
    if (!transport_.enumerate(interfaces)) {
        NoteTransportFailure();
        return nodes;
    }
    const std::size_t count = std::min(interfaces.size(), kMaxInterfaces);
    for (std::size_t index = 0; index < count; ++index) {
        const HidInterface& interface = interfaces[index];
        if (!device_filter_.empty() && interface.path != device_filter_) continue;
        // A node with two matching collections is still one board.
        if (std::find(nodes.begin(), nodes.end(), interface.path) != nodes.end()) continue;
        const HidHandle handle = transport_.open(interface);
        if (handle == INVALID_HANDLE_VALUE) {
            NoteTransportFailure();
            continue;
        }
        if (ExamineCandidate(handle) == Candidate::Matches) {
            nodes.push_back(interface.path);
            ReleaseIspDevice();
        }
    }
    return nodes;
}

IspSession::Candidate IspSession::ExamineCandidate(HidHandle handle) {
    HidAttributes attributes;
    if (!transport_.get_attributes(handle, attributes)) {
        NoteTransportFailure();
        transport_.close(handle);
        return Candidate::Rejected;
    }
    g_hIspDevice_ = handle;

    HidCaps caps;
    if (!transport_.get_caps(handle, caps)) {
        NoteTransportFailure();
        g_strMessage_ = text::kPreparedDataFail;
        Show(g_strMessage_);
        transport_.close(handle);
        g_hIspDevice_ = INVALID_HANDLE_VALUE;
        return Candidate::Rejected;
    }
    g_IspCaps_ = caps;

    bool matches = FirstFailingCondition(g_IspCaps_) == nullptr;
    if (matches) {
        std::u16string string1;
        matches = transport_.get_indexed_string(handle, kIspStringIndex, string1) &&
                  string1 == kIspString;
    }
    if (!matches) {
        g_hIspDevice_ = INVALID_HANDLE_VALUE;
        transport_.close(handle);
        return Candidate::Rejected;
    }
    return Candidate::Matches;
}

bool IspSession::WaitForIspDevice(int attempts) {
    for (int attempt = 1; attempt <= attempts && !Held(); ++attempt) {
        Emit(Connecting{attempt, attempts});
        clock_.sleep_ms(kAttemptWaitMs);
        OpenIspDevice();
    }
    return Held();
}

IspResult IspSession::OnReconnect() {
    IspResult result = Begin(IspOperation::Reconnect);
    {
        const Bracket bracket(*this, FieldsExchange::ShowThenTake);
        if (!Held()) OpenIspDevice();
        if (!Held()) {
            int chips = 0;
            walk_.CountAttachedChips(&chips);
            WaitForIspDevice(kReconnectAttempts);
        }
        if (Held()) {
            Show(text::kDeviceFound, MessageIcon::Information);
        } else {
            Show(text::kTimeOut, MessageIcon::Error, MessageOwner::Dialog);
            Failed(result, IspPhase::Connect, IspFailureClass::NoBootLoader);
        }
    }
    return Finish(result);
}

IspResult IspSession::Begin(IspOperation operation) const {
    IspResult result;
    result.operation = operation;
    return result;
}

IspResult& IspSession::Failed(IspResult& result, IspPhase phase, IspFailureClass failure) {
    result.phase = phase;
    result.failure = failure;
    result.cause = last_failure_;
    return result;
}

IspResult& IspSession::ReportFailed(IspResult& result, IspPhase phase) {
    return Failed(result, phase, unheld_ ? IspFailureClass::NoBootLoader : IspFailureClass::Report);
}

IspResult IspSession::Finish(IspResult result) {
    if (!result.ok()) Emit(OperationFailed{result.phase, result.failure, result.cause});
    last_result_ = result;
    Emit(OperationFinished{result});
    return result;
}

void IspSession::EnsureIspDevice() {
    if (!Held()) OpenIspDevice();
}

void IspSession::ReleaseIspDevice() {
    if (Held()) transport_.close(g_hIspDevice_);
    g_hIspDevice_ = INVALID_HANDLE_VALUE;
}

void IspSession::SettleIspDevice() {
    ReleaseIspDevice();
    clock_.sleep_ms(kSettleWaitMs);
    EnsureIspDevice();
}

bool IspSession::SendIspCommand() {
    unheld_ = !Held();
    if (!Held()) {
        last_failure_ = HidFailure{"send", 0, std::string(kNoBootLoaderOpen)};
        return false;
    }
    const std::int64_t started = clock_.now_ns();
    const bool ok =
        transport_.set_feature(g_hIspDevice_, SetFeature_Buffer_.data(), ReportLength());
    if (!ok) NoteTransportFailure();
    Observe(false, SetFeature_Buffer_, ok, started);
    return ok;
}

bool IspSession::SendIspCommandWithRetry() {
    if (SendIspCommand()) return true;
    if (Held()) {
        transport_.close(g_hIspDevice_);
        g_hIspDevice_ = INVALID_HANDLE_VALUE;
        clock_.sleep_ms(kRetryWaitMs);
    }
    OpenIspDevice();
    return SendIspCommand();
}

bool IspSession::FetchIspAnswer() {
    PrepareReadAnswer(GetFeature_Buffer_, SetFeature_Buffer_);
    unheld_ = !Held();
    if (!Held()) {
        last_failure_ = HidFailure{"fetch", 0, std::string(kNoBootLoaderOpen)};
        return false;
    }
    const std::int64_t started = clock_.now_ns();
    const bool ok =
        transport_.get_feature(g_hIspDevice_, GetFeature_Buffer_.data(), ReportLength());
    if (!ok) NoteTransportFailure();
    Observe(true, GetFeature_Buffer_, ok, started);
    return ok;
}

void IspSession::Observe(bool fetched, const IspReport& report, bool ok, std::int64_t started_ns) {
    if (observer_ == nullptr) return;
    ReportExchange exchange;
    exchange.fetched = fetched;
    // What the last builder put in: the report is not read back for it.
    exchange.command = request_command_;
    exchange.address = request_address_;
    exchange.report = std::span<const std::uint8_t>(report.data(), ReportLength());
    exchange.ok = ok;
    exchange.started_ns = started_ns;
    exchange.ended_ns = clock_.now_ns();
    observer_->on_report(exchange);
}

void IspSession::Built(std::uint8_t command, std::uint32_t address) {
    request_command_ = command;
    request_address_ = address;
}

void IspSession::BuildMassErase() {
    WriteMassEraseReport(SetFeature_Buffer_);
    Built(ISP_CMD_MASS_ERASE, 0);
}

void IspSession::BuildBlockWrite(std::uint32_t address,
                                 std::span<const std::uint8_t, ISP_BLOCK_SIZE> data) {
    WriteBlockWriteReport(SetFeature_Buffer_, address, data);
    Built(ISP_CMD_WRITE, address);
}

void IspSession::BuildShortWrite(std::span<const std::uint8_t, ISP_SHORT_WRITE_SIZE> data) {
    WriteShortWriteReport(SetFeature_Buffer_, data);
    Built(ISP_CMD_WRITE, 0);
}

void IspSession::BuildReadRequest(std::uint32_t address) {
    WriteReadRequestReport(SetFeature_Buffer_, address);
    Built(ISP_CMD_READ, address);
}

void IspSession::BuildExit() {
    WriteExitReport(SetFeature_Buffer_);
    Built(ISP_CMD_EXIT, 0);
}

}  // namespace quell::hid
