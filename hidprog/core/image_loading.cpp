// Open File and the image reads of the operations.
#include <algorithm>
#include <vector>

#include "common/image_read.h"
#include "hidprog/core/image_file.h"
#include "hidprog/core/isp_session.h"

namespace quell::hid {

bool IspSession::ImageUnusable(const std::string& path, const ImageRead& read) {
    switch (read.fault) {
        case ImageReadFault::None:
            return false;
        case ImageReadFault::CannotOpen:
            NoteFileFailure("open " + path, read.error_number);
            break;
        case ImageReadFault::CannotRead:
            NoteFileFailure("read " + path, read.error_number);
            break;
        case ImageReadFault::Refused:
            last_failure_ = HidFailure{"image " + path, 0, read.refusal};
            image_refused_ = true;
            image_refusal_ = ImageRefusalText(path, read);
            break;
    }
    return true;
}

void IspSession::ShowImageFailure() {
    Show(image_refused_ ? std::string_view(image_refusal_) : text::kOpenFileError);
}

bool IspSession::ReadImage(std::span<std::uint8_t> pBuffer) {
    image_refused_ = false;
    const std::string& path = m_fields_.m_strFilePath;
    // Of a raw binary the first IMAGE_SIZE bytes, whatever its size; any
    // other format decoded, at its flash offsets from 0.
    const ImageRead read =
        ReadImageFile(path, pBuffer, image_size_, static_cast<std::uint32_t>(image_size_));
    return !ImageUnusable(path, read);
}

bool IspSession::LoadUpdateImage(std::span<std::uint8_t> pBuffer, IspResult& result) {
    image_refused_ = false;
    const std::string& path = m_fields_.m_strFilePath;
    // Judged by what is read, at most the flash and a byte more: the size
    // at the open says nothing of a file that grows meanwhile.
    const ImageRead read =
        ReadImageFile(path, pBuffer, image_size_, static_cast<std::uint32_t>(image_size_));
    if (ImageUnusable(path, read)) {
        ShowImageFailure();
        Failed(result, IspPhase::Connect,
               image_refused_ ? IspFailureClass::ImageRefused : IspFailureClass::ImageUnreadable);
        return false;
    }
    // A decoded image's extent is bounded by the flash already (the decoder
    // refuses a byte outside it); the size test is a raw file's.
    if (!read.decoded() && read.count > image_size_) {
        Show(text::kFileSizeError);
        Failed(result, IspPhase::Connect, IspFailureClass::ImageTooLarge);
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

    // Judged by what is read, as the update judges its image.
    std::vector<std::uint8_t> checksum(CRC_SPAN);
    const ImageRead read = LoadImageFile(m_fields_.m_strFilePath,
                                         std::span<std::uint8_t, CRC_SPAN>(checksum), image_size_);
    if (ImageUnusable(m_fields_.m_strFilePath, read)) {
        // A file that cannot be read or decoded gets no CRC, as one that
        // cannot be opened.
        ShowImageFailure();
        return Finish(Failed(
            result, IspPhase::Connect,
            image_refused_ ? IspFailureClass::ImageRefused : IspFailureClass::ImageUnreadable));
    }
    if (!read.decoded() && read.count > image_size_) {
        Show(text::kFileSizeError);
        m_fields_.m_strFilePath.clear();
        m_fields_.m_strCrc.clear();
        ShowFields();
        return Finish(Failed(result, IspPhase::Connect, IspFailureClass::ImageTooLarge));
    }
    m_fields_.m_strCrc =
        FormatCrcText(ChecksumImageCrc(std::span<const std::uint8_t, CRC_SPAN>(checksum)));
    ShowFields();
    result.bytes = read.count;
    return Finish(result);
}

}  // namespace quell::hid
