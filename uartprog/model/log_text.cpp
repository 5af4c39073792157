#include "uartprog/model/log_text.h"

namespace quell::uart {

std::string LogLineBreaks::convert(std::string_view text) {
    std::string shown;
    shown.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\r') {
            shown += line_break_;
            after_cr_ = true;
            continue;
        }
        if (c == '\n') {
            if (!after_cr_) shown += line_break_;
        } else {
            shown += c;
        }
        after_cr_ = false;
    }
    return shown;
}

}  // namespace quell::uart
