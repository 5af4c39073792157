# Shared by the scripts that run Windows programs against the native
# simulated boot loader: starting uartsim on a pseudo-terminal and mapping
# that (or anything else) to a COM port of the build's wine prefix. Sourced;
# the caller sets WINE_PREFIX and UARTSIM, then calls begin_sim_session,
# which makes WORK (a folder of its own) and cleans up on the way out. sh has
# no local variables: the helpers' own start with sp_.

SIM_PIDS=""
MAPPED=""

fail() {
    echo "$*" >&2
    exit 1
}

# start_sim NAME [UARTSIM OPTIONS...]: uartsim in the background, its first
# line (the pseudo-terminal's path) in $SIM_PTY, its pid in $SIM_PID.
start_sim() {
    sp_name=$1
    shift
    "$UARTSIM" -q "$@" </dev/null >"$WORK/$sp_name.out" 2>"$WORK/$sp_name.err" &
    SIM_PID=$!
    SIM_PIDS="$SIM_PIDS $SIM_PID"
    # The path comes at once; a few seconds cover a loaded machine.
    sp_tries=0
    SIM_PTY=""
    while [ -z "$SIM_PTY" ]; do
        if ! kill -0 "$SIM_PID" 2>/dev/null; then
            fail "uartsim $sp_name did not start: $(cat "$WORK/$sp_name.err")"
        fi
        sp_tries=$((sp_tries + 1))
        [ "$sp_tries" -le 100 ] || fail "uartsim $sp_name printed no port within 10 s"
        sleep 0.1
        SIM_PTY=$(head -n 1 "$WORK/$sp_name.out")
    done
}

# stop_sim PID: ends one simulator and waits until it has written its files.
stop_sim() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

stop_sims() {
    for sp_pid in $SIM_PIDS; do stop_sim "$sp_pid"; done
    SIM_PIDS=""
}

# map_port COMn TARGET: the prefix's COMn is TARGET from now on. Each test
# script uses COM numbers of its own, so scripts may run side by side.
map_port() {
    sp_device=$(echo "$1" | tr '[:upper:]' '[:lower:]')
    ln -sfn "$2" "$WINE_PREFIX/dosdevices/$sp_device"
    MAPPED="$MAPPED $WINE_PREFIX/dosdevices/$sp_device"
}

unmap_ports() {
    for sp_link in $MAPPED; do rm -f "$sp_link"; done
    MAPPED=""
}

# The native programs come from the Linux build of this tree.
require_host_program() {
    [ -x "$1" ] || fail "$1 is missing: build the native tree first (cmake --preset default && cmake --build build/default), or point QUELL_HOST_BIN_DIR at its bin folder"
}

# begin_sim_session: the prefix checked, WORK made, and on the way out,
# however it comes (an interruption included), every simulator stopped,
# every mapping undone and WORK removed.
begin_sim_session() {
    [ -d "$WINE_PREFIX/dosdevices" ] ||
        fail "$WINE_PREFIX has no dosdevices: start the prefix first (wine-session start in the build folder)"
    WORK=$(mktemp -d)
    trap end_sim_session EXIT
    trap 'exit 1' INT TERM HUP
}

end_sim_session() {
    stop_sims
    unmap_ports
    rm -rf "$WORK"
}
