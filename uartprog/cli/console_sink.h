// The command line's face of the core: log texts to standard output exactly
// as the window's log holds them, message boxes to standard error, and a
// progress bar on standard error when it is a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "uartprog/core/ui_sink.h"

namespace quell::uart {

class ConsoleSink final : public UiSink {
public:
    ConsoleSink(std::FILE* out, std::FILE* err, bool show_progress);
    ~ConsoleSink() override;

    void log_append(std::string_view text) override;
    void message_box(std::string_view text, std::string_view title) override;
    void set_field(Field, std::string_view) override {}
    void set_lamp(Lamp) override {}
    void progress(const Progress& p) override;

private:
    void clear_bar();

    std::FILE* out_;
    std::FILE* err_;
    bool show_progress_;
    bool bar_shown_ = false;
};

}  // namespace quell::uart
