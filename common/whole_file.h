// A file written whole or not at all: a flash read back must never be left
// on the disk as a file that looks whole and is not. The bytes go to a new
// file of a name of its own beside the target, created exclusively and
// never through a link; flushed and closed, it is then renamed over the
// target in one step. Until then the target keeps what it held before; on
// a failure the new file is removed. A target that is a link, a folder or
// anything but a regular file is refused and left as it is: a name planted
// in a shared folder must not send the bytes elsewhere, nor be replaced.
// One implementation per platform (whole_file_posix.cpp, whole_file_win32.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quell {

struct WholeFileFailure {
    // What failed: "open", "write", "fdatasync" (Windows: "flush"), "close",
    // "rename", or "refused" for a target that is not a regular file.
    std::string call;
    int error_number = 0;  // errno's value (on Windows, the counterpart of its code)
    // For "refused": what the target is ("a link", "a folder", "not a
    // regular file").
    std::string what;
};

// true once `path` holds exactly `bytes`.
bool write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                      WholeFileFailure& failure);

// The failure in one sentence that names `path`.
std::string whole_file_failure_text(const std::string& path, const WholeFileFailure& failure);

}  // namespace quell
