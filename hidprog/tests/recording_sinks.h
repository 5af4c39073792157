// Sinks that keep every call the session makes, in order, as one line each,
// so a test can compare whole sequences (fields, buttons, boxes, progress);
// the typed records beside them serve the checks of single values.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hidprog/core/dialog_sinks.h"

namespace quell::hid::test {

struct RecordedBox {
    std::string text;
    MessageIcon icon = MessageIcon::None;
    MessageOwner owner = MessageOwner::Application;
};

struct RecordedFileRequest {
    std::string filter;
    std::string default_extension;
    bool save = false;
};

inline const char* icon_name(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::None:
            return "none";
        case MessageIcon::Information:
            return "information";
        case MessageIcon::Error:
            return "error";
    }
    return "?";
}

class RecordingSinks final : public MessageSink,
                             public FieldSink,
                             public ProgressSink,
                             public ButtonSink,
                             public FileDialogSink {
public:
    DialogSinks sinks() { return DialogSinks{*this, *this, *this, *this, *this}; }

    void message_box(std::string_view text, MessageIcon icon, MessageOwner owner) override {
        boxes.push_back({std::string(text), icon, owner});
        events.push_back("box " + std::string(text));
        if (on_box) on_box(boxes.back());
    }
    void show_fields(const DialogFields& fields) override {
        controls = fields;
        shown.push_back(fields);
        events.emplace_back("show fields");
    }
    void take_fields(DialogFields& fields) override {
        fields = controls;
        events.emplace_back("take fields");
    }
    void progress_range(int low, int high) override {
        events.push_back("range " + std::to_string(low) + " " + std::to_string(high));
    }
    void progress_position(int position) override {
        positions.push_back(position);
        events.push_back("position " + std::to_string(position));
    }
    void progress_step(int step) override { events.push_back("step " + std::to_string(step)); }
    // Kept apart from `events`: those are what the dialog shows.
    void on_event(const IspEvent& event) override { isp_events.push_back(event); }
    void DisableOperationButtons() override {
        buttons_enabled = false;
        events.emplace_back("disable buttons");
    }
    void EnableOperationButtons() override {
        buttons_enabled = true;
        events.emplace_back("enable buttons");
    }
    std::optional<std::string> choose_file(const FileDialogRequest& request) override {
        file_requests.push_back(
            {std::string(request.filter), std::string(request.default_extension), request.save});
        events.emplace_back(request.save ? "save dialog" : "open dialog");
        std::optional<std::string> answer;
        if (!file_answers.empty()) {
            answer = file_answers.front();
            file_answers.pop_front();
        }
        return answer;
    }

    std::vector<std::string> box_texts() const {
        std::vector<std::string> texts;
        for (const RecordedBox& box : boxes) texts.push_back(box.text);
        return texts;
    }

    std::vector<std::string> events;
    std::vector<IspEvent> isp_events;
    std::vector<RecordedBox> boxes;
    std::vector<DialogFields> shown;
    std::vector<int> positions;
    std::vector<RecordedFileRequest> file_requests;
    DialogFields controls;  // what the dialog's controls would hold
    bool buttons_enabled = true;
    // Answers for the file dialogs in order; nothing left: cancelled.
    std::deque<std::optional<std::string>> file_answers;
    // Runs while a box is up, as the dialog's modal loop would.
    std::function<void(const RecordedBox&)> on_box;
};

}  // namespace quell::hid::test
