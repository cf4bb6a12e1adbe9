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

source "$ROOT/tests/wine/xvfb.sh"
work=$(mktemp -d)
# Wine's programs for this display (its desktop process among them) end with the server.
trap 'WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null || true
      stop_xvfb; rm -rf "$work"' EXIT
start_xvfb 1024x768x24 || { echo "tray.sh: no virtual display" >&2; exit 1; }

# Wine sees the Unix root as drive Z:.
if [[ -n ${VELMARO_TRAY_SCREENSHOT:-} ]]; then
    shot=$(readlink -f "$VELMARO_TRAY_SCREENSHOT")
    export VELMARO_TRAY_SCREENSHOT="Z:${shot//\//\\}"
fi
# A wineserver started for another display would give its desktop to this run.
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
status=0
DISPLAY=$XVFB_DISPLAY "$WINE" "$TESTS_EXE" --gtest_filter='TrayWindows.*' \
    | tee "$work/summary" || status=$?
if grep -q 'SKIPPED' "$work/summary" || ! grep -q 'PASSED' "$work/summary"; then
    status=1
fi
exit "$status"
