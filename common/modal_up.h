// A window's boxes and file dialogs, counted while they are up: both models
// refuse or defer what comes while one is open (a stop closes it first).
#pragma once

namespace quell {

// Counts a box or dialog up for as long as it is, however it ends.
class ModalUp {
public:
    explicit ModalUp(int& depth) : depth_(depth) { ++depth_; }
    ~ModalUp() { --depth_; }
    ModalUp(const ModalUp&) = delete;
    ModalUp& operator=(const ModalUp&) = delete;

private:
    int& depth_;
};

}  // namespace quell
