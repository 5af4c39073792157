#!/bin/sh
# The same burns twice, each against a fresh native simulated boot loader:
# once by the Linux uartprog-cli on the termios link, once by a Windows
# program under wine on the Win32 link, its COM port mapped to the
# simulator's pseudo-terminal. The two logs must agree byte for byte (stage
# times aside), and so must the flash each simulator was left with and
# whether the burn completed.
# usage: burn_vs_linux.sh WINE_RUN WINE_PREFIX HOST_BIN_DIR BURN_PROGRAM
set -eu
[ $# -eq 4 ] || { echo "usage: $0 WINE_RUN WINE_PREFIX HOST_BIN_DIR BURN_PROGRAM" >&2; exit 2; }
WINE_RUN=$1
WINE_PREFIX=$2
UARTSIM=$3/uartsim
CLI=$3/uartprog-cli
BURN=$4

# shellcheck source=uartprog/win32/tests/sim_ports.sh
. "$(dirname "$0")/sim_ports.sh"

require_host_program "$UARTSIM"
require_host_program "$CLI"
begin_sim_session

# A reproducible image of N bytes (a small generator, exact in awk's
# doubles; the C locale, so that each value is one byte).
make_image() {
    LC_ALL=C awk -v n="$1" 'BEGIN { x = 12345; for (i = 0; i < n; i++) { x = (x * 75 + 74) % 65537; printf "%c", x % 256 } }' \
        </dev/null >"$2"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

mask_times() { sed -E 's/time : [0-9]+\.[0-9]{3}/time : #/g' "$1" >"$2"; }

failures=0

# burn NAME SIZE COM RESULT [UARTSIM OPTIONS...]: RESULT is how the Win32
# burn must end, as it names it.
burn() {
    name=$1
    size=$2
    com=$3
    result=$4
    shift 4
    dir=$WORK/$name
    mkdir -p "$dir"
    make_image "$size" "$dir/fw.bin"
    [ "$(wc -c <"$dir/fw.bin")" -eq "$size" ] || fail "$name: the image is not $size bytes"

    start_sim "$name-linux" --dump "$dir/linux.flash" "$@"
    linux_sim=$SIM_PID
    t0=$(now_ms)
    linux_status=0
    (cd "$dir" && "$CLI" -q --port "$SIM_PTY" burn fw.bin >linux.log 2>linux.err) || linux_status=$?
    linux_ms=$(($(now_ms) - t0))
    stop_sim "$linux_sim"

    start_sim "$name-wine" --dump "$dir/wine.flash" "$@"
    wine_sim=$SIM_PID
    map_port "$com" "$SIM_PTY"
    t0=$(now_ms)
    wine_status=0
    (cd "$dir" && "$WINE_RUN" "$BURN" "$com" fw.bin >wine.log 2>wine.err) || wine_status=$?
    wine_ms=$(($(now_ms) - t0))
    stop_sim "$wine_sim"

    mask_times "$dir/linux.log" "$dir/linux.masked"
    mask_times "$dir/wine.log" "$dir/wine.masked"
    ok=1
    if ! cmp -s "$dir/linux.masked" "$dir/wine.masked"; then
        echo "$name: the logs differ (Linux above, wine below):"
        diff "$dir/linux.masked" "$dir/wine.masked" || true
        ok=0
    fi
    # Two logs alike can still be two failures alike.
    case $(cat "$dir/wine.err") in
    "$result;"*) ;;
    *)
        echo "$name: the Win32 burn should have ended \"$result\""
        ok=0
        ;;
    esac
    if ! cmp -s "$dir/linux.flash" "$dir/wine.flash"; then
        echo "$name: the simulators' flash differs after the two burns"
        ok=0
    fi
    # uartprog-cli has statuses of its own; only success must agree.
    if [ $((linux_status == 0)) -ne $((wine_status == 0)) ]; then
        echo "$name: uartprog-cli ended with $linux_status, the Win32 burn with $wine_status"
        ok=0
    fi
    echo "$name: $size bytes, Linux ${linux_ms} ms, wine ${wine_ms} ms ($(cat "$dir/wine.err"))"
    [ $ok -eq 1 ] || {
        echo "$name: uartprog-cli said: $(cat "$dir/linux.err")"
        failures=$((failures + 1))
    }
}

# The figure: a whole 64 KB image, the chip erased whole.
burn whole-64k 65536 COM30 completed
# From 0x2000 on, every page erased, the wire's timing simulated.
burn pages-wire 5000 COM31 completed --info "QUELLARD ISP-V1.0 2000" --wire
# Replies in pieces, and a tail that is no whole word.
burn split-replies 1001 COM32 completed --fault split:read:0:3 --fault split:program:0:1
# One request never answered: the 50 ms time-out, then the abort.
burn no-reply 3000 COM33 "boot loader command failed" --fault no-reply:program:20
# A read-back that differs: the burn ends without its finish command.
burn corrupt-read 3000 COM34 "read-back differs from the image" --fault corrupt-read:read:1:0:0100

# What starting wine alone costs, to read the figures above by.
t0=$(now_ms)
"$WINE_RUN" "$BURN" >/dev/null 2>&1 || true
echo "wine start-up and exit alone: $(($(now_ms) - t0)) ms"

[ $failures -eq 0 ] || fail "$failures burn(s) differ between Linux and wine"
echo "every burn gave the same log, flash and outcome on both links"
