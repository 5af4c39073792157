// Open File and the image reads of the operations.
#include <algorithm>
#include <optional>
#include <vector>

#include "hidprog/core/image_file.h"
#include "hidprog/core/isp_session.h"

namespace quell::hid {

bool IspSession::ImageRefused(const std::string& path, std::span<const std::uint8_t> head) {
    if (!image_check_) return false;
    std::string reason = image_check_(head);
    if (reason.empty()) return false;
    last_failure_ = HidFailure{"image " + path, 0, std::move(reason)};
    image_refused_ = true;
    return true;
}

bool IspSession::ReadImage(std::span<std::uint8_t> pBuffer) {
    image_refused_ = false;
    const std::string& path = m_fields_.m_strFilePath;
    ImageFile file;
    if (!file.open(path)) {
        NoteFileFailure("open " + path, file.error_number());
        return false;
    }
    std::fill(pBuffer.begin(), pBuffer.end(), std::uint8_t{0xFF});
    const std::span<std::uint8_t> image = pBuffer.first(std::min(pBuffer.size(), image_size_));
    const std::optional<std::size_t> read = file.read_start(image);
    if (!read) {
        NoteFileFailure("read " + path, file.error_number());
        return false;
    }
    // The head as it was read, whatever size the file had at its open.
    return !ImageRefused(path, image.first(std::min(*read, image.size())));
}

bool IspSession::LoadUpdateImage(std::span<std::uint8_t> pBuffer, IspResult& result) {
    image_refused_ = false;
    const std::string& path = m_fields_.m_strFilePath;
    ImageFile file;
    if (!file.open(path)) {
        NoteFileFailure("open " + path, file.error_number());
        Show(text::kOpenFileError);
        Failed(result, IspPhase::Connect, IspFailureClass::ImageUnreadable);
        return false;
    }
    // Judged by what is read, at most the flash and a byte more: the size
    // at the open says nothing of a file that grows meanwhile.
    std::fill(pBuffer.begin(), pBuffer.end(), std::uint8_t{0xFF});
    const std::span<std::uint8_t> image = pBuffer.first(std::min(pBuffer.size(), image_size_));
    const std::optional<std::size_t> read = file.read_start(image);
    file.close();
    if (!read) {
        NoteFileFailure("read " + path, file.error_number());
        Show(text::kOpenFileError);
        Failed(result, IspPhase::Connect, IspFailureClass::ImageUnreadable);
        return false;
    }
    if (*read > image.size()) {
        Show(text::kFileSizeError);
        Failed(result, IspPhase::Connect, IspFailureClass::ImageTooLarge);
        return false;
    }
    if (ImageRefused(path, image.first(*read))) {
        Show(text::kOpenFileError);
        Failed(result, IspPhase::Connect, IspFailureClass::ImageRefused);
        return false;
    }
    return true;
}

IspResult IspSession::OnOpenFile() {
    IspResult result = Begin(IspOperation::OpenFile);
    image_refused_ = false;
    // Whether the dialog was cancelled is not examined: the empty path then
    // fails to open like any other.
    const auto chosen = sinks_.files.choose_file(
        FileDialogRequest{.filter = kImageFilter, .default_extension = ""});
    TakeFields();
    m_fields_.m_strFilePath = chosen.value_or("");
    m_fields_.m_strCrc.clear();
    ShowFields();

    ImageFile file;
    if (!file.open(m_fields_.m_strFilePath)) {
        NoteFileFailure("open " + m_fields_.m_strFilePath, file.error_number());
        Show(text::kOpenFileError);
        return Finish(Failed(result, IspPhase::Connect, IspFailureClass::ImageUnreadable));
    }
    // Judged by what is read, as the update judges its image.
    std::vector<std::uint8_t> checksum(CRC_SPAN, 0xFF);
    const std::span<std::uint8_t> image = std::span<std::uint8_t>(checksum).first(image_size_);
    const std::optional<std::size_t> read = file.read_start(image);
    const int read_error = file.error_number();
    file.close();
    if (!read) {
        // A file that cannot be read gets no CRC, as one that cannot be opened.
        NoteFileFailure("read " + m_fields_.m_strFilePath, read_error);
        Show(text::kOpenFileError);
        return Finish(Failed(result, IspPhase::Connect, IspFailureClass::ImageUnreadable));
    }
    if (*read > image_size_) {
        Show(text::kFileSizeError);
        m_fields_.m_strFilePath.clear();
        m_fields_.m_strCrc.clear();
        ShowFields();
        return Finish(Failed(result, IspPhase::Connect, IspFailureClass::ImageTooLarge));
    }
    if (ImageRefused(m_fields_.m_strFilePath, image.first(*read))) {
        Show(text::kOpenFileError);
        return Finish(Failed(result, IspPhase::Connect, IspFailureClass::ImageRefused));
    }
    m_fields_.m_strCrc =
        FormatCrcText(ChecksumImageCrc(std::span<const std::uint8_t, CRC_SPAN>(checksum)));
    ShowFields();
    result.bytes = *read;
    return Finish(result);
}

}  // namespace quell::hid
