// A board's log file in a production line's log folder. The folder may be
// shared, so a name planted there must not send a log elsewhere: only a
// regular file is written, opened without following a link (or on Windows
// a junction), never waiting on a FIFO, and emptied only once it is known
// to be a file of its own. One implementation per platform
// (log_file_posix.cpp, log_file_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quell::uart::cli {

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(LogFile&& other) noexcept;
    LogFile& operator=(LogFile&& other) noexcept;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates `path`, or empties it when it is a regular file already. False,
    // with `error` a whole sentence naming the file and why, otherwise.
    bool open(const std::string& path, std::string& error);

    // Writes all of `bytes` at once, unbuffered: the log can be followed
    // while the board burns. False, with error_number() set, when any was
    // lost (the file was not open, the disk is full, ...).
    bool write(std::string_view bytes);

    // Closes it; false, with error_number() set, when the system reported a
    // loss on the way. Safe when nothing is open.
    bool close();

    // The errno number of the first failure since open, 0 for none.
    int error_number() const { return error_; }

private:
    // A descriptor on POSIX, a HANDLE on Windows.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    int error_ = 0;
};

}  // namespace quell::uart::cli
