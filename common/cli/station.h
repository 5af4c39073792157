// A station: one command that programs each board as it appears and keeps
// going until a stop signal. Both programmers watch their boards here (the
// serial one its ports, the HID one its boot loaders): when a board counts
// as there, when it may be programmed again, the thread each board runs on,
// the order in which their ends are reported and the status the station ends
// with. What "there" means for a port or a device, and how a board is
// programmed, are the caller's. Portable C++ only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/fleet.h"

namespace quell::fleet {

// The counts after a board's end, that one included.
struct StationTally {
    std::size_t programmed = 0;  // boards that ended ok
    std::size_t failed = 0;      // boards that ended otherwise
};

// When a board is programmed: the first time it is seen, and again only once
// kLooksMissedToGo looks in a row have not seen it (it went) and a later one
// does (it came back). A board being programmed is not looked for: its port
// or device is its run's.
class StationPresence {
public:
    static constexpr int kLooksMissedToGo = 3;

    // The boards a look found there now, among those not running: the ones to
    // start, in the order given. Each is running from then on. The done
    // boards this look missed go into `gone`, when given.
    std::vector<std::string> look(const std::vector<std::string>& there,
                                  std::vector<std::string>* gone = nullptr);
    // The board's run has ended; it stays done until a look misses it.
    void ended(const std::string& board);
    bool running(const std::string& board) const;
    // How often the board has been started, the present run included.
    int runs(const std::string& board) const;

private:
    enum class State { Running, Done };
    std::map<std::string, State> boards_;
    std::map<std::string, int> runs_;
    std::map<std::string, int> missed_;  // looks in a row that missed a done board
};

struct StationHooks {
    // The boards there now. `running` says which are being programmed: those
    // must not be touched (their port is open, their device in use) and
    // count neither way.
    std::function<std::vector<std::string>(const std::function<bool(const std::string&)>& running)>
        look;
    // Programs `board` for the `run`-th time (from 1), on a thread of its
    // own; its result. An exception counts as a failed board (status 6).
    std::function<BoardResult(const std::string& board, int run)> program;
    // A board's end, on the watching thread, one at a time in the order the
    // boards ended: the one place a station reports a board
    // (report_station_end).
    std::function<void(const BoardResult& result, const StationTally& tally)> ended;
    // A board that was done has gone (optional): it is programmed again
    // when it comes back.
    std::function<void(const std::string& board)> went;
    // True once the station is to end (a stop signal came).
    std::function<bool()> stop;
    // Between two looks.
    int look_gap_ms = 250;
};

// Looks for boards until hooks.stop(), starting each board that appears;
// then waits for the boards still running (they stop as a stop signal
// makes them), reporting each as it ends. 0 when every board ended ok (also
// when none came), else the status of the first board that did not, in the
// order they ended.
int run_station(const StationHooks& hooks);

// What a station shows of a board's end, flushed at once so that a
// script reading either stream sees each board as it ends: its summary line
// on `out` (none when `out` is null: standard output carries the records,
// whose result record the board's run wrote), and on `err` "NAME: STATUS (P
// programmed, F failed)", the counts so far. False when `out` did not take
// the line.
bool report_station_end(std::FILE* out, std::FILE* err, const BoardResult& result,
                        const StationTally& tally);

}  // namespace quell::fleet
