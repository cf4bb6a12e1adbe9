# shellcheck shell=bash
# A virtual X display for the Wine checks, sourced by ./dev and tests/wine/tray.sh.
# start_xvfb WIDTHxHEIGHTxDEPTH starts Xvfb on a display number that Xvfb chooses (-displayfd)
# and sets XVFB_DISPLAY (":N") and XVFB_PID; it fails, with Xvfb's output on stderr, when Xvfb
# gives no number within 10 s. stop_xvfb ends it.
XVFB_PID='' XVFB_DIR='' XVFB_DISPLAY=''
start_xvfb() {
    local screen=$1 number _
    XVFB_DIR=$(mktemp -d)
    /usr/bin/Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" 3>"$XVFB_DIR/display" >"$XVFB_DIR/log" 2>&1 &
    XVFB_PID=$!
    for _ in {1..100}; do
        [[ -s $XVFB_DIR/display ]] && break
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    number=$(head -n1 "$XVFB_DIR/display")
    if [[ ! $number =~ ^[0-9]+$ ]]; then
        echo "Xvfb did not start" >&2
        cat "$XVFB_DIR/log" >&2
        stop_xvfb
        return 1
    fi
    # shellcheck disable=SC2034 # read by the caller
    XVFB_DISPLAY=:$number
}
stop_xvfb() {
    if [[ -n $XVFB_PID ]]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
    if [[ -n $XVFB_DIR ]]; then
        rm -rf "$XVFB_DIR"
    fi
    XVFB_PID='' XVFB_DIR=''
}
