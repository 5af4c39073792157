#!/bin/sh
# The same burn twice, each against a fresh native simulated boot loader:
# once by the Linux uartprog-cli (the core's log as it is written), once
# from the buttons of the Win32 window under wine, its COM port mapped to
# the simulator's pseudo-terminal. The window's log must be the core's byte
# for byte, every line end in it one CR LF as an EDIT control breaks lines
# (stage times and the image's path aside), and the two simulators must hold
# the same flash.
# usage: burn_window_vs_linux.sh WINE_RUN WINE_PREFIX HOST_BIN_DIR DRIVER WINDOW_EXE SCREENSHOT_DIR
set -eu
[ $# -eq 6 ] || {
    echo "usage: $0 WINE_RUN WINE_PREFIX HOST_BIN_DIR DRIVER WINDOW_EXE SCREENSHOT_DIR" >&2
    exit 2
}
WINE_RUN=$1
WINE_PREFIX=$2
UARTSIM=$3/uartsim
CLI=$3/uartprog-cli
DRIVER=$4
WINDOW=$5
SHOTS=$6

# shellcheck source=uartprog/win32/tests/sim_ports.sh
. "$(dirname "$0")/../../win32/tests/sim_ports.sh"

require_host_program "$UARTSIM"
require_host_program "$CLI"
begin_sim_session

# A reproducible image (a small generator, exact in awk's doubles; the C
# locale, so that each value is one byte).
LC_ALL=C awk -v n=5000 'BEGIN { x = 4242; for (i = 0; i < n; i++) { x = (x * 75 + 74) % 65537; printf "%c", x % 256 } }' \
    </dev/null >"$WORK/fw.bin"
[ "$(wc -c <"$WORK/fw.bin")" -eq 5000 ] || fail "the image is not 5000 bytes"

# The times of the stages, and the image's path, which the two name in
# their own way.
masked() {
    LC_ALL=C sed -E 's/time : [0-9]+\.[0-9]{3}/time : #/; s/^read file: .*$/read file: #/' "$1"
}

# From 0x2000 on, so that the pages are erased one by one.
INFO="QUELLARD ISP-V1.0 2000"

start_sim linux --dump "$WORK/linux.flash" --info "$INFO"
(cd "$WORK" && "$CLI" -q --port "$SIM_PTY" burn fw.bin >linux.log 2>linux.err) ||
    fail "uartprog-cli's burn failed: $(cat "$WORK/linux.err")"
stop_sim "$SIM_PID"

start_sim wine --dump "$WORK/wine.flash" --info "$INFO"
wine_sim=$SIM_PID
map_port COM36 "$SIM_PTY"
"$WINE_RUN" "$DRIVER" "$WINDOW" COM36 "$WORK/fw.bin" "$WORK/window.log" "$SHOTS/uartprog-quellard-pty-burn.png" ||
    fail "the window's burn did not go through"
stop_sim "$wine_sim"
echo "screenshot: $SHOTS/uartprog-quellard-pty-burn.png"

# Every line end of the core's log, CR LF, a lone LF or a lone CR, is one
# CR LF in the window's.
python3 -c '
import re, sys
text = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(re.sub(rb"\r\n|\r|\n", b"\r\n", text))
' "$WORK/linux.log" >"$WORK/linux.crlf"
masked "$WORK/linux.crlf" >"$WORK/linux.masked"
masked "$WORK/window.log" >"$WORK/window.masked"
grep -q "Total elapsed time" "$WORK/window.masked" || fail "the window's burn did not complete: $(cat "$WORK/window.log")"
if ! cmp -s "$WORK/linux.masked" "$WORK/window.masked"; then
    echo "the logs differ (the core's above, the window's below):"
    diff "$WORK/linux.masked" "$WORK/window.masked" | od -c | head -40 || true
    fail "the window's log is not the core's"
fi
cmp -s "$WORK/linux.flash" "$WORK/wine.flash" || fail "the simulators' flash differs after the two burns"
echo "the window's log is the core's, byte for byte, and the flash is the same"

# The images a build makes (common/tests/data/images, made by the GNU tools
# from its fw.bin, at flash offset 0x2000), from the window's buttons: each
# must leave the flash as its raw binary burned by the Linux command line.
IMAGES=$(cd "$(dirname "$0")/../../../common/tests/data/images" && pwd)
start_sim raw --dump "$WORK/raw.flash" --info "$INFO"
"$CLI" -q --port "$SIM_PTY" burn "$IMAGES/fw.bin" >"$WORK/raw.log" 2>"$WORK/raw.err" ||
    fail "uartprog-cli's burn of the raw fixture failed: $(cat "$WORK/raw.err")"
stop_sim "$SIM_PID"
for image in fw-2000.hex fw-2000.srec fw-2000.elf; do
    start_sim "$image" --dump "$WORK/$image.flash" --info "$INFO"
    image_sim=$SIM_PID
    map_port COM36 "$SIM_PTY"
    shot="$SHOTS/uartprog-quellard-pty-burn-$image.png"
    "$WINE_RUN" "$DRIVER" "$WINDOW" COM36 "$IMAGES/$image" "$WORK/$image.log" "$shot" ||
        fail "the window's burn of $image did not go through"
    stop_sim "$image_sim"
    echo "screenshot: $shot"
    grep -q "Total elapsed time" "$WORK/$image.log" ||
        fail "the window's burn of $image did not complete: $(cat "$WORK/$image.log")"
    cmp -s "$WORK/raw.flash" "$WORK/$image.flash" ||
        fail "the flash after the window's burn of $image is not the raw binary's"
done
echo "each build image left the flash as its raw binary"
