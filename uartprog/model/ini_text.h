// An INI file's text read and changed by the rules of Windows' profile calls
// (GetPrivateProfileStringA, WritePrivateProfileStringA), for a system that
// has none: the Linux window reads its settings file with these, so a file
// means the same to both builds. Section and key names are matched without
// regard to letter case; the first section of the name is the one that
// counts, and the first key of the name in it. Section names are not empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quell::uart {

// The value of `key` in `section`, as GetPrivateProfileStringA gives it:
// spaces and tabs around it dropped, then one pair of matching quotes (' or
// ") around the whole of it. Nothing when the section or the key is missing
// or the key's line has no '='.
std::optional<std::string> ini_value(std::string_view text, std::string_view section,
                                     std::string_view key);

// The text with `key` of `section` set to `value`, as
// WritePrivateProfileStringA leaves the file: the key's line replaced where
// it is, a new key added after the last line of its section, a new section
// added at the end. Every other line stays as it was; new lines end as the
// text's first line does (LF when it has none). `value` holds no line end.
std::string ini_with_value(std::string_view text, std::string_view section, std::string_view key,
                           std::string_view value);

}  // namespace quell::uart
