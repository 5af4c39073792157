// One HID programmer session: the handle slot, the capability record, the
// message text and the two report buffers of one dialog, with the dialog's
// operations as methods. The names are the dialog's own; they are members of
// one object rather than process globals so that a process can drive several
// boot loaders at once. Everything runs on the caller's thread, waits
// included, and reports only through the sinks; each operation returns what
// it did (hidprog/core/isp_events.h), and emits its events on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/image_read.h"
#include "common/part.h"
#include "hidprog/core/caps.h"
#include "hidprog/core/chip_walk.h"
#include "hidprog/core/dialog_sinks.h"
#include "hidprog/core/isp_events.h"
#include "hidprog/core/isp_reports.h"
#include "hidprog/core/transport.h"

namespace quell::hid {

// The fixed texts the operations show.
namespace text {
inline constexpr std::string_view kDeviceFound = "ISP Device Found !";
inline constexpr std::string_view kTimeOut = "Time Out !! Please check device and try again.";
inline constexpr std::string_view kPreparedDataFail = "Get HID PREPARED DATA fail! \n";
inline constexpr std::string_view kOpenFileError = "Open file error !!";
inline constexpr std::string_view kFileSizeError = "File size error !!";
inline constexpr std::string_view kMassEraseOk = "MassErase Function OK !";
inline constexpr std::string_view kMassEraseFail = "MassErase Function Fail !!!";
inline constexpr std::string_view kWriteOk = "Write Function OK !";
inline constexpr std::string_view kWriteFail = "Write Function Fail !!!";
inline constexpr std::string_view kReadOk = "Read Function OK !";
inline constexpr std::string_view kReadFail = "Read Function Fail !!!";
inline constexpr std::string_view kVerifyOk = "Verify Function OK !";
inline constexpr std::string_view kVerifyFail = "Verify Function Fail !!!";
inline constexpr std::string_view kExitIspOk = "Exit ISP Function OK !!!";
inline constexpr std::string_view kExitIspFail = "Exit ISP Function Fail !!!";
inline constexpr std::string_view kAutoUpdateOk = "ButtonAuto Function OK !";
}  // namespace text

// The detail of a report that could not go out for want of a device.
inline constexpr std::string_view kNoBootLoaderOpen = "no boot loader is open";

// Binary files first, as the dialog always had them, then the formats a
// build makes, then everything.
inline constexpr std::string_view kImageFilter =
    "Binary Files (*.bin)|*.bin|"
    "Intel HEX (*.hex;*.ihex)|*.hex;*.ihex|"
    "Motorola S-record (*.srec;*.s19;*.s28;*.s37;*.mot)|*.srec;*.s19;*.s28;*.s37;*.mot|"
    "ELF (*.elf;*.axf)|*.elf;*.axf|"
    "All Files (*.*)|*.*";
inline constexpr std::string_view kDumpFilter = "Dump Files (*.dmp)|*.dmp|All Files (*.*)|*.*||";
inline constexpr std::string_view kDumpExtension = "*.dmp";

// Waits, in milliseconds, and attempt counts.
inline constexpr std::int64_t kAttemptWaitMs = 1000;
inline constexpr std::int64_t kRetryWaitMs = 1000;
inline constexpr std::int64_t kSettleWaitMs = 100;
inline constexpr std::int64_t kExitWaitMs = 100;
inline constexpr int kReconnectAttempts = 31;
inline constexpr int kAutoUpdateAttempts = 11;
// The search never reaches member index 65,535.
inline constexpr std::size_t kMaxInterfaces = 65535;

class IspSession {
public:
    IspSession(const quell::Part& part, HidTransport& transport, ChipWalk& walk, Clock& clock,
               DialogSinks sinks);
    // Closes a handle still held: no session leaves a device open behind it.
    ~IspSession();
    IspSession(const IspSession&) = delete;
    IspSession& operator=(const IspSession&) = delete;

    // Only interfaces of this device node are considered (they must still
    // meet the signature); empty: every interface. Every open goes through
    // the search, so the settles, the retry and Re-connect re-open this node
    // and no other; once it is gone they find nothing.
    void set_device_filter(std::string path) { device_filter_ = std::move(path); }
    // Told of every feature report sent or fetched; nullptr: nobody.
    void set_report_observer(ReportObserver* observer) { observer_ = observer; }

    // The search and Re-connect.
    void OpenIspDevice();
    // The device nodes of every boot loader present, in enumeration order,
    // each once: the search of OpenIspDevice run to the end of the list
    // (the same conditions, string and messages, the device filter too),
    // each match closed again. A production line pins one session to each
    // with set_device_filter. The slot is empty afterwards.
    std::vector<std::string> FindIspDevices();
    // The wait for a boot loader that Re-connect and Auto Update share: up
    // to `attempts` times, 1000 ms and then the search, until one is held.
    // Each attempt is announced (Connecting) before its wait. True when one
    // is held.
    bool WaitForIspDevice(int attempts);
    IspResult OnReconnect();

    // The transport layer over the slot.
    void EnsureIspDevice();
    void ReleaseIspDevice();
    void SettleIspDevice();
    bool SendIspCommand();
    bool SendIspCommandWithRetry();
    bool FetchIspAnswer();

    // Report builders into SetFeature_Buffer.
    void BuildMassErase();
    void BuildBlockWrite(std::uint32_t address, std::span<const std::uint8_t, ISP_BLOCK_SIZE> data);
    void BuildShortWrite(std::span<const std::uint8_t, ISP_SHORT_WRITE_SIZE> data);
    void BuildReadRequest(std::uint32_t address);
    void BuildExit();

    // The buttons. Each shows what the dialog shows and returns what it did.
    IspResult OnMassErase();
    IspResult OnWrite();
    IspResult OnRead();
    IspResult OnVerify();
    IspResult OnExitIsp();
    void OnReadProtect();
    IspResult OnAutoUpdate();
    IspResult OnOpenFile();

    // m_strFilePath's image into pBuffer (which must hold image_size()
    // bytes), the rest 0xFF: a raw binary's first image_size() bytes, or an
    // Intel HEX, S-record or ELF file's flash contents at their offsets.
    // False when the file cannot be opened or read, or does not decode (the
    // caller shows "Open file error !!", or the refusal).
    bool ReadImage(std::span<std::uint8_t> pBuffer);

    // IMAGE_SIZE: the part's flash size, also the largest image accepted.
    std::size_t image_size() const { return image_size_; }
    std::size_t block_count() const { return image_size_ / ISP_BLOCK_SIZE; }

    // Why the last transport call or file operation failed, for hints; an
    // empty call when nothing has failed yet.
    const HidFailure& last_failure() const { return last_failure_; }
    // What the last operation did.
    const IspResult& last_result() const { return last_result_; }

    // The dialog's state, by its names: the handle slot, the capability
    // record, the message text, the two report buffers, the fields.
    HidHandle g_hIspDevice() const { return g_hIspDevice_; }
    const HidCaps& g_IspCaps() const { return g_IspCaps_; }
    const std::string& g_strMessage() const { return g_strMessage_; }
    const IspReport& SetFeature_Buffer() const { return SetFeature_Buffer_; }
    const IspReport& GetFeature_Buffer() const { return GetFeature_Buffer_; }
    const DialogFields& m_fields() const { return m_fields_; }
    // The members as if the controls held `fields` and had been taken.
    void set_fields(DialogFields fields) { m_fields_ = std::move(fields); }
    // The path as Open File leaves it, the rest of the fields as they are.
    void set_file_path(std::string path) { m_fields_.m_strFilePath = std::move(path); }

private:
    enum class Candidate { Matches, Rejected };
    // What an operation shows and takes around its work: the fields shown
    // and the buttons disabled as it begins; the device released, the fields
    // taken and the buttons enabled as it ends, on every path.
    class Bracket;
    enum class FieldsExchange { ShowThenTake, TakeFirst, None };

    Candidate ExamineCandidate(HidHandle handle);
    void Show(std::string_view message, MessageIcon icon = MessageIcon::None,
              MessageOwner owner = MessageOwner::Application);
    void ShowFields();
    void TakeFields();
    bool Held() const { return g_hIspDevice_ != INVALID_HANDLE_VALUE; }
    std::size_t ReportLength() const;
    void NoteTransportFailure();
    void NoteFileFailure(std::string call, int error_number);
    void Emit(const IspEvent& event) { sinks_.progress.on_event(event); }
    void Observe(bool fetched, const IspReport& report, bool ok, std::int64_t started_ns);
    void Built(std::uint8_t command, std::uint32_t address);
    // The operation's result, begun.
    IspResult Begin(IspOperation operation) const;
    // The result of a failure at `phase`: a report that failed for want of
    // a device is a missing boot loader.
    IspResult& Failed(IspResult& result, IspPhase phase, IspFailureClass failure);
    IspResult& ReportFailed(IspResult& result, IspPhase phase);
    // Write's and Verify's image that ReadImage could not give: the message,
    // and the result of a file unread or refused.
    IspResult& ImageNotRead(IspResult& result);
    // Emits the failure (if any) and the end, and keeps the result.
    IspResult Finish(IspResult result);
    void RunUpdateSteps(IspResult& result);
    // The answer's data bytes against pBuffer's block at `address`: at the
    // first difference, the mismatch text composed by `text` and shown, and
    // the result a mismatch there. True when they agree.
    using MismatchText = std::string (*)(std::size_t offset, std::uint8_t image_byte,
                                         std::size_t index, std::uint8_t answer_byte);
    bool BlockAgrees(std::span<const std::uint8_t> pBuffer, std::size_t address, MismatchText text,
                     IspResult& result);
    // The update's own image loading, with the size check; a message on failure.
    bool LoadUpdateImage(std::span<std::uint8_t> pBuffer, IspResult& result);
    // True, with the reason noted, when the image read failed or its file
    // did not decode.
    bool ImageUnusable(const std::string& path, const ImageRead& read);
    // "Open file error !!", or the decoder's refusal of the file.
    void ShowImageFailure();

    std::size_t image_size_;
    HidTransport& transport_;
    ChipWalk& walk_;
    Clock& clock_;
    DialogSinks sinks_;
    std::string device_filter_;
    HidFailure last_failure_;
    // The last report failed because no device was held.
    bool unheld_ = false;
    // The last file read did not decode; what the dialog says of it.
    bool image_refused_ = false;
    std::string image_refusal_;
    IspResult last_result_;
    ReportObserver* observer_ = nullptr;
    std::uint8_t request_command_ = 0;  // of the report last built
    std::uint32_t request_address_ = 0;

    HidHandle g_hIspDevice_ = INVALID_HANDLE_VALUE;
    HidCaps g_IspCaps_{};
    std::string g_strMessage_;
    IspReport SetFeature_Buffer_{};
    IspReport GetFeature_Buffer_{};
    DialogFields m_fields_;
};

}  // namespace quell::hid
