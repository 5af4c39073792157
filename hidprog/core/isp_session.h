// One HID programmer session: the handle slot, the capability record, the
// message text and the two report buffers of one dialog, with the dialog's
// operations as methods. The names are the dialog's own; they are members of
// one object rather than process globals so that a process can drive several
// boot loaders at once. Everything runs on the caller's thread, waits
// included, and reports only through the sinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/part.h"
#include "hidprog/core/caps.h"
#include "hidprog/core/chip_walk.h"
#include "hidprog/core/dialog_sinks.h"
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

inline constexpr std::string_view kImageFilter = "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*";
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

    // The search and Re-connect.
    void OpenIspDevice();
    // The device nodes of every boot loader present, in enumeration order,
    // each once: the search of OpenIspDevice run to the end of the list
    // (the same conditions, string and messages, the device filter too),
    // each match closed again. A production line pins one session to each
    // with set_device_filter. The slot is empty afterwards.
    std::vector<std::string> FindIspDevices();
    void OnReconnect();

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

    // A front end's last word on an image's content, asked once a file has
    // been read and before any report that changes the flash: an empty
    // answer takes the file, any other refuses it as a file that cannot be
    // opened ("Open file error !!"), the answer kept as last_failure()'s
    // detail under the call "image PATH". Unset, every file is taken.
    using ImageCheck = std::function<std::string(std::span<const std::uint8_t> head)>;
    void set_image_check(ImageCheck check) { image_check_ = std::move(check); }

    // The buttons.
    void OnMassErase();
    void OnWrite();
    void OnRead();
    void OnVerify();
    void OnExitIsp();
    void OnReadProtect();
    void OnAutoUpdate();
    void OnOpenFile();

    // The first image_size() bytes of m_strFilePath into pBuffer (which must
    // hold image_size() bytes), the rest 0xFF. False when the file cannot be
    // opened or read (the caller shows "Open file error !!").
    bool ReadImage(std::span<std::uint8_t> pBuffer);

    // IMAGE_SIZE: the part's flash size, also the largest image accepted.
    std::size_t image_size() const { return image_size_; }
    std::size_t block_count() const { return image_size_ / ISP_BLOCK_SIZE; }

    // Why the last transport call or file operation failed, for hints; an
    // empty call when nothing has failed yet.
    const HidFailure& last_failure() const { return last_failure_; }

    HidHandle g_hIspDevice = INVALID_HANDLE_VALUE;
    HidCaps g_IspCaps{};
    std::string g_strMessage;
    IspReport SetFeature_Buffer{};
    IspReport GetFeature_Buffer{};
    DialogFields m_fields;

private:
    enum class Candidate { Matches, Rejected };
    Candidate ExamineCandidate(HidHandle handle);
    void Show(std::string_view message, MessageIcon icon = MessageIcon::None,
              MessageOwner owner = MessageOwner::Application);
    void ShowFields();
    void TakeFields();
    bool Held() const { return g_hIspDevice != INVALID_HANDLE_VALUE; }
    std::size_t ReportLength() const;
    void NoteTransportFailure();
    void NoteFileFailure(std::string call, int error_number);
    void RunUpdateSteps();
    // The update's own image loading, with the size check; a message on failure.
    bool LoadUpdateImage(std::span<std::uint8_t> pBuffer);
    // True, with the reason noted, when the image check refuses the file's
    // first bytes `head`.
    bool ImageRefused(const std::string& path, std::span<const std::uint8_t> head);

    std::size_t image_size_;
    HidTransport& transport_;
    ChipWalk& walk_;
    Clock& clock_;
    DialogSinks sinks_;
    std::string device_filter_;
    HidFailure last_failure_;
    ImageCheck image_check_;
};

}  // namespace quell::hid
