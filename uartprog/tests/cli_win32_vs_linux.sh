#!/bin/sh
# uartprog-cli.exe under wine beside the Linux uartprog-cli: the same
# command lines, the same bytes on standard output and error (times
# masked), the same exit status and log files; then what only the Windows
# program has: COM ports (mapped to the native simulator's pseudo-terminal),
# their log file names, a port that does not exist, planted log names.
# usage: cli_win32_vs_linux.sh WINE_RUN WINE_PREFIX HOST_BIN_DIR CLI_EXE
set -eu
[ $# -eq 4 ] || { echo "usage: $0 WINE_RUN WINE_PREFIX HOST_BIN_DIR CLI_EXE" >&2; exit 2; }
# Every program is run from a folder of its case's own.
WINE_RUN=$(realpath "$1")
WINE_PREFIX=$(realpath "$2")
UARTSIM=$(realpath -m "$3/uartsim")
CLI=$(realpath -m "$3/uartprog-cli")
EXE=$(realpath "$4")

# shellcheck source=uartprog/win32/tests/sim_ports.sh
. "$(dirname "$0")/../win32/tests/sim_ports.sh"

require_host_program "$UARTSIM"
require_host_program "$CLI"
begin_sim_session

failures=0
failed() {
    printf 'FAILED: %s\n' "$*"
    failures=$((failures + 1))
}

# Stage times, the speed line and a production line's seconds change from
# run to run; nothing else may.
mask() {
    sed -E -e 's/time : [0-9]+\.[0-9]{3}/time : #/g' \
        -e 's/	[0-9]+\.[0-9]{3}$/	#/' "$1"
}

# run_log DIR NAME: the one log a run left for NAME in DIR
# (NAME-<UTC time>-<run id>.log); nothing when there is none or more.
run_log() {
    rl_found=$(ls "$1" 2>/dev/null | grep -E "^$2-[0-9]{8}T[0-9]{6}\.[0-9]{3}Z-[0-9a-f]{16}\.log\$" || true)
    [ "$(printf '%s\n' "$rl_found" | grep -c .)" = 1 ] && printf '%s/%s\n' "$1" "$rl_found"
}

# The log names in DIR without their runs' times and ids, one a line.
log_names() {
    ls "$1" 2>/dev/null | sed -E 's/-[0-9]{8}T[0-9]{6}\.[0-9]{3}Z-[0-9a-f]{16}\.log$//' || true
}

# A reproducible image of N bytes with no run of equal bytes.
make_image() {
    LC_ALL=C awk -v n="$1" 'BEGIN { x = 12345; for (i = 0; i < n; i++) { x = (x * 75 + 74) % 65537; printf "%c", x % 256 } }' \
        </dev/null >"$2"
}

# run DIR PROGRAM ARGS...: in DIR, standard output, error and status to
# DIR/out, DIR/err, DIR/status; never longer than a minute.
run() {
    rn_dir=$1
    shift
    rn_status=0
    (cd "$rn_dir" && timeout 60 "$@" >out 2>err) || rn_status=$?
    echo "$rn_status" >"$rn_dir/status"
}

# same NAME ARGS...: both programs with ARGS, each in a folder of its own
# holding the images; outputs, statuses and any log folder "logs" compared.
same() {
    sm_name=$1
    shift
    for side in linux wine; do
        mkdir -p "$WORK/$sm_name/$side"
        cp "$WORK"/*.bin "$WORK/$sm_name/$side/"
    done
    # A production line's boards speak in whatever order they end.
    sm_line=no
    for sm_arg in "$@"; do [ "$sm_arg" != --log-dir ] || sm_line=yes; done
    run "$WORK/$sm_name/linux" "$CLI" "$@"
    run "$WORK/$sm_name/wine" "$WINE_RUN" "$EXE" "$@"
    for f in out err status; do
        for side in linux wine; do
            if [ $f = err ] && [ $sm_line = yes ]; then
                mask "$WORK/$sm_name/$side/$f" | LC_ALL=C sort
            else
                mask "$WORK/$sm_name/$side/$f"
            fi >"$WORK/$sm_name/$side/$f.masked"
        done
        if ! cmp -s "$WORK/$sm_name/linux/$f.masked" "$WORK/$sm_name/wine/$f.masked"; then
            failed "$sm_name: standard $f differs (Linux above, wine below):"
            diff "$WORK/$sm_name/linux/$f.masked" "$WORK/$sm_name/wine/$f.masked" || true
        fi
    done
    if [ -d "$WORK/$sm_name/linux/logs" ] || [ -d "$WORK/$sm_name/wine/logs" ]; then
        lin=$(log_names "$WORK/$sm_name/linux/logs")
        win=$(log_names "$WORK/$sm_name/wine/logs")
        [ "$lin" = "$win" ] || failed "$sm_name: the log files are [$lin] on Linux, [$win] under wine"
        for log in $lin; do
            mask "$(run_log "$WORK/$sm_name/linux/logs" "$log")" >"$WORK/$sm_name/linux.$log"
            mask "$(run_log "$WORK/$sm_name/wine/logs" "$log")" >"$WORK/$sm_name/wine.$log"
            cmp -s "$WORK/$sm_name/linux.$log" "$WORK/$sm_name/wine.$log" ||
                failed "$sm_name: $log differs"
        done
    fi
    echo "$sm_name: exit $(cat "$WORK/$sm_name/wine/status") on both"
}

# expect NAME STATUS ERR_START ARGS...: the Windows program alone.
expect() {
    ex_name=$1
    ex_status=$2
    ex_err=$3
    shift 3
    mkdir -p "$WORK/$ex_name"
    cp "$WORK"/*.bin "$WORK/$ex_name/"
    run "$WORK/$ex_name" "$WINE_RUN" "$EXE" "$@"
    got=$(cat "$WORK/$ex_name/status")
    [ "$got" = "$ex_status" ] || failed "$ex_name: exit $got, not $ex_status ($(cat "$WORK/$ex_name/err"))"
    case $(cat "$WORK/$ex_name/err") in
    "$ex_err"*) ;;
    *) failed "$ex_name: standard error does not begin \"$ex_err\": $(cat "$WORK/$ex_name/err")" ;;
    esac
    echo "$ex_name: exit $got"
}

make_image 3000 "$WORK/fw.bin"
make_image 65536 "$WORK/whole.bin"
printf ':100000000102030405060708090A0B0C0D0E0F1068\n:00000001FF\n' >"$WORK/hex.bin"
: >"$WORK/empty.bin"
CORRUPT=corrupt-read:read:1:0:0100
# The images a build makes (by the GNU tools, common/tests/data/images),
# named *.bin so that every case's folder has them; one that does not decode.
IMAGES=$(cd "$(dirname "$0")/../../common/tests/data/images" && pwd)
cp "$IMAGES/fw-2000.hex" "$WORK/fw-2000-hex.bin"
cp "$IMAGES/fw-2000.srec" "$WORK/fw-2000-srec.bin"
cp "$IMAGES/fw-mapped.elf" "$WORK/fw-mapped-elf.bin"
printf ':0400000001020304F2\n:020002000506F1\n:00000001FF\n' >"$WORK/overlap-hex.bin"

# The command line itself: texts and statuses scripts rely on.
same version --version
same no-command
same burn-without-file --simulate burn
same unknown-part --part other --simulate burn fw.bin
same no-such-board --simulate --boards 2 --board-fault 3:no-reply --log-dir logs burn fw.bin
same boards-without-log-dir --simulate --boards 2 burn fw.bin
# Images refused before a chip is touched.
same missing-image --simulate burn absent.bin
same empty-image --simulate burn empty.bin
same hex-image --simulate burn hex.bin
same overlapping-hex --simulate burn overlap-hex.bin
same below-start --simulate --sim-info "QUELLARD ISP-V1.0 2000" burn fw-mapped-elf.bin
# Whole burns on the simulated chip, in process on Windows, on a
# pseudo-terminal on Linux: the same log, hints and statuses.
same burn --simulate burn fw.bin
same burn-64k --simulate burn whole.bin
same burn-quelline --part quelline --simulate burn fw.bin
same burn-wire-pages --simulate --sim-wire --sim-info "QUELLARD ISP-V1.0 2000" burn fw.bin
same burn-hex-at-2000 --simulate --sim-info "QUELLARD ISP-V1.0 2000" burn fw-2000-hex.bin
same burn-srec-quelline --part quelline --simulate --sim-info "QUELLINE ISP-V1.0 2000" \
    burn fw-2000-srec.bin
same burn-elf-mapped --simulate burn fw-mapped-elf.bin
same burn-split-replies --simulate --sim-fault split:read:0:3 --sim-fault split:program:0:1 burn fw.bin
same get-info --simulate get-info
same sync --simulate sync
same corrupt-read --simulate --sim-fault "$CORRUPT" burn fw.bin
same no-reply --simulate --sim-fault no-reply:program:20 burn fw.bin
same hang-up --simulate --sim-fault hang-up:erase-chip burn fw.bin
same bad-info --simulate --sim-info "garbage" burn fw.bin
# The production line: summary, log files, standard error, the exit rule.
same four-boards --simulate --boards 4 --board-fault "4:$CORRUPT" --log-dir logs burn fw.bin
same first-failing --simulate --boards 3 --board-fault 3:no-reply:program:2 \
    --board-fault "2:$CORRUPT" --log-dir logs burn fw.bin
same one-board-log-dir --simulate --log-dir logs burn fw.bin

# The commands beside the burn: the same logs, statuses and files read.
same read --simulate read out.bin
same read-range --simulate --part quelline read part.bin --address 0x7F10 --length 0xF0
same read-missing-folder --simulate read missing/out.bin
same read-fails --simulate --sim-fault no-reply:read:3 read out.bin
same verify-blank-chip --simulate verify fw.bin
same erase --simulate erase
same erase-pages --simulate erase-pages 0x800 4097
same erase-pages-unaligned --simulate erase-pages 0x801 16
same blank-check --simulate --sim-fault "$CORRUPT" blank-check
same read-boards --simulate --boards 2 --log-dir logs read reads
for case in read/out.bin read-range/part.bin read-boards/reads/board-1.bin read-boards/reads/board-2.bin; do
    cmp -s "$WORK/${case%%/*}/linux/${case#*/}" "$WORK/${case%%/*}/wine/${case#*/}" ||
        failed "${case%%/*}: ${case#*/} differs from Linux's"
done
for case in read-missing-folder/missing read-fails/out.bin; do
    [ ! -e "$WORK/${case%%/*}/wine/${case#*/}" ] || failed "${case%%/*}: ${case#*/} was written"
done

# Paths from the root as Linux spells them (the programs run in folders on
# wine's Z:, the Unix root): the image, a log folder and a list of ports are
# files, not Windows-style options.
same abs-image --simulate burn "$WORK/fw.bin"
expect abs-log-dir 0 "" --simulate --boards 2 --log-dir "$WORK/abs-logs" burn "$WORK/fw.bin"
for board in board-1 board-2; do
    mask "$(run_log "$WORK/abs-logs" $board)" 2>/dev/null | cmp -s "$WORK/abs-image/wine/out.masked" - ||
        failed "abs-log-dir: $board's log in $WORK/abs-logs is not a single burn's log"
done
printf 'COM39\n' >"$WORK/ports.txt"
expect abs-ports-from 3 "ERROR: cannot open COM39" --ports-from "$WORK/ports.txt" burn "$WORK/fw.bin"

# --help: the Windows words, and bytes as written (no CR).
mkdir -p "$WORK/help"
run "$WORK/help" "$WINE_RUN" "$EXE" --help
[ "$(cat "$WORK/help/status")" = 0 ] || failed "--help: exit $(cat "$WORK/help/status")"
if LC_ALL=C grep -q "$(printf '\r')" "$WORK/help/out"; then failed "--help holds a CR"; fi
grep -q 'e.g. COM5;' "$WORK/help/out" || failed "--help gives no Windows port"
grep -q '(COM5: _COM5,' "$WORK/help/out" || failed "--help does not say how COM5's log is named"
echo "help: $(wc -l <"$WORK/help/out") lines"

# A COM port nobody mapped: exit 3, the hint in the system's words (wine's)
# and the code.
expect no-such-port 3 "ERROR: cannot open COM39
uartprog-cli: no such port: check its name (uartprog-cli list-ports) (CreateFileA: File not found (error 2))" \
    --port COM39 burn fw.bin

# Whole burns through the Win32 link on COM ports mapped to the native
# simulator, beside the Linux program on the simulator's pseudo-terminal.
for side in linux wine; do mkdir -p "$WORK/port/$side" && cp "$WORK/fw.bin" "$WORK/port/$side/"; done
start_sim port-linux --dump "$WORK/port/linux.flash"
sim=$SIM_PID
run "$WORK/port/linux" "$CLI" -q --port "$SIM_PTY" burn fw.bin
stop_sim "$sim"
start_sim port-wine --dump "$WORK/port/wine.flash"
sim=$SIM_PID
map_port COM40 "$SIM_PTY"
run "$WORK/port/wine" "$WINE_RUN" "$EXE" -q --port COM40 burn fw.bin
stop_sim "$sim"
[ "$(cat "$WORK/port/wine/status")" = 0 ] || failed "COM40: exit $(cat "$WORK/port/wine/status"): $(cat "$WORK/port/wine/err")"
mask "$WORK/port/linux/out" >"$WORK/port/linux.masked"
mask "$WORK/port/wine/out" | cmp -s "$WORK/port/linux.masked" - || failed "COM40: the log differs from Linux's"
cmp -s "$WORK/port/linux.flash" "$WORK/port/wine.flash" || failed "COM40: the flash differs from Linux's"
echo "port: a whole burn through COM40"

# A chip that hangs up once it has a program request, on a real line: the
# hint is the missing reply's on both systems, every time. Under wine the
# line used to drop while the link still looked at its output queue in
# about half the runs, and the hint then said the request could not be
# sent.
for n in $(seq 1 20); do
    for side in linux wine; do mkdir -p "$WORK/hang-up-$n/$side" && cp "$WORK/fw.bin" "$WORK/hang-up-$n/$side/"; done
    start_sim "hang-up-$n-linux" --fault hang-up:program:2
    run "$WORK/hang-up-$n/linux" "$CLI" -q --port "$SIM_PTY" burn fw.bin
    stop_sim "$SIM_PID"
    start_sim "hang-up-$n-wine" --fault hang-up:program:2
    map_port COM43 "$SIM_PTY"
    run "$WORK/hang-up-$n/wine" "$WINE_RUN" "$EXE" -q --port COM43 burn fw.bin
    stop_sim "$SIM_PID"
    for side in linux wine; do
        # The Linux port's name is its pseudo-terminal's; the rest must agree.
        sed -e 's|/dev/pts/[0-9]*|PORT|g' -e 's|COM43|PORT|g' "$WORK/hang-up-$n/$side/err" \
            >"$WORK/hang-up-$n/$side.err"
    done
    cmp -s "$WORK/hang-up-$n/linux.err" "$WORK/hang-up-$n/wine.err" || {
        failed "hang-up $n: standard error differs (Linux above, wine below):"
        diff "$WORK/hang-up-$n/linux.err" "$WORK/hang-up-$n/wine.err" || true
    }
    grep -q '^uartprog-cli: program at 0x[0-9A-F]*: no reply within 50 ms' "$WORK/hang-up-$n/wine/err" ||
        failed "hang-up $n: the hint is not the missing reply's: $(cat "$WORK/hang-up-$n/wine/err")"
    [ "$(cat "$WORK/hang-up-$n/wine/status")" = "$(cat "$WORK/hang-up-$n/linux/status")" ] ||
        failed "hang-up $n: exit $(cat "$WORK/hang-up-$n/wine/status") under wine, $(cat "$WORK/hang-up-$n/linux/status") on Linux"
done
echo "hang-up: twenty burns a side, the missing reply's hint each time"

# Two COM ports as a production line, one a device name (COM7.log would
# open the port), one named in the device namespace: the log names Windows
# can have, each log a single burn's.
mkdir -p "$WORK/line" && cp "$WORK/fw.bin" "$WORK/line/"
start_sim line-1
map_port COM7 "$SIM_PTY"
start_sim line-2 --fault "$CORRUPT"
map_port COM42 "$SIM_PTY"
run "$WORK/line" "$WINE_RUN" "$EXE" --port COM7 --port '\\.\COM42' --log-dir logs burn fw.bin
stop_sims
[ "$(cat "$WORK/line/status")" = 7 ] || failed "line: exit $(cat "$WORK/line/status"), not 7"
summary=$(mask "$WORK/line/out")
crc=$(sed -n 's/.*CRC16 = \([0-9A-F]*\).*/\1/p' "$WORK/burn/wine/out")
expected=$(printf 'board\tstatus\tbytes\tcrc\tseconds\nCOM7\tok\t3000\t%s\t#\n\\\\.\\COM42\tverify-mismatch\t2992\t%s\t#' "$crc" "$crc")
[ "$summary" = "$expected" ] || failed "line: the summary is [$summary], not [$expected]"
logs=$(log_names "$WORK/line/logs")
[ "$logs" = "$(printf '_COM7\n__._COM42')" ] || failed "line: the log files are [$logs]"
mask "$(run_log "$WORK/line/logs" _COM7)" | cmp -s "$WORK/burn/wine/out.masked" - ||
    failed "line: COM7's log is not a single burn's"
mask "$(run_log "$WORK/line/logs" __._COM42)" | cmp -s "$WORK/corrupt-read/wine/out.masked" - ||
    failed "line: COM42's log is not a single burn's"
echo "line: two COM ports, logs $(echo "$logs" | tr '\n' ' ')"

# One port under two names, and two names whose log files would be one.
expect same-port 1 "uartprog-cli: ports COM41 and \\\\.\\com41 are one device" \
    --port COM41 --port '\\.\com41' --log-dir logs burn fw.bin
expect same-log 1 "uartprog-cli: ports a:b and a|b would share the log file a_b.log" \
    --port a:b --port 'a|b' --log-dir logs burn fw.bin

# Names planted in the log folder at the name a log once had: a link to a
# file elsewhere, a second name (a hard link) of one, a link to a file not
# there, a FIFO, a folder. A run's logs are new names: each is left as it
# was, the file behind a link keeps its bytes, the missing one is not made;
# a second run leaves a second log beside the first.
for planted in link hardlink dangling fifo folder; do
    mkdir -p "$WORK/planted-$planted/logs"
    cp "$WORK/fw.bin" "$WORK/planted-$planted/"
    case $planted in
    link)
        echo keep >"$WORK/planted-$planted/target"
        ln -s "$WORK/planted-$planted/target" "$WORK/planted-$planted/logs/board-1.log"
        ;;
    hardlink)
        echo keep >"$WORK/planted-$planted/target"
        ln "$WORK/planted-$planted/target" "$WORK/planted-$planted/logs/board-1.log"
        ;;
    dangling) ln -s "$WORK/planted-$planted/target" "$WORK/planted-$planted/logs/board-1.log" ;;
    fifo) mkfifo "$WORK/planted-$planted/logs/board-1.log" ;;
    folder) mkdir "$WORK/planted-$planted/logs/board-1.log" ;;
    esac
    expect "planted-$planted" 0 "" --simulate --boards 2 --log-dir logs burn fw.bin
    for board in board-1 board-2; do
        mask "$(run_log "$WORK/planted-$planted/logs" $board)" 2>/dev/null |
            cmp -s "$WORK/burn/wine/out.masked" - ||
            failed "planted-$planted: $board's log is not a single burn's"
    done
done
[ "$(cat "$WORK/planted-link/target")" = keep ] || failed "planted-link: the link's target was changed"
[ "$(cat "$WORK/planted-hardlink/target")" = keep ] ||
    failed "planted-hardlink: the file behind the other name was changed"
[ ! -e "$WORK/planted-dangling/target" ] || failed "planted-dangling: the link's target was made"
[ -p "$WORK/planted-fifo/logs/board-1.log" ] || failed "planted-fifo: the FIFO is gone"
[ -d "$WORK/planted-folder/logs/board-1.log" ] || failed "planted-folder: the folder is gone"
run "$WORK/planted-link" "$WINE_RUN" "$EXE" --simulate --boards 2 --log-dir logs burn fw.bin
[ "$(log_names "$WORK/planted-link/logs" | grep -c '^board-1$')" = 2 ] ||
    failed "planted-link: a second run did not leave a second log: $(ls "$WORK/planted-link/logs")"

[ $failures -eq 0 ] || fail "$failures check(s) failed"
echo "uartprog-cli.exe agrees with the Linux uartprog-cli and keeps Windows's names"
