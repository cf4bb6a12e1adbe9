#!/usr/bin/env bash
# The helper's systemd unit as the installer writes it, rated by systemd's own security
# analysis (the exposure, from 0 "safe" to 10 "unsafe"; the goal is 5 or below).
#
# usage: tests/bench/unit_exposure.sh BUILD_DIR   (a Linux build, e.g. build/linux)
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/tests/velmaro_unit_text" /opt/velmaro-vpn/velmaro-vpn >"$WORK/velmaro-vpn.service"
systemd-analyze security --offline=yes --no-pager "$WORK/velmaro-vpn.service" | tail -1
