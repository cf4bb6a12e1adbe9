#!/usr/bin/env bash
# Runs the Windows tray's tests under Wine on a virtual display of their own (Xvfb), where the
# icon lands in Wine's notification area. Exits non-zero on failure, or when the cases were
# skipped for want of a display.
#   tests/wine/tray.sh [TESTS_EXE]
# Uses WINEPREFIX when set (else build/wine/prefix). VELMARO_TRAY_SCREENSHOT=FILE.png keeps a
# picture of the screen with the menu open.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TESTS_EXE=${1:-$ROOT/build/windows/tests/velmaro_tests.exe}
WINE=${WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=${WINEPREFIX:-$ROOT/build/wine/prefix} WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
# Wine's programs for this display (its desktop process among them) end with the server.
trap 'WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null || true
      kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
display=$(head -n1 "$work/display")
[[ $display =~ ^[0-9]+$ ]] || { echo "tray.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# Wine sees the Unix root as drive Z:.
if [[ -n ${VELMARO_TRAY_SCREENSHOT:-} ]]; then
    shot=$(readlink -f "$VELMARO_TRAY_SCREENSHOT")
    export VELMARO_TRAY_SCREENSHOT="Z:${shot//\//\\}"
fi
# A wineserver started for another display would give its desktop to this run.
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
status=0
DISPLAY=:$display "$WINE" "$TESTS_EXE" --gtest_filter='TrayWindows.*' \
    | tee "$work/summary" || status=$?
if grep -q 'SKIPPED' "$work/summary" || ! grep -q 'PASSED' "$work/summary"; then
    status=1
fi
exit "$status"
