// A board's log file in a production line's log folder. The folder may be
// shared, so a name planted there must not send a log elsewhere: only a
// regular file is written, opened without following a link (or on Windows
// a junction), never waiting on a FIFO, never one with a second name (a
// hard link), and emptied only once it is known to be a file of its own. The platform-free part is
// board_log_file.cpp; the opening and the system's own writes and closes come in a file of their
// own for each platform (board_log_file_posix.cpp, _win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quell::fleet {

class BoardLogFile {
public:
    BoardLogFile() = default;
    ~BoardLogFile();
    BoardLogFile(BoardLogFile&& other) noexcept;
    BoardLogFile& operator=(BoardLogFile&& other) noexcept;
    BoardLogFile(const BoardLogFile&) = delete;
    BoardLogFile& operator=(const BoardLogFile&) = delete;

    // Creates `path`, or empties it when it is a regular file already. False,
    // with `error` a whole sentence naming the file and why, otherwise.
    bool open(const std::string& path, std::string& error);
    // Creates `path` as a new file, or fails: whatever has the name already
    // (an earlier log, a link, even a dangling one, a FIFO) is left as it
    // is and refused ("File exists").
    bool create(const std::string& path, std::string& error);

    // Writes all of `bytes` at once and flushes them: the log can be
    // followed while the board runs. False, with error_number() set, when
    // any was lost (the file was not open, the disk is full, ...).
    bool write(std::string_view bytes);

    // The open file as a C stream, for writers made for standard output,
    // which flush it as they flush that. Made on the first call and owned
    // here: close() closes it, nobody else may. Once it exists, write() goes
    // through it as well, so bytes written either way keep their order.
    // nullptr, with error_number() set, when nothing is open or the stream
    // cannot be made.
    std::FILE* stream();

    // Closes it; false, with error_number() set, when anything written was
    // lost, through write() or the stream, or the system reported a loss on
    // the way. Safe when nothing is open.
    bool close();

    // The errno number of the first failure since open, 0 for none.
    int error_number() const { return error_; }

private:
    enum class Existing { Emptied, Refused };
    bool open_file(const std::string& path, Existing existing, std::string& error);
    // The platform's own: a descriptor on POSIX, a HANDLE on Windows.
    bool write_handle(std::string_view bytes);
    bool close_handle();
    // A stream over the handle that owns it from then on; nullptr when the
    // C runtime cannot make one (the handle is still open and still ours).
    std::FILE* stream_of_handle();

    void note(int error_number) {
        if (error_ == 0) error_ = error_number;
    }
    // The sentence that refuses a name with more than one link.
    static std::string hard_link_refusal(const std::string& path);

    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    std::FILE* stream_ = nullptr;
    int error_ = 0;
};

}  // namespace quell::fleet
