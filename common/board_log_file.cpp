#include "common/board_log_file.h"

#include <cerrno>
#include <utility>

namespace quell::fleet {

BoardLogFile::~BoardLogFile() { close(); }

bool BoardLogFile::open(const std::string& path, std::string& error) {
    return open_file(path, Existing::Emptied, error);
}

bool BoardLogFile::create(const std::string& path, std::string& error) {
    return open_file(path, Existing::Refused, error);
}

std::string BoardLogFile::hard_link_refusal(const std::string& path) {
    return "the log file " + path + " has another name (a hard link): it is no file of its own";
}

BoardLogFile::BoardLogFile(BoardLogFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)),
      stream_(std::exchange(other.stream_, nullptr)),
      error_(other.error_) {}

BoardLogFile& BoardLogFile::operator=(BoardLogFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNone);
        stream_ = std::exchange(other.stream_, nullptr);
        error_ = other.error_;
    }
    return *this;
}

bool BoardLogFile::write(std::string_view bytes) {
    if (handle_ == kNone) {
        note(EBADF);
        return false;
    }
    if (stream_ == nullptr) return write_handle(bytes);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size() ||
        std::fflush(stream_) != 0) {
        note(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

std::FILE* BoardLogFile::stream() {
    if (stream_ != nullptr) return stream_;
    if (handle_ == kNone) {
        note(EBADF);
        return nullptr;
    }
    errno = 0;
    stream_ = stream_of_handle();
    if (stream_ == nullptr) note(errno != 0 ? errno : EIO);
    return stream_;
}

bool BoardLogFile::close() {
    if (handle_ == kNone) return error_ == 0;
    if (stream_ == nullptr) return close_handle();
    // What the stream's writers lost is in its error flag, whether or not
    // they looked; fclose closes the handle with it.
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) note(errno != 0 ? errno : EIO);
    errno = 0;
    if (std::fclose(stream_) != 0) note(errno != 0 ? errno : EIO);
    stream_ = nullptr;
    handle_ = kNone;
    return error_ == 0;
}

}  // namespace quell::fleet
