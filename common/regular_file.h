// An image or any other file a program reads comes from outside and is
// hostile: only a regular file on a disk is read. Anything else is refused
// before it can do harm: a FIFO or a pipe would block the open or the read
// for good, a device (/dev/zero, NUL, CON, COM1) has no size to check against
// a limit, or would hand out bytes without end, and opening a serial port has
// side effects of its own. A folder is refused as one.
//
// One header, one implementation per platform (regular_file_posix.cpp,
// regular_file_win32.cpp), chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quell {

class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens `path` for reading without waiting on it. False, with
    // error_number() set, when it cannot be opened or is not a regular file:
    // EISDIR for a folder, EINVAL for a FIFO, a pipe or a device, otherwise
    // what the system said (ENOENT, EACCES, ...). Closes a file opened before.
    bool open(const std::string& path);
    bool is_open() const { return handle_ != kNone; }
    // The size when it was opened (see read_start for one to judge by).
    std::uint64_t size() const { return size_; }

    // Up to `length` bytes from `offset` into `buffer`; an interrupted read
    // is resumed. The count read (short only at the end of the file), or -1
    // with error_number() set.
    std::int64_t read_at(void* buffer, std::size_t length, std::uint64_t offset);

    // The file from its start into `buffer`, at most `limit` bytes, and
    // whether it holds more: the count read, `limit` + 1 when there is more
    // (the byte past `limit` is not stored), or -1 with error_number() set.
    // A size to judge by what is really there, since the size at the open
    // says nothing of a file that grows or shrinks meanwhile.
    std::int64_t read_start(void* buffer, std::size_t limit);

    // The file as a stdio stream ("rb"), for code that reads with fread;
    // this object lets go of it. nullptr, with the file closed, on failure.
    std::FILE* release_to_stdio();

    void close();
    int error_number() const { return error_number_; }

private:
    // A descriptor on POSIX, a HANDLE on Windows.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    std::uint64_t size_ = 0;
    int error_number_ = 0;
};

// Opens a regular file for fread, or nullptr; for callers that only need
// to know whether it opened.
std::FILE* open_regular_file(const char* path);

}  // namespace quell
