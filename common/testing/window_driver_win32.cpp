/*
 * Drives another process's windows from a test: it starts the program, finds and reads its
 * windows, sends keys and clicks, and copies its pixels from the screen. Program::start launches
 * the process and sets up a State that holds its handle, the threads reading its output and a
 * thread sampling its CPU time. Waits go through wait_until, which polls a condition, or through a
 * wait on the process handle. Reading text uses messages with a time limit, while clicks and
 * closes are posted so that the test does not block on what they open. Captures first raise and
 * repaint the window, because they copy the screen itself.
 */
#include "common/testing/window_driver_win32.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/testing/process_win32.h"

// Stands at global scope, where RECT is declared, so that argument-dependent lookup finds it.
void PrintTo(const RECT& rect, std::ostream* out) {
    *out << "(" << rect.left << ", " << rect.top << ")-(" << rect.right << ", " << rect.bottom
         << ")";
}

namespace quell::testing::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// A message to another process's window that its thread does not answer
// in this time (it is busy, or hung) gives up rather than hang the test.
constexpr UINT kSendTimeoutMs = 5000;
// The pause between two tries in wait_until.
constexpr milliseconds kPoll{10};

// The first conversion call measures and the second fills. The length is passed explicitly, so no
// terminating NUL is counted. An empty text returns early because the API treats a length of 0 as
// an error.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The reverse of widen, in the same two steps. Callers that pass a wchar_t array get the text up
// to its first NUL, as the array turns into a std::wstring on the way in.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

// #32770 is the system's own window class for dialogs, which message boxes share.
bool is_dialog_class(HWND window) { return class_name(window) == "#32770"; }

// Gives 0 for a window that no longer exists, as pid is then left untouched.
DWORD process_of(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// The callback captures nothing, so that it converts to a plain function pointer; its state
// travels through the LPARAM instead. Hidden windows are left out, so a window that has been
// created but not yet shown does not count.
std::vector<HWND> top_level_windows_of(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (process_of(window) == s->pid && IsWindowVisible(window)) {
                s->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What a reader thread collects from one of the program's pipes. Shared
// with the thread, which may outlive the Program when a grandchild keeps
// the pipe open.
struct PipeText {
    // Guards text, which the reader appends to while the test may be copying it.
    std::mutex lock;
    std::string text;
    // Set after the last append, so whoever sees it true finds the text complete.
    std::atomic<bool> done{false};
};

// Owns the pipe handle and closes it at the end. The shared pointer is taken by value, which keeps
// the text alive even when the Program has gone first.
void read_pipe(HANDLE pipe, std::shared_ptr<PipeText> into) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
        const std::lock_guard<std::mutex> hold(into->lock);
        into->text.append(buf, got);
    }
    CloseHandle(pipe);
    into->done = true;
}

// Returns the write end, which the caller closes after starting the child; otherwise the reader
// would never see the end of the pipe.
HANDLE inheritable_pipe_for_child_write(HANDLE& read_end) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed: " + std::to_string(GetLastError()));
    }
    // The child must inherit the write end alone, so the flag that CreatePipe gave to both ends is
    // taken off this one.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return write_end;
}

// Joins the two halves of the time: a high part of 1 and a low part of 5 give 4294967296 + 5 =
// 4294967301 ticks.
std::int64_t ticks_of(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
}

// The CPU time of each thread of a process, as the system's process list
// gives it, by thread ID, in 100 ns.
//
// Wine 8 answers GetProcessTimes for another process with a few
// milliseconds whatever it used, and forgets a thread's time when the
// thread ends; its process list has every live thread's time right. So a
// sampler reads that list while the program runs and keeps each thread's
// last time: the total counts threads that have ended and, after the
// program's end, all it used but what came after the last sample.
class CpuSamples {
public:
    // Sums each thread's latest time into the table; false when the
    // process is not in the list (it has ended).
    bool sample(DWORD pid) {
        std::vector<char> buffer;
        ULONG size = 0;
        NTSTATUS status = 0;
        // Grown while the list does not fit (STATUS_INFO_LENGTH_MISMATCH).
        do {
            // Starts at 64 KB and doubles. After ten doublings it is 64 MB, where the loop gives
            // up, and a list that still does not fit makes the sample fail.
            buffer.resize(buffer.empty() ? 65536 : buffer.size() * 2);
            status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &size);
        } while (status == static_cast<NTSTATUS>(0xC0000004L) && buffer.size() < (64U << 20));
        if (status != 0) return false;
        // The entries have varying sizes, and each gives the byte offset from itself to the next,
        // with 0 in the last one.
        for (std::size_t at = 0;;) {
            const auto* process =
                reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + at);
            if (reinterpret_cast<std::uintptr_t>(process->UniqueProcessId) == pid) {
                // The thread records follow their process entry directly in the buffer.
                const auto* threads =
                    reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(process + 1);
                // The sampler thread and a test calling cpu_time may be here at the same moment.
                const std::lock_guard<std::mutex> hold(lock_);
                for (ULONG i = 0; i < process->NumberOfThreads; ++i) {
                    // Kernel time, then user time.
                    const std::int64_t used =
                        threads[i].Reserved1[0].QuadPart + threads[i].Reserved1[1].QuadPart;
                    const auto tid =
                        reinterpret_cast<std::uintptr_t>(threads[i].ClientId.UniqueThread);
                    std::int64_t& kept = by_thread_[tid];
                    // A thread's kept time never goes down: with 30 kept and 20 read, 30 stays.
                    // Threads missing from this list keep their entry, which is how ended ones
                    // still count in total.
                    kept = std::max(kept, used);
                }
                return true;
            }
            if (process->NextEntryOffset == 0) return false;
            at += process->NextEntryOffset;
        }
    }

    std::int64_t total() const {
        const std::lock_guard<std::mutex> hold(lock_);
        std::int64_t sum = 0;
        for (const auto& [tid, used] : by_thread_) sum += used;
        return sum;
    }

private:
    // Mutable because total is const and must lock too.
    mutable std::mutex lock_;
    std::map<std::uintptr_t, std::int64_t> by_thread_;
};

}  // namespace

// Kept behind a unique_ptr, so its address stays the same when a Program is moved. The sampler
// thread relies on that, as it holds a pointer to this object.
struct Program::State {
    PROCESS_INFORMATION process{};
    std::shared_ptr<PipeText> out = std::make_shared<PipeText>();
    std::shared_ptr<PipeText> err = std::make_shared<PipeText>();
    std::vector<std::thread> readers;
    CpuSamples cpu;
    // A manual-reset event, not set at first; once set it stays so, even if the sampler comes to
    // wait on it later.
    HANDLE stop_sampling = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread sampler;

    // Call this once process is filled in, since the thread reads its handle and ID. The loop
    // samples before its first wait, then about every 50 ms until the process ends or the stop
    // event is set.
    void start_sampling() {
        sampler = std::thread([this] {
            const HANDLE events[] = {process.hProcess, stop_sampling};
            do {
                cpu.sample(process.dwProcessId);
            } while (WaitForMultipleObjects(2, events, FALSE, 50) == WAIT_TIMEOUT);
        });
    }

    // The order matters: the process is ended first, then the sampler is stopped and joined, and
    // the handles it waits on are closed after that. Joining also ensures that the thread no
    // longer touches this object.
    ~State() {
        if (process.hProcess != nullptr) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process.hProcess, 255);
                // Bounded, so that a process slow to go away cannot hang the test.
                WaitForSingleObject(process.hProcess, 5000);
            }
        }
        SetEvent(stop_sampling);
        if (sampler.joinable()) sampler.join();
        CloseHandle(stop_sampling);
        if (process.hProcess != nullptr) CloseHandle(process.hProcess);
        // A reader ends when every writer of its pipe is gone; one a
        // grandchild still holds is left to end on its own.
        for (std::thread& reader : readers) reader.detach();
    }
};

Program::Program(std::unique_ptr<State> state) : state_(std::move(state)) {}
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;
// Defaulted here, where State is a complete type, as the unique_ptr needs in order to delete it.
Program::~Program() = default;

// Gives back a running program, or throws when argv is empty or the process cannot be created. The
// State exists before the process does, so once the handle is stored its destructor ends the
// process on any later exception.
Program Program::start(const std::vector<std::string>& argv, const StartOptions& options) {
    if (argv.empty()) throw std::invalid_argument("Program::start needs a program");
    auto state = std::make_unique<State>();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE out_read = nullptr;
    HANDLE err_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_write = nullptr;
    // CreateFileA reports failure with this value, not with null, so this handle is tested
    // differently from the pipe ends below.
    HANDLE null_in = INVALID_HANDLE_VALUE;
    if (options.capture_output) {
        out_write = inheritable_pipe_for_child_write(out_read);
        err_write = inheritable_pipe_for_child_write(err_read);
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // Reading NUL ends at once, so a program that asks for input does not wait for the test's
        // console.
        null_in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null_in;
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
    }
    std::string line = QuotedCommandLine(argv);
    std::string environment = EnvironmentBlock(options.env);
    // Handles are inherited just when output is captured; otherwise the startup flags name no
    // standard handles and there is nothing to pass on.
    const BOOL started = CreateProcessA(
        argv[0].c_str(), line.data(), nullptr, nullptr, options.capture_output ? TRUE : FALSE, 0,
        environment.data(), options.working_dir.empty() ? nullptr : options.working_dir.c_str(),
        &startup, &state->process);
    // Taken before the CloseHandle calls, which may overwrite the error.
    const DWORD error = GetLastError();
    // The child holds its ends now; with ours closed, its exit ends the reads.
    if (out_write != nullptr) CloseHandle(out_write);
    if (err_write != nullptr) CloseHandle(err_write);
    if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
    if (!started) {
        if (out_read != nullptr) CloseHandle(out_read);
        if (err_read != nullptr) CloseHandle(err_read);
        // Leaves no process handle for the State's destructor, which runs as the exception leaves.
        state->process = {};
        throw std::runtime_error("CreateProcess " + argv[0] + " failed: " + std::to_string(error));
    }
    CloseHandle(state->process.hThread);
    state->process.hThread = nullptr;
    state->start_sampling();
    if (options.capture_output) {
        // From here the reader thread owns the read handle and closes it.
        state->readers.emplace_back(read_pipe, out_read, state->out);
        state->readers.emplace_back(read_pipe, err_read, state->err);
    } else {
        // With no readers to set these, wait_exit would spend its whole five seconds waiting for
        // output that cannot come.
        state->out->done = true;
        state->err->done = true;
    }
    return Program(std::move(state));
}

DWORD Program::pid() const { return state_->process.dwProcessId; }
HANDLE Program::handle() const { return state_->process.hProcess; }

// A wait of 0 ms asks without blocking. The handle stays signalled after the exit, so a later call
// gives the same answer.
bool Program::running() const {
    return WaitForSingleObject(state_->process.hProcess, 0) == WAIT_TIMEOUT;
}

std::vector<HWND> Program::windows() const { return top_level_windows_of(pid()); }

// An empty caption accepts the first visible window. The result is null both when the time runs
// out and when the program ends without a match; running or wait_exit tells the two apart.
HWND Program::wait_window(const std::string& caption, milliseconds timeout) const {
    HWND found = nullptr;
    wait_until(
        [&] {
            for (HWND window : windows()) {
                if (caption.empty() || window_text(window) == caption) {
                    found = window;
                    return true;
                }
            }
            // Also stops the wait, with found still null: an ended program will show no more
            // windows.
            return !running();
        },
        timeout);
    return found;
}

// Passing null for except leaves nothing out. The main window must be named there if it is itself
// a dialog, or it would be listed too.
std::vector<HWND> Program::dialogs(HWND except) const {
    std::vector<HWND> found;
    for (HWND window : windows()) {
        if (window != except && is_dialog_class(window)) found.push_back(window);
    }
    return found;
}

// Takes the first window of the dialog class, whether a message box or another dialog, and stops
// early with null when the program ends.
HWND Program::wait_message_box(HWND except, milliseconds timeout) const {
    HWND found = nullptr;
    wait_until(
        [&] {
            const std::vector<HWND> boxes = dialogs(except);
            if (!boxes.empty()) {
                found = boxes.front();
                return true;
            }
            return !running();
        },
        timeout);
    return found;
}

std::optional<int> Program::wait_exit(milliseconds timeout) const {
    // A negative timeout would turn into a huge unsigned wait, so it becomes 0, which just asks.
    const auto ms = std::max<milliseconds::rep>(0, timeout.count());
    if (WaitForSingleObject(state_->process.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    // What it printed last is still in the pipes: read it before answering,
    // bounded for a pipe a grandchild keeps open.
    wait_until([&] { return state_->out->done && state_->err->done; }, milliseconds(5000));
    DWORD code = 0;
    if (!GetExitCodeProcess(state_->process.hProcess, &code)) return std::nullopt;
    // The unsigned code keeps its bits: 0xC0000005, an access violation, comes back as
    // -1073741819.
    return static_cast<int>(code);
}

// Gives nothing when the program is still running at the end of the timeout, as when it answers
// WM_CLOSE with a question box.
std::optional<int> Program::close(HWND window, milliseconds timeout) const {
    post_close(window);
    return wait_exit(timeout);
}

// Does nothing for a program that has ended, so its own exit code stays. Otherwise the code
// becomes 255, and the wait covers the time between the request and the actual end.
void Program::terminate() {
    if (running()) {
        TerminateProcess(state_->process.hProcess, 255);
        WaitForSingleObject(state_->process.hProcess, 5000);
    }
}

// Returns a copy made under the lock, since the reader may still be appending. While the program
// runs this is what has arrived so far.
std::string Program::out() const {
    const std::lock_guard<std::mutex> hold(state_->out->lock);
    return state_->out->text;
}

std::string Program::err() const {
    const std::lock_guard<std::mutex> hold(state_->err->lock);
    return state_->err->text;
}

std::chrono::nanoseconds Program::cpu_time() const {
    // Where the system counts right (Windows), GetProcessTimes has it all;
    // under wine the samples do (CpuSamples). The larger is the truer.
    if (running()) state_->cpu.sample(pid());
    std::int64_t total = state_->cpu.total();
    FILETIME created{};
    FILETIME ended{};
    FILETIME kernel{};
    FILETIME user{};
    // This works for an ended process too, as long as its handle is open. With 300000 ticks
    // sampled and 200000 + 50000 reported here, 300000 is kept, which is 30 ms.
    if (GetProcessTimes(state_->process.hProcess, &created, &ended, &kernel, &user)) {
        total = std::max(total, ticks_of(kernel) + ticks_of(user));
    }
    // FILETIME counts 100 ns.
    return std::chrono::nanoseconds(total * 100);
}

// --- Finding and reading windows -------------------------------------------

HWND find_control(HWND parent, int id) { return GetDlgItem(parent, id); }

// The class is compared without regard to case, the text exactly, and an empty text matches every
// control of the class. Null means that nothing matched.
HWND find_control(HWND parent, const std::string& wanted_class, const std::string& text) {
    struct Search {
        std::string wanted_class;
        std::string text;
        HWND found = nullptr;
    } search{wanted_class, text};
    // EnumChildWindows walks every descendant, depth first.
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, class_name(window).c_str(), -1,
                               s->wanted_class.c_str(), -1) == CSTR_EQUAL &&
                (s->text.empty() || window_text(window) == s->text)) {
                s->found = window;
                // Ends the walk at the first match.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Steps through the siblings, so it lists direct children alone, in their Z order;
// EnumChildWindows would bring in grandchildren as well.
std::vector<HWND> child_controls(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

// A child control's rectangle is given in its parent's client coordinates, a top-level window's in
// screen coordinates.
RECT control_rect(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    // The style is tested first because GetParent returns the owner for a popup window, and a
    // popup's position is not relative to that owner.
    HWND parent =
        (GetWindowLongPtrW(control, GWL_STYLE) & WS_CHILD) != 0 ? GetParent(control) : nullptr;
    if (parent != nullptr) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// A client rectangle starts at (0, 0), so mapping its two corners moves it into place: 800 x 600
// at (100, 150) becomes (100, 150)-(900, 750).
RECT client_rect_on_screen(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string combo_item_text(HWND combo, int index) {
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // CB_ERR, which is negative, answers an index out of range; the result is then empty.
    if (length < 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data()));
    if (copied < 0) return {};
    // Drops the terminating NUL that the buffer had room for.
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(copied), text.size()));
    return narrow(text);
}

// Sends WM_GETTEXT itself because GetWindowText does not fetch the text of a control in another
// process. The length is asked first, and each message gives up after kSendTimeoutMs.
std::string window_text(HWND window) {
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                            &length) != 0) {
        std::wstring text(length + 1, L'\0');
        DWORD_PTR copied = 0;
        if (SendMessageTimeoutW(window, WM_GETTEXT, text.size(),
                                reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                                kSendTimeoutMs, &copied) != 0) {
            // The text may change between the two messages, so the result is cut to the smaller of
            // what was copied and what was announced.
            text.resize(std::min<std::size_t>(copied, length));
            return narrow(text);
        }
    }
    // A thread that does not answer: the text the window itself keeps.
    wchar_t text[1024] = {};
    // For another process's window this sends no message, so a hung thread cannot block it.
    GetWindowTextW(window, text, 1024);
    return narrow(text);
}

std::string class_name(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return narrow(name);
}

int control_id(HWND control) { return GetDlgCtrlID(control); }
LONG_PTR style(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }
LONG_PTR ex_style(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }
bool is_enabled(HWND window) { return window != nullptr && IsWindowEnabled(window) != 0; }
bool is_visible(HWND window) { return window != nullptr && IsWindowVisible(window) != 0; }

namespace {

// Focus and active window belong to a thread's input state, and GetFocus would report the caller's
// own. On failure the structure is cleared, so both callers return null.
GUITHREADINFO thread_info(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (thread == 0 || !GetGUIThreadInfo(thread, &info)) info = GUITHREADINFO{};
    return info;
}

}  // namespace

HWND focused_control(HWND window) { return thread_info(window).hwndFocus; }
HWND active_window(HWND window) { return thread_info(window).hwndActive; }

// The condition is tried before the clock is checked, so a timeout of 0 still tests it once, and
// it gets a last try after the final sleep. It runs on the calling thread and should return
// quickly, since the deadline cannot interrupt it.
bool wait_until(const std::function<bool()>& condition, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

// --- Dialog units and the screen -------------------------------------------

namespace {

// A DC of the screen with the font of `font` selected, for the measures.
class FontDc {
public:
    explicit FontDc(const DialogFont& font) : dc_(GetDC(nullptr)) {
        LOGFONTW lf{};
        // Points are 1/72 inch: 9 points at 96 dpi give 9 * 96 / 72 = 12 pixels. The minus sign
        // asks for that character height, without the internal leading.
        lf.lfHeight = -MulDiv(font.points, GetDeviceCaps(dc_, LOGPIXELSY), 72);
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        const std::wstring face = widen(font.face);
        // Copies at most 31 characters; the zeroed structure supplies the terminating NUL.
        wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
        font_ = CreateFontIndirectW(&lf);
        old_ = SelectObject(dc_, font_);
    }
    ~FontDc() {
        // The old font goes back first, as a font should not be deleted while a DC has it
        // selected.
        SelectObject(dc_, old_);
        DeleteObject(font_);
        ReleaseDC(nullptr, dc_);
    }
    FontDc(const FontDc&) = delete;
    FontDc& operator=(const FontDc&) = delete;
    HDC dc() const { return dc_; }

private:
    HDC dc_;
    HFONT font_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

}  // namespace

// Gives the pixel size of the average character, on which dialog units are based. If the 52
// letters measure 338 pixels, 338 / 26 = 13 and (13 + 1) / 2 = 7; with 312 the steps are 12 and 6.
SIZE dialog_base_units(const DialogFont& font) {
    const FontDc measure(font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(measure.dc(), &metrics);
    static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE extent{};
    GetTextExtentPoint32W(measure.dc(), kLetters, 52, &extent);
    // The average over 26 pairs, rounded to nearest.
    return SIZE{(extent.cx / 26 + 1) / 2, metrics.tmHeight};
}

// Names the font that was actually selected, which may be a substitute for the face asked for. The
// result is empty for a font without outline metrics, such as a bitmap font.
std::string resolved_family(const DialogFont& font) {
    const FontDc measure(font);
    // Asks for the size first, because the structure is followed by its strings.
    const UINT size = GetOutlineTextMetricsW(measure.dc(), 0, nullptr);
    if (size == 0) return {};
    std::vector<char> buffer(size);
    auto* metrics = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
    if (GetOutlineTextMetricsW(measure.dc(), size, metrics) == 0) return {};
    // Despite its pointer type, this member holds the name's byte offset from the start of the
    // structure.
    const auto offset = reinterpret_cast<std::uintptr_t>(metrics->otmpFamilyName);
    return narrow(reinterpret_cast<const wchar_t*>(buffer.data() + offset));
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// With a base of 7 x 15, x 10 gives 17.5, which MulDiv rounds to 18, and width 50 gives 88, so the
// right edge is 106. The width is rounded by itself, not as the distance between two rounded
// edges.
RECT map_dialog_rect(SIZE base, int x, int y, int width, int height) {
    const int left = MulDiv(x, base.cx, 4);
    const int top = MulDiv(y, base.cy, 8);
    return RECT{left, top, left + MulDiv(width, base.cx, 4), top + MulDiv(height, base.cy, 8)};
}

// Measures the font on each call; for many rectangles, take dialog_base_units once and use the
// other overload.
RECT map_dialog_rect(const DialogFont& font, int x, int y, int width, int height) {
    return map_dialog_rect(dialog_base_units(font), x, y, width, height);
}

int screen_dpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// --- Input -----------------------------------------------------------------

namespace {

// The foreground and the focus put on `control`. Only a thread that shares
// the input state of `control`'s thread may set its focus, so this one
// joins that state for the moment it takes; the target keeps the focus
// once it is left again.
bool focus_on(HWND control) {
    HWND top = GetAncestor(control, GA_ROOT);
    const DWORD target = GetWindowThreadProcessId(control, nullptr);
    const DWORD self = GetCurrentThreadId();
    if (target == 0) return false;
    // Joined only when the control belongs to another thread, and left again only if the joining
    // worked.
    const bool attached = target != self && AttachThreadInput(self, target, TRUE) != 0;
    SetForegroundWindow(top);
    SetActiveWindow(top);
    SetFocus(control);
    if (attached) AttachThreadInput(self, target, FALSE);
    // The change reaches the target thread after a delay, and the system may refuse the
    // foreground, so the outcome is checked and not assumed.
    return wait_until(
        [&] { return GetForegroundWindow() == top && focused_control(control) == control; },
        milliseconds(5000));
}

// Builds one key press or release, with both the virtual key and its scan code filled in.
INPUT key_input(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    switch (vk) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_INSERT:
        case VK_DELETE:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_RCONTROL:
        case VK_RMENU:
            // These keys share scan codes with the numeric pad or with the left-hand Ctrl and Alt;
            // the flag tells them apart.
            input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
            break;
        default:
            break;
    }
    return input;
}

}  // namespace

// Keys go down in the order given and up in reverse: Ctrl and A give Ctrl down, A down, A up, Ctrl
// up. The focus comes first, since SendInput reaches whichever window holds it. True means that
// the input was queued, not that the program has handled it.
bool press_keys(HWND control, std::initializer_list<WORD> chord) {
    if (control == nullptr || chord.size() == 0) return false;
    if (!focus_on(control)) return false;
    std::vector<INPUT> inputs;
    for (const WORD vk : chord) inputs.push_back(key_input(vk, false));
    for (auto vk = std::rbegin(chord); vk != std::rend(chord); ++vk) {
        inputs.push_back(key_input(*vk, true));
    }
    // Sent in one call, so no other input can fall between the keys of the chord.
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    return sent == inputs.size();
}

// Puts the key in the window's own queue, so no focus is needed. It does not change the keyboard
// state, so it cannot stand in for a chord with Ctrl or Shift; press_keys does that.
bool post_key(HWND window, WORD virtual_key) {
    const auto scan = static_cast<LPARAM>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    // Repeat count 1 and the scan code; the key-up's previous-state and
    // transition bits set.
    const LPARAM down = 1 | (scan << 16);
    // For Enter, with scan code 0x1C, down is 0x001C0001 and up is 0xC01C0001.
    const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
    return PostMessageW(window, WM_KEYDOWN, virtual_key, down) != 0 &&
           PostMessageW(window, WM_KEYUP, virtual_key, up) != 0;
}

// Refuses a button that a user could not click: null, disabled or hidden.
bool click(HWND button) {
    if (!is_enabled(button) || !is_visible(button)) return false;
    // Posted, because a click may open a modal box, and a sent message would not return until that
    // box closed.
    return PostMessageW(button, BM_CLICK, 0, 0) != 0;
}

// An ID the dialog lacks gives a null handle, which click turns into false.
bool press_button(HWND dialog, int id) { return click(GetDlgItem(dialog, id)); }

bool post_close(HWND window) { return PostMessageW(window, WM_CLOSE, 0, 0) != 0; }

// --- Message boxes ---------------------------------------------------------

std::string message_box_caption(HWND box) { return window_text(box); }

// Returns the first static control that holds text. A box's icon is a static control too, so the
// style's type bits are used to skip it.
std::string message_box_text(HWND box) {
    for (HWND child : child_controls(box)) {
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, class_name(child).c_str(), -1,
                           "Static", -1) != CSTR_EQUAL) {
            continue;
        }
        const LONG_PTR kind = style(child) & SS_TYPEMASK;
        if (kind == SS_ICON || kind == SS_BITMAP) continue;
        return window_text(child);
    }
    return {};
}

// Lists the visible buttons' texts in child order, as the controls store them, so the ampersand
// that marks an access key is still there.
std::vector<std::string> message_box_buttons(HWND box) {
    std::vector<std::string> texts;
    for (HWND child : child_controls(box)) {
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, class_name(child).c_str(), -1,
                           "Button", -1) == CSTR_EQUAL &&
            is_visible(child)) {
            texts.push_back(window_text(child));
        }
    }
    return texts;
}

// --- Screenshots -----------------------------------------------------------

namespace {

// One copy of a rectangle of the screen.
Image copy_screen(const RECT& area) {
    Image image;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    // Reached when the area lies wholly off the screen; the image returned then has no pixels.
    if (width <= 0 || height <= 0) return image;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // CAPTUREBLT includes layered windows lying over the area.
        if (BitBlt(memory, 0, 0, width, height, screen, area.left, area.top,
                   SRCCOPY | CAPTUREBLT)) {
            // GDI may batch its drawing, so it must be flushed before the bitmap's memory is read
            // directly.
            GdiFlush();
            image.width = width;
            image.height = height;
            const auto* pixels = static_cast<const std::uint32_t*>(bits);
            // At 32 bits a pixel the rows have no padding, so the whole bitmap is one run of width
            // * height values.
            image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) *
                                                     static_cast<std::size_t>(height));
            // The top byte has no defined meaning here. Clearing it leaves 0xRRGGBB and lets
            // capture_window compare two copies reliably.
            for (std::uint32_t& p : image.pixels) p &= 0xFFFFFFU;
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

}  // namespace

Image capture_window(HWND window, bool client_only) {
    if (window == nullptr || !IsWindow(window)) return {};
    HWND top = GetAncestor(window, GA_ROOT);
    // Raised because the copy would show whatever covers it; it is not activated, so the focus
    // stays where the test put it.
    SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Painted now, in its own thread (the call waits for that thread).
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
    RedrawWindow(top, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT area{};
    if (client_only) {
        area = client_rect_on_screen(window);
    } else {
        GetWindowRect(window, &area);
    }
    // Only what is on the screen can be copied.
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // On a 1920 x 1080 screen, a window from x -8 to 800 is cut to 0 to 800, so the image can be
    // smaller than the window. With no overlap the area becomes empty.
    IntersectRect(&area, &area, &screen);
    // A window's surface reaches the X server a moment after it painted:
    // take copies until two in a row agree.
    Image last = copy_screen(area);
    // Fifty tries 40 ms apart take at least 2 seconds. Content that never settles, such as an
    // animation, then yields the latest copy.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::this_thread::sleep_for(milliseconds(40));
        Image next = copy_screen(area);
        if (next.pixels == last.pixels) return next;
        last = std::move(next);
    }
    return last;
}

bool save_screenshot(HWND window, const std::string& path, bool client_only) {
    const Image image = capture_window(window, client_only);
    // A width of 0 means that nothing was captured, and no file is written.
    return image.width > 0 && write_png(image, path);
}

}  // namespace quell::testing::win32
