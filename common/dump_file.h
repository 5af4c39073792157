// The file Read writes the flash into. The path is used as given: an
// existing file is replaced, and a device such as /dev/null is accepted.
// Every write, the flush and the close are checked, so a dump that did not
// reach the disk is never reported as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quell {

class DumpFile {
public:
    DumpFile() = default;
    ~DumpFile() { abandon(); }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    // Creates or truncates the file. Opened without blocking, so a FIFO
    // with no reader is an open error rather than a hang.
    bool create(const std::string& path);
    // All of `data`, or false.
    bool append(std::span<const std::uint8_t> data);
    // Flushes and closes; false when either fails. The file is closed
    // afterwards in every case.
    bool finish();
    // Closes without looking at the outcome, for a dump that failed already.
    void abandon();
    bool is_open() const { return fd_ != -1; }

    int error_number() const { return error_number_; }
    // The call that failed last: "open", "write", "fdatasync" (Windows:
    // "flush", for FlushFileBuffers: its code is an errno value, and a
    // Win32 function's name would say it keeps a Win32 code) or "close".
    const char* failed_call() const { return failed_call_; }

private:
    bool fail(const char* call);

    // A descriptor on POSIX (dump_file_posix.cpp), a HANDLE on Windows
    // (dump_file_win32.cpp).
    std::intptr_t fd_ = -1;
    bool regular_ = false;
    int error_number_ = 0;
    const char* failed_call_ = "";
};

}  // namespace quell
