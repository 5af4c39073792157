// A sink that keeps everything the core reports, for tests to compare.
#pragma once

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "uartprog/core/sinks.h"
#include "uartprog/tests/log_text.h"

namespace quell::uart::test {

struct MessageBox {
    std::string text;
    std::string title;
};

// The window's read-only fields and lamp, as its events leave them.
enum class Field { File, Size, Sum };  // ed_file, ed_size, ed_sum
enum class Lamp { Silver, Lime };      // idle / an action holds the port

class RecordingSink final : public LogSink, public MessageSink, public EventSink {
public:
    void log_append(std::string_view text) override { log.append(text); }
    void message_box(std::string_view text, std::string_view title) override {
        boxes.push_back({std::string(text), std::string(title)});
    }
    void on_event(const Event& e) override {
        events.push_back(e);
        if (const auto* opening = std::get_if<ImageOpening>(&e)) {
            fields[0] = opening->path;
        } else if (const auto* refused = std::get_if<ImageRefused>(&e)) {
            if (refused->why == Refusal::TooLarge) fields[0].clear();
        } else if (const auto* loaded = std::get_if<ImageLoaded>(&e)) {
            fields[1] = std::to_string(loaded->size);
            fields[2] = loaded->crc;
        } else if (std::holds_alternative<PortHeld>(e)) {
            lamps.push_back(Lamp::Lime);
        } else if (std::holds_alternative<PortReleased>(e)) {
            lamps.push_back(Lamp::Silver);
        }
    }

    Sinks sinks() { return {*this, *this, *this}; }
    const std::string& field(Field f) const { return fields.at(static_cast<std::size_t>(f)); }

    // The burn's stage events only, in order.
    std::vector<Event> stage_events() const {
        std::vector<Event> stages;
        for (const Event& e : events) {
            if (std::holds_alternative<StageStarted>(e) ||
                std::holds_alternative<StageProgress>(e) ||
                std::holds_alternative<StageFinished>(e) ||
                std::holds_alternative<StageFailed>(e)) {
                stages.push_back(e);
            }
        }
        return stages;
    }

    std::string log;
    std::vector<MessageBox> boxes;
    std::vector<Event> events;
    std::array<std::string, 3> fields;
    std::vector<Lamp> lamps;
};

}  // namespace quell::uart::test
