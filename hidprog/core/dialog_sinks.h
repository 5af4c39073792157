// The seam between the HID programmer's core and a front end. The core
// never draws: it tells these sinks what the dialog shows (message boxes,
// the fields, the progress bar, the operation buttons) and asks them for
// file names. The Qt dialog turns them into widgets, the command line into
// text; tests record them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hidprog/core/isp_events.h"

namespace quell::hid {

enum class MessageIcon { None, Information, Error };

// Application: the application's message box, its caption the program's
// name. Dialog: a box raised on the dialog itself, with an empty caption.
enum class MessageOwner { Application, Dialog };

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // A modal box with an OK button; returns once it is dismissed.
    virtual void message_box(std::string_view text, MessageIcon icon, MessageOwner owner) = 0;
};

// The dialog's members that its data exchange moves to and from controls.
struct DialogFields {
    std::string m_strFilePath;  // edit box 1010
    std::string m_strChip;      // combo box 1009
    std::string m_strCrc;       // static text 1008
};

class FieldSink {
public:
    virtual ~FieldSink() = default;
    // Members into controls ("show the fields").
    virtual void show_fields(const DialogFields& fields) = 0;
    // Controls into members ("take the fields").
    virtual void take_fields(DialogFields& fields) = 0;
};

// The progress bar as typed calls, and the operation's events beside it:
// the bar is what the dialog shows; the events (hidprog/core/isp_events.h)
// are for a front end that shows more, or decides by them (the command
// line). The dialog ignores them.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void progress_range(int low, int high) = 0;
    virtual void progress_position(int position) = 0;
    virtual void progress_step(int step) = 0;
    virtual void on_event(const IspEvent& /*event*/) {}
};

class ButtonSink {
public:
    virtual ~ButtonSink() = default;
    virtual void DisableOperationButtons() = 0;
    virtual void EnableOperationButtons() = 0;
};

struct FileDialogRequest {
    // "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*": pairs of a
    // description and its patterns, separated by '|'.
    std::string_view filter;
    std::string_view default_extension;  // "" or "*.dmp"
    bool save = false;                   // save mode: confirm before overwriting
};

class FileDialogSink {
public:
    virtual ~FileDialogSink() = default;
    // The chosen path; nothing when the user cancelled.
    virtual std::optional<std::string> choose_file(const FileDialogRequest& request) = 0;
};

// Everything a session reports to, one front end's set.
struct DialogSinks {
    MessageSink& messages;
    FieldSink& fields;
    ProgressSink& progress;
    ButtonSink& buttons;
    FileDialogSink& files;
};

}  // namespace quell::hid
