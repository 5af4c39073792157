#!/bin/sh
# The session's end in the middle of a burn from the Win32 window under
# wine, its COM port mapped to a native simulated boot loader's
# pseudo-terminal at the wire's pace: the driver sends WM_QUERYENDSESSION
# and WM_ENDSESSION once the burn programs, and checks that both come back
# and that the window ends with 143 by itself; here, the simulator's flash
# shows the burn stopped where it was (the image's head, written last,
# still erased; the image not all there).
# usage: burn_window_end_session.sh WINE_RUN WINE_PREFIX HOST_BIN_DIR DRIVER WINDOW_EXE
set -eu
[ $# -eq 5 ] || {
    echo "usage: $0 WINE_RUN WINE_PREFIX HOST_BIN_DIR DRIVER WINDOW_EXE" >&2
    exit 2
}
WINE_RUN=$1
WINE_PREFIX=$2
UARTSIM=$3/uartsim
DRIVER=$4
WINDOW=$5

# shellcheck source=uartprog/win32/tests/sim_ports.sh
. "$(dirname "$0")/../../win32/tests/sim_ports.sh"

require_host_program "$UARTSIM"
begin_sim_session

# 48 KB that are nowhere 0xFF: seconds of programming at the wire's pace.
LC_ALL=C awk -v n=49152 'BEGIN { for (i = 0; i < n; i++) printf "%c", 1 + (i * 7) % 254 }' \
    </dev/null >"$WORK/fw.bin"
[ "$(wc -c <"$WORK/fw.bin")" -eq 49152 ] || fail "the image is not 49152 bytes"

start_sim end-session --wire --dump "$WORK/flash" --info "QUELLARD ISP-V1.0 0000"
map_port COM37 "$SIM_PTY"
"$WINE_RUN" "$DRIVER" "$WINDOW" COM37 "$WORK/fw.bin" || fail "the session's end was not taken as it must be"
stop_sim "$SIM_PID"

[ -s "$WORK/flash" ] || fail "the simulator wrote no flash"
head=$(head -c 8 "$WORK/flash" | od -An -tx1 | tr -d ' \n')
[ "$head" = "ffffffffffffffff" ] || fail "the image's head was written ($head): the burn ran to its end"
if cmp -s -n 49152 "$WORK/flash" "$WORK/fw.bin"; then
    fail "the whole image is in the flash: the burn was not stopped"
fi
echo "the burn stopped at the session's end, its head never written"
