// The seam between the core and a front end. The core reports through these
// calls only; the window turns them into widgets, the command line into text.
#pragma once

#include <string_view>

namespace quell::uart {

// The read-only fields of the window that image loading fills.
enum class Field { File, Size, Sum };  // ed_file, ed_size, ed_sum

enum class Lamp { Silver, Lime };  // idle / an action holds the port

enum class Stage { Erase, Program, Verify, Finalize };

struct Progress {
    Stage stage;
    int done;   // bytes (pages for a page erase) handled so far in this stage
    int total;  // bytes (pages) this stage will handle
};

class UiSink {
public:
    virtual ~UiSink() = default;

    // Appends text at the very end of the log, exactly as given: line ends
    // included, and none added.
    virtual void log_append(std::string_view text) = 0;
    // A modal message box with an OK button only; returns once it is closed.
    virtual void message_box(std::string_view text, std::string_view title) = 0;
    virtual void set_field(Field field, std::string_view text) = 0;
    virtual void set_lamp(Lamp colour) = 0;
    virtual void progress(const Progress& /*p*/) {}
};

}  // namespace quell::uart
