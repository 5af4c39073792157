// What log_append does to a text before the log's control shows it. The
// core's texts end in CR LF, a few in LF alone, one in nothing at all; each
// line end becomes one line break of the control's own kind ("\n" for Qt's
// text, "\r\n" for a Win32 EDIT), and everything else lands as it came.
#pragma once

#include <string>
#include <string_view>

namespace quell::uart {

inline constexpr std::string_view kQtLineBreak = "\n";
inline constexpr std::string_view kEditLineBreak = "\r\n";

class LogLineBreaks {
public:
    explicit LogLineBreaks(std::string_view line_break) : line_break_(line_break) {}

    // The text to add at the end of the control for one log_append. CR LF,
    // a lone CR and a lone LF are each one break, also when the CR and the
    // LF of one CR LF come in two texts (the break is added with the CR).
    std::string convert(std::string_view text);

    // The control was emptied: a CR left hanging before it does not take
    // the next text's LF with it.
    void reset() { after_cr_ = false; }

private:
    std::string line_break_;
    bool after_cr_ = false;
};

}  // namespace quell::uart
