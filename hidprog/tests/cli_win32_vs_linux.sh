#!/bin/sh
# hidprog-cli.exe under wine beside the Linux hidprog-cli: the same command
# lines give the same bytes on standard output and error (times masked), the
# same exit status, the same log files and dumps; then what only the Windows
# program has: its --help lines, wine's own HID devices listed and rejected,
# the update's time-out on them, the chip count without host controllers,
# log files that are not the named regular file.
# usage: cli_win32_vs_linux.sh WINE_RUN HOST_BIN_DIR CLI_EXE
set -eu
[ $# -eq 3 ] || { echo "usage: $0 WINE_RUN HOST_BIN_DIR CLI_EXE" >&2; exit 2; }
WINE_RUN=$(realpath "$1")
CLI=$(realpath -m "$2/hidprog-cli")
EXE=$(realpath "$3")
[ -x "$CLI" ] || { echo "no Linux hidprog-cli at $CLI: build the native tree first" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
trap 'exit 1' INT TERM HUP

failures=0
failed() {
    printf 'FAILED: %s\n' "$*"
    failures=$((failures + 1))
}

# The speed line and a production line's seconds change from run to run;
# nothing else may.
mask() {
    sed -E -e 's/in [0-9]+\.[0-9]{3} s: [0-9]+ bytes\/s/in # s: # bytes\/s/' \
        -e 's/	[0-9]+\.[0-9]{3}$/	#/' "$1"
}

# run DIR PROGRAM ARGS...: in DIR, standard output, error and status to
# DIR/out, DIR/err, DIR/status, and the seconds taken to DIR/seconds.
run() {
    rn_dir=$1
    shift
    rn_status=0
    rn_start=$(date +%s)
    (cd "$rn_dir" && timeout 60 "$@" >out 2>err) || rn_status=$?
    echo $(($(date +%s) - rn_start)) >"$rn_dir/seconds"
    echo "$rn_status" >"$rn_dir/status"
}

# The log names in DIR without their runs' times and ids, one a line.
log_names() {
    ls "$1" 2>/dev/null | sed -E 's/-[0-9]{8}T[0-9]{6}\.[0-9]{3}Z-[0-9a-f]{16}\.log$//' || true
}

# same_logs DIR DIR: the same boards' logs, each run's name aside, with the
# same bytes.
same_logs() {
    [ "$(log_names "$1")" = "$(log_names "$2")" ] || return 1
    for sl_name in $(log_names "$1"); do
        cmp -s "$1/$(ls "$1" | grep "^$sl_name-")" "$2/$(ls "$2" | grep "^$sl_name-")" || return 1
    done
}

# same NAME ARGS...: both programs with ARGS, each in a folder of its own
# holding the images; outputs, statuses, any dump and any log folder
# "logs" compared byte for byte.
same() {
    sm_name=$1
    shift
    for side in linux wine; do
        mkdir -p "$WORK/$sm_name/$side"
        cp "$WORK"/fw.* "$WORK/$sm_name/$side/"
    done
    run "$WORK/$sm_name/linux" "$CLI" "$@"
    run "$WORK/$sm_name/wine" "$WINE_RUN" "$EXE" "$@"
    for f in out err status; do
        for side in linux wine; do
            # A production line's boards speak in whatever order they end.
            case "$sm_name:$f" in
            line*:err) mask "$WORK/$sm_name/$side/$f" | LC_ALL=C sort ;;
            *) mask "$WORK/$sm_name/$side/$f" ;;
            esac >"$WORK/$sm_name/$side/$f.masked"
        done
        if ! cmp -s "$WORK/$sm_name/linux/$f.masked" "$WORK/$sm_name/wine/$f.masked"; then
            failed "$sm_name: standard $f differs (Linux above, wine below):"
            diff "$WORK/$sm_name/linux/$f.masked" "$WORK/$sm_name/wine/$f.masked" || true
        fi
    done
    if [ -e "$WORK/$sm_name/linux/out.dmp" ] || [ -e "$WORK/$sm_name/wine/out.dmp" ]; then
        cmp -s "$WORK/$sm_name/linux/out.dmp" "$WORK/$sm_name/wine/out.dmp" ||
            failed "$sm_name: out.dmp differs"
    fi
    if [ -e "$WORK/$sm_name/linux/logs" ] || [ -e "$WORK/$sm_name/wine/logs" ]; then
        same_logs "$WORK/$sm_name/linux/logs" "$WORK/$sm_name/wine/logs" ||
            failed "$sm_name: logs differs"
    fi
}

# expect NAME WHAT STATUS: the wine side of the last run of NAME.
expect_status() {
    es_got=$(cat "$WORK/$1/wine/status")
    [ "$es_got" = "$2" ] || failed "$1: status $es_got, not $2"
}
expect_out() {
    printf '%s' "$2" | cmp -s - "$WORK/$1/wine/out" || {
        failed "$1: standard output is not the expected bytes:"
        od -c "$WORK/$1/wine/out" | head -20
    }
}
expect_err_line() {
    grep -qxF -- "$2" "$WORK/$1/wine/err" || {
        failed "$1: standard error lacks the line: $2"
        cat "$WORK/$1/wine/err"
    }
}

# A reproducible image with no run of equal bytes; an Intel HEX file.
LC_ALL=C awk 'BEGIN { x = 12345; for (i = 0; i < 3000; i++) { x = (x * 75 + 74) % 65537; printf "%c", x % 256 } }' \
    </dev/null >"$WORK/fw.bin"
printf ':0400000001020304F2\n:00000001FF\n' >"$WORK/fw.hex"
# The images a build makes (by the GNU tools, common/tests/data/images), and
# a HEX file whose line 2 gives the bytes of line 1 again.
cp "$(dirname "$0")/../../common/tests/data/images/fw-mapped.elf" "$WORK/fw.elf"
printf ':0400000001020304F2\n:020002000506F1\n:00000001FF\n' >"$WORK/fw.overlap"
: >"$WORK/fw.empty"
head -c 65537 "$WORK/fw.bin" >"$WORK/fw.big" && head -c 62537 /dev/zero >>"$WORK/fw.big"
printf 'Get HID PREPARED DATA fail! \n' >"$WORK/line-end"

# What both programs do alike: usage errors, the simulated boot loader's
# operations with and without faults (a decoy's message with its own line
# end), refused images, the production line.
same version --version
same no-command
same unknown-command frobnicate
same no-file update
same bad-fault --simulate --sim-fault bogus update fw.bin
same wait-typo --wait=abc list
same update --simulate update fw.bin
same update-quelline --simulate --part quelline update fw.bin
same send-fails --simulate --sim-fault send-fails update fw.bin
same vanishes --simulate --sim-fault vanish-after:10 update fw.bin
same decoy --simulate --sim-fault decoy:caps-fails update fw.bin
same corrupt-read --simulate --sim-fault corrupt-read:100 update fw.bin
same update-hex --simulate update fw.hex
same update-elf --simulate update fw.elf
same open-elf --simulate --part quelline open fw.elf
same overlap-refused --simulate write fw.overlap
same missing-image --simulate update nothing.bin
same empty-image --simulate update fw.empty
same write-too-large --simulate --device sim:boot-loader write fw.big
same named-missing --simulate --device sim:nowhere erase
same part-short --simulate -p quelline erase
same boards-alone --simulate --boards 2 update fw.bin
same exit-isp-absent --simulate --sim-fault absent exit-isp
same read --simulate read out.dmp
same open --simulate open fw.bin
same list-simulated --simulate list
same count-simulated --simulate count-chips
same line --simulate --boards 2 --board-fault 2:vanish-after:10 --all --log-dir logs update fw.bin
same line-ok --simulate --boards 3 --all --log-dir logs update fw.bin
same line-usage --simulate --boards 2 --all update fw.bin
same line-empty --simulate --boards 2 --all --log-dir logs update fw.empty
# Paths from the root as Linux spells them (the programs run in folders on
# wine's Z:, the Unix root): images, a dump and a log folder are files, not
# Windows-style options.
same abs-update --simulate update "$WORK/fw.bin"
same abs-open --simulate open "$WORK/fw.bin"
same abs-hex-refused --simulate update "$WORK/fw.hex"
mkdir -p "$WORK/abs-files/wine"
run "$WORK/abs-files/wine" "$WINE_RUN" "$EXE" --simulate read "$WORK/abs-files/out.dmp"
expect_status abs-files 0
cmp -s "$WORK/abs-files/out.dmp" "$WORK/read/linux/out.dmp" ||
    failed "abs-files: the dump at $WORK/abs-files/out.dmp is not the flash"
run "$WORK/abs-files/wine" "$WINE_RUN" "$EXE" --simulate --boards 3 --all \
    --log-dir "$WORK/abs-files/logs" update "$WORK/fw.bin"
expect_status abs-files 0
same_logs "$WORK/line-ok/linux/logs" "$WORK/abs-files/logs" ||
    failed "abs-files: the logs in $WORK/abs-files/logs are not the line's"
# A decoy's message keeps its blank and its own line end: no CR anywhere.
head -c 29 "$WORK/decoy/wine/out" | cmp -s - "$WORK/line-end" ||
    failed "decoy: the message does not end in its blank and line feed"
! grep -q "$(printf '\r')" "$WORK/decoy/wine/out" || failed "decoy: CR in the messages"
expect_status line 3
[ "$(cut -f1,2 "$WORK/line/wine/out")" = "board	status
board-1	ok
board-2	device-not-found" ] || failed "line: summary $(cat "$WORK/line/wine/out")"
for case in empty-image:2 write-too-large:2 named-missing:3 part-short:1 boards-alone:1 \
    exit-isp-absent:3 line-empty:2; do
    expect_status "${case%:*}" "${case#*:}"
done

# --help: the usage lines are the Linux program's; the platform's own lines
# name Windows' log names and stops; no CR.
mkdir -p "$WORK/help/wine" "$WORK/help/linux"
run "$WORK/help/wine" "$WINE_RUN" "$EXE" --help
run "$WORK/help/linux" "$CLI" --help
expect_status help 0
for side in linux wine; do head -n 6 "$WORK/help/$side/out" >"$WORK/help/$side/usage"; done
cmp -s "$WORK/help/linux/usage" "$WORK/help/wine/usage" || failed "help: the usage lines differ"
grep -q "the other characters Windows forbids in a name made _" "$WORK/help/wine/out" ||
    failed "help: no Windows log names"
grep -q "interrupted by Ctrl-C or Ctrl-Break" "$WORK/help/wine/out" || failed "help: no Windows stops"
! grep -q "$(printf '\r')" "$WORK/help/wine/out" || failed "help: CR in the text"

# The machine's own HID layer under wine: its virtual mouse and keyboard
# (VID 845E) are listed with the reason each is no boot loader.
mkdir -p "$WORK/list/wine"
run "$WORK/list/wine" "$WINE_RUN" "$EXE" list
expect_status list 0
[ "$(grep -c '#vid_845e&pid_000[12]#.*: FeatureReportByteLength is 0, not 268$' "$WORK/list/wine/out")" = 2 ] || {
    failed "list: wine's two devices not listed and rejected:"
    cat "$WORK/list/wine/out"
}

# No host controller under wine: nothing to count, nothing unreachable.
mkdir -p "$WORK/count/wine"
run "$WORK/count/wine" "$WINE_RUN" "$EXE" count-chips
expect_status count 0
expect_out count "0
"
[ ! -s "$WORK/count/wine/err" ] || failed "count: $(cat "$WORK/count/wine/err")"

# An update with no boot loader: the eleven attempts a second apart, then
# the time-out message, status 3 and the hint. About 10 s, which is the
# program's own wait: no switch shortens it, and none is made for a test.
mkdir -p "$WORK/timeout/wine"
cp "$WORK/fw.bin" "$WORK/timeout/wine/"
run "$WORK/timeout/wine" "$WINE_RUN" "$EXE" update fw.bin
expect_status timeout 3
expect_out timeout "Time Out !! Please check device and try again.
"
expect_err_line timeout "hidprog-cli: no boot loader found: is the chip in its boot loader and plugged in? 'hidprog-cli list' shows why each HID interface was not taken"
timeout_seconds=$(cat "$WORK/timeout/wine/seconds")
if [ "$timeout_seconds" -lt 9 ] || [ "$timeout_seconds" -gt 20 ]; then
    failed "timeout: took $timeout_seconds s, not the ten of eleven attempts"
fi
printf 'the update without a boot loader took %s s under wine\n' "$timeout_seconds"

# One device named twice, in other capitals and with \\.\ for \\?\: one
# board, refused before anything is touched.
mkdir -p "$WORK/twice/wine"
run "$WORK/twice/wine" "$WINE_RUN" "$EXE" --device '\\?\hid#vid_0416&pid_5020#1' \
    --device '\\.\HID#VID_0416&PID_5020#1' --log-dir logs update fw.bin
expect_status twice 1
grep -q 'are one device' "$WORK/twice/wine/err" || failed "twice: $(cat "$WORK/twice/wine/err")"
[ ! -e "$WORK/twice/wine/logs" ] || failed "twice: a log folder was made"

# A run's logs are new names: what is planted at a name a log once had (a
# folder, a Unix link, which wine would open as its target, a dangling one,
# whose target wine would make) is left as it is and the line runs; the
# link's target keeps its bytes, the dangling one's is not made.
for planted in folder link dangling; do
    dir="$WORK/planted-$planted/wine"
    mkdir -p "$dir/logs"
    cp "$WORK/fw.bin" "$dir/"
    if [ "$planted" = folder ]; then
        mkdir "$dir/logs/board-2.log"
    elif [ "$planted" = link ]; then
        printf 'keep me\n' >"$dir/victim"
        ln -s ../victim "$dir/logs/board-2.log"
    else
        ln -s ../made "$dir/logs/board-2.log"
    fi
    run "$dir" "$WINE_RUN" "$EXE" --simulate --boards 2 --all --log-dir logs update fw.bin
    expect_status "planted-$planted" 0
    [ "$(log_names "$dir/logs" | grep -c '^board-')" = 3 ] ||
        failed "planted-$planted: the logs are $(ls "$dir/logs")"
    if [ "$planted" = link ]; then
        [ "$(cat "$dir/victim")" = "keep me" ] || failed "planted-link: the link's target was changed"
    fi
    [ ! -e "$dir/made" ] || failed "planted-$planted: the dangling link's target was made"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "hidprog-cli.exe under wine: as the Linux program, and its own cases, all passed"
