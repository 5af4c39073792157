// Text from outside (a chip's information text, a port or device name, a
// path) on its way to a terminal: a control byte in it would be obeyed
// there, an escape sequence could clear the screen, retitle the window or
// move the cursor over earlier lines, and a line feed in a name would split
// a line a script reads as one. Files get the bytes as they are; what is
// shown on a terminal, and a summary a script parses, gets them escaped.
#pragma once

#include <string>
#include <string_view>

namespace quell {

// `bytes` with every control byte written \xHH (two upper-case hexadecimal
// digits): C0 (0x00 to 0x1F) and DEL, the C1 controls U+0080 to U+009F in
// UTF-8, and every byte that is not part of a well-formed UTF-8 sequence
// (which an 8-bit terminal may take for a C1 control: 0x9B begins a
// sequence there). Other UTF-8 passes as it is. A byte of `kept` (say the
// log's "\r\n") is left alone.
std::string terminal_text(std::string_view bytes, std::string_view kept = {});

}  // namespace quell
