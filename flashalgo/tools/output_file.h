// Where the flash algorithm's build tools put what they make: a file, written whole or not at
// all, or standard output for "-".
#pragma once

#include <string>
#include <string_view>

namespace flashalgo {

// Writes `bytes` to `path`, or to standard output when `path` is "-". A file that could not be
// written whole is removed, so that a build never takes a half file for a result. False, with
// the reason in `error`, on failure.
bool WriteOutput(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace flashalgo
