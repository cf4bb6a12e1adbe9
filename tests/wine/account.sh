#!/usr/bin/env bash
# Runs the Windows edition's account-client tests (WinHTTP) under Wine against the
# account-service simulator of the Linux build, on a loopback port. Exits non-zero on failure.
#   tests/wine/account.sh [SIMULATOR] [TESTS_EXE]
# Uses WINEPREFIX when set (else build/wine/prefix); WINE overrides the wine64 loader.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SIMULATOR=${1:-$ROOT/build/linux/tools/simulator/velmaro-simulator}
TESTS_EXE=${2:-$ROOT/build/windows/tests/velmaro_tests.exe}
WINE=${WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=${WINEPREFIX:-$ROOT/build/wine/prefix} WINEDEBUG=${WINEDEBUG:--all}

out=$(mktemp)
"$SIMULATOR" --listen 127.0.0.1 --port 0 >"$out" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 50); do
    [[ -s $out ]] && break
    sleep 0.1
done
port=$(head -n1 "$out")
[[ $port =~ ^[0-9]+$ ]] || { echo "account.sh: the simulator did not start" >&2; exit 1; }

summary=$(mktemp)
status=0
VELMARO_SIMULATOR_URL=http://127.0.0.1:$port \
    "$WINE" "$TESTS_EXE" --gtest_filter='AccountWire.*' --gtest_brief=1 | tee "$summary" || status=$?
# A run where every case was skipped (no simulator seen) is a failure too.
if grep -q 'SKIPPED' "$summary" || ! grep -q 'PASSED' "$summary"; then
    status=1
fi
rm -f "$summary"
exit "$status"
