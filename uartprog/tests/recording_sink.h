// A sink that keeps everything the core reports, for tests to compare.
#pragma once

#include <string>
#include <vector>

#include "uartprog/core/ui_sink.h"
#include "uartprog/tests/log_text.h"

namespace quell::uart::test {

struct MessageBox {
    std::string text;
    std::string title;
};

class RecordingSink final : public UiSink {
public:
    void log_append(std::string_view text) override { log.append(text); }
    void message_box(std::string_view text, std::string_view title) override {
        boxes.push_back({std::string(text), std::string(title)});
    }
    void set_field(Field field, std::string_view text) override {
        fields[static_cast<int>(field)] = std::string(text);
    }
    void set_lamp(Lamp colour) override { lamps.push_back(colour); }
    void progress(const Progress& p) override { progress_events.push_back(p); }

    const std::string& field(Field f) const { return fields[static_cast<int>(f)]; }

    std::string log;
    std::vector<MessageBox> boxes;
    std::string fields[3];
    std::vector<Lamp> lamps;
    std::vector<Progress> progress_events;
};

}  // namespace quell::uart::test
