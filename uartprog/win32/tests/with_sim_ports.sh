#!/bin/sh
# Runs the Win32 link's test program under wine with its COM ports mapped:
#   QUELL_COM_SIM         a simulated boot loader
#   QUELL_COM_HANGS_UP    one that closes its line at the first request
#   QUELL_COM_HANG_UPS    twenty more, each closing its line once it has the
#                         second get-info (the first ten) or the first program
#                         request
#   QUELL_COM_GONE        a mapping whose pseudo-terminal is gone
#   QUELL_COM_NOT_SERIAL  a mapping to a device that is no terminal
#   QUELL_COM_STALLED     a terminal whose other end reads nothing
# usage: with_sim_ports.sh WINE_RUN WINE_PREFIX UARTSIM PROGRAM [ARGS...]
set -eu
[ $# -ge 4 ] || { echo "usage: $0 WINE_RUN WINE_PREFIX UARTSIM PROGRAM [ARGS...]" >&2; exit 2; }
WINE_RUN=$1
WINE_PREFIX=$2
UARTSIM=$3
PROGRAM=$4
shift 4

# shellcheck source=uartprog/win32/tests/sim_ports.sh
. "$(dirname "$0")/sim_ports.sh"

require_host_program "$UARTSIM"
begin_sim_session

start_sim sim
map_port COM20 "$SIM_PTY"
start_sim hangs-up --fault hang-up:get-info
map_port COM21 "$SIM_PTY"
# Whether the line drops before or after the link looks at its output queue
# is a race; twenty lines give it twenty chances.
HANG_UPS=""
for n in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19; do
    if [ $n -lt 10 ]; then at=get-info:51; else at=program; fi
    start_sim "hang-up-$n" --fault "hang-up:$at"
    map_port "COM$((60 + n))" "$SIM_PTY"
    HANG_UPS="$HANG_UPS${HANG_UPS:+,}COM$((60 + n))"
done
# Where a pseudo-terminal was: nothing there any more.
map_port COM22 "$WORK/pts-gone"
map_port COM23 /dev/null
# A pseudo-terminal pair whose master end is never read: the port's
# output stays in the kernel's buffer until that is full.
python3 -c '
import os, pty, time
master, port = pty.openpty()
print(os.ttyname(port), flush=True)
time.sleep(120)
' >"$WORK/stalled.out" &
SIM_PIDS="$SIM_PIDS $!"
sleep_tries=0
until [ -s "$WORK/stalled.out" ]; do
    sleep_tries=$((sleep_tries + 1))
    [ $sleep_tries -le 100 ] || fail "the stalled terminal did not come within 10 s"
    sleep 0.1
done
map_port COM24 "$(head -n 1 "$WORK/stalled.out")"

QUELL_COM_SIM=COM20 QUELL_COM_HANGS_UP=COM21 QUELL_COM_GONE=COM22 QUELL_COM_NOT_SERIAL=COM23 \
    QUELL_COM_STALLED=COM24 QUELL_COM_HANG_UPS=$HANG_UPS "$WINE_RUN" "$PROGRAM" "$@"
