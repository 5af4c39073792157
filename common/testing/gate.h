// A one-shot signal between two threads of a test: open() once, wait() for
// it. std::binary_semaphore would do on Linux, but mingw's GCC 12 builds
// it on an atomic wait that can miss its wake-up (libstdc++ bug 106183),
// and a test then hangs; a mutex and a condition variable cannot.
#pragma once

#include <condition_variable>
#include <mutex>

namespace quell::testing {

class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace quell::testing
