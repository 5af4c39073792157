// What each Win32 call the serial link makes costs, on the port named (a COM
// port; under wine a link to a pseudo-terminal whose chip answers nothing
// it is sent): the elapsed time and this process's processor time per call,
// over many calls. Under wine the calls that the wine server serves cost a
// round trip to it each, and its timers run in whole milliseconds; the
// figures say which calls those are.
//
// usage: com_calls_win32_bench.exe \\.\COMn

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace {

double now_us() {
    LARGE_INTEGER f{};
    LARGE_INTEGER c{};
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1e6 / static_cast<double>(f.QuadPart);
}

double cpu_us() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto us = [](FILETIME t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10.0;
    };
    return us(kernel) + us(user);
}

template <typename F>
void measure(const char* what, int calls, F&& call) {
    const double t0 = now_us();
    const double c0 = cpu_us();
    for (int i = 0; i < calls; ++i) call(i);
    const double elapsed = (now_us() - t0) / calls;
    const double cpu = (cpu_us() - c0) / calls;
    std::printf("    %-52s %8.1f us elapsed %7.1f us CPU\n", what, elapsed, cpu);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: com_calls_win32_bench.exe \\\\.\\COMn\n");
        return 2;
    }
    const HANDLE port =
        CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    // The link's two kinds of time-outs: reads that return at once, and a
    // read of one byte that waits for it up to a constant.
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 1, 100};
    COMMTIMEOUTS waiting{MAXDWORD, MAXDWORD, 1, 1, 100};
    constexpr int kCalls = 2000;
    std::uint8_t buffer[64] = {};
    DWORD got = 0;
    COMSTAT status{};
    DWORD errors = 0;
    std::printf("the serial link's Win32 calls on %s, one by one:\n", argv[1]);
    SetCommTimeouts(port, &immediate);
    measure("ClearCommError", kCalls, [&](int) { ClearCommError(port, &errors, &status); });
    measure("PurgeComm (receive side)", kCalls,
            [&](int) { PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR); });
    measure("SetCommTimeouts", kCalls,
            [&](int i) { SetCommTimeouts(port, (i & 1) != 0 ? &waiting : &immediate); });
    SetCommTimeouts(port, &immediate);
    measure("ReadFile, reads that return at once, nothing there", kCalls,
            [&](int) { ReadFile(port, buffer, sizeof buffer, &got, nullptr); });
    // Never a whole request: the chip answers none.
    measure("WriteFile of 6 bytes", kCalls,
            [&](int) { WriteFile(port, buffer, 6, &got, nullptr); });
    SetCommTimeouts(port, &waiting);
    measure("ReadFile of a byte that does not come, 1 ms time-out", 200,
            [&](int) { ReadFile(port, buffer, 1, &got, nullptr); });
    CloseHandle(port);

    std::printf("the clock's waits:\n");
    // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, as common/clock_win32.cpp asks.
    const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0x2, TIMER_ALL_ACCESS);
    for (const LONGLONG us : {100LL, 1000LL}) {
        char what[64];
        std::snprintf(what, sizeof what, "waitable timer (high resolution), %lld us", us);
        measure(what, 200, [&](int) {
            LARGE_INTEGER due{};
            due.QuadPart = -us * 10;
            SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
            WaitForSingleObject(timer, INFINITE);
        });
    }
    measure("the same timer made and closed around each 100 us wait", 200, [&](int) {
        const HANDLE once = CreateWaitableTimerExW(nullptr, nullptr, 0x2, TIMER_ALL_ACCESS);
        LARGE_INTEGER due{};
        due.QuadPart = -1000;
        SetWaitableTimer(once, &due, 0, nullptr, nullptr, FALSE);
        WaitForSingleObject(once, INFINITE);
        CloseHandle(once);
    });
    measure("Sleep(1)", 200, [&](int) { Sleep(1); });
    CloseHandle(timer);
    return 0;
}
