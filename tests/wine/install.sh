#!/usr/bin/env bash
# End-to-end check of install, update, repair and uninstall under Wine, in a fresh prefix of
# its own: the program is installed from a copy in a Downloads folder, then updated, repaired
# and uninstalled, and what the system holds is read back after each step. Wine's service
# manager keeps no failure actions and every process there is elevated: the unit tests check
# those through their seams.
#
# usage: tests/wine/install.sh BUILD_DIR   (a Windows build, e.g. build/windows)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
WORK=$(mktemp -d)
export WINEPREFIX=$WORK/prefix
# No launcher may land in the host's menus, and no browser may open.
export HOME=$WORK/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY VELMARO_DATA VELMARO_API
mkdir -p "$HOME"
source "$ROOT/tests/install/checks.sh"

cleanup() {
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

check() { "$WINE" "$BUILD/tests/wine/install_check.exe" "$@" 2>/dev/null | tr -d '\r'; }
helper() { "$WINE" "$BUILD/tests/wine/helper_check.exe" "$@" 2>/dev/null | tr -d '\r'; }
run() { # exit code of a program run in the prefix
    local rc=0
    "$WINE" "$@" >/dev/null 2>&1 || rc=$?
    echo $rc
}

echo "==> fresh Wine prefix in $WORK"
"$WINE" wineboot -i >/dev/null 2>&1 || true
"$WINESERVER" -w 2>/dev/null || true
"$WINESERVER" -p 2>/dev/null || true

DRIVE=$WINEPREFIX/drive_c
USERDIR=$(ls -d "$DRIVE"/users/*/ | grep -v Public | head -1)
DOWNLOADS=${USERDIR}Downloads
mkdir -p "$DOWNLOADS"
DOWNLOADS_WIN=$("$WINE" winepath -w "$DOWNLOADS" 2>/dev/null | tr -d '\r')
INSTALL="$DRIVE/Program Files/VELMARO VPN"
INSTALL_WIN='C:\Program Files\VELMARO VPN'
EXE_WIN="$INSTALL_WIN\\velmaro-vpn.exe"
PAYLOAD=$BUILD/embed/payload
# Three builds told apart by a trailing byte, which the loader ignores.
version() { cp "$BUILD/velmaro-vpn.exe" "$DOWNLOADS/velmaro-vpn.exe"; printf '%s' "$1" >>"$DOWNLOADS/velmaro-vpn.exe"; cp "$DOWNLOADS/velmaro-vpn.exe" "$WORK/v$1.exe"; }

echo "==> install from Downloads"
version 1
expect_eq "--install ends with 0" "$(run "$DOWNLOADS_WIN\\velmaro-vpn.exe" --install)" 0
same_bytes "the executable" "$INSTALL/velmaro-vpn.exe" "$WORK/v1.exe"
for f in wireguard.dll LICENSE-wireguard-nt.txt LICENCE-VELMARO-VPN.txt velmaro.exe; do
    same_bytes "payload $f" "$INSTALL/$f" "$PAYLOAD/$f"
done
expect_eq "five files, no .old on a first install" "$(ls "$INSTALL" | sort | paste -sd,)" \
    "LICENCE-VELMARO-VPN.txt,LICENSE-wireguard-nt.txt,velmaro-vpn.exe,velmaro.exe,wireguard.dll"
SETTINGS=$(helper service VELMAROVPN)
expect_has "helper: display name" "$SETTINGS" "display=VELMARO VPN"
expect_has "helper: own process" "$SETTINGS" "type=16"
expect_has "helper: automatic start" "$SETTINGS" "start=2"
expect_has "helper: normal error control" "$SETTINGS" "error_control=1"
expect_has "helper: quoted command line" "$SETTINGS" "command=\"$EXE_WIN\" --helper"
expect_has "helper: LocalSystem" "$SETTINGS" "account=LocalSystem"
expect_has "helper: description" "$SETTINGS" \
    "description=Gère le tunnel chiffré VELMARO VPN pour l'application VELMARO VPN."
expect_eq "helper answers hello" "$(helper call hello)" '{"ok":true,"version":"1.0.8"}'
# Wine's registry lists values sorted by name, whatever order they were written in.
expect_eq "uninstall entry, its eight values" "$(check entry | sort | paste -sd'|')" \
    "DisplayIcon=sz:$EXE_WIN|DisplayName=sz:VELMARO VPN|DisplayVersion=sz:1.0.8|InstallLocation=sz:$INSTALL_WIN|NoModify=dword:1|NoRepair=dword:1|Publisher=sz:VELMARO|UninstallString=sz:\"$EXE_WIN\" --uninstall"
expect_eq "shortcut read back through the shell" "$(check shortcut | paste -sd'|')" \
    "target=$EXE_WIN|workdir=$INSTALL_WIN|args="
# Wine gives services C:\users\Public as %ProgramData%, other programs C:\ProgramData: the
# installer prepares the one it sees, the helper the other.
DATA="$DRIVE/ProgramData/VELMARO VPN"
if [[ -d $DATA/Configurations ]]; then pass "data directory prepared"; else bad "data directory prepared"; fi

echo "==> update from a newer download"
version 2
expect_eq "--install ends with 0" "$(run "$DOWNLOADS_WIN\\velmaro-vpn.exe" --install)" 0
same_bytes "the new executable is installed" "$INSTALL/velmaro-vpn.exe" "$WORK/v2.exe"
same_bytes "the previous one stays as .old" "$INSTALL/velmaro-vpn.exe.old" "$WORK/v1.exe"
expect_eq "helper answers after the update" "$(helper call hello)" '{"ok":true,"version":"1.0.8"}'

echo "==> repair from the installed copy while its helper is stopped"
helper uninstall >/dev/null
expect_has "helper gone" "$(helper call hello)" "error:"
expect_eq "--install from the installed copy ends with 0" "$(run "$EXE_WIN" --install)" 0
same_bytes "nothing copied" "$INSTALL/velmaro-vpn.exe" "$WORK/v2.exe"
same_bytes "the .old left alone" "$INSTALL/velmaro-vpn.exe.old" "$WORK/v1.exe"
expect_eq "helper answers again" "$(helper call hello)" '{"ok":true,"version":"1.0.8"}'

echo "==> update over a running copy"
# The installed copy as the interface; started from the install folder, it runs there.
"$WINE" "$EXE_WIN" >/dev/null 2>&1 &
RUNNING=$!
for _ in $(seq 50); do
    "$WINE" tasklist 2>/dev/null | tr -d '\r' | grep -qi '^velmaro-vpn.exe' && break
    sleep 0.2
done
version 3
expect_eq "--install ends with 0" "$(run "$DOWNLOADS_WIN\\velmaro-vpn.exe" --install)" 0
for _ in $(seq 50); do kill -0 $RUNNING 2>/dev/null || break; sleep 0.1; done
if kill -0 $RUNNING 2>/dev/null; then bad "the running copy was stopped"; kill $RUNNING; else pass "the running copy was stopped"; fi
same_bytes "the new executable is installed" "$INSTALL/velmaro-vpn.exe" "$WORK/v3.exe"
same_bytes "the running one became .old, the older .old went" "$INSTALL/velmaro-vpn.exe.old" "$WORK/v2.exe"
expect_eq "helper answers" "$(helper call hello)" '{"ok":true,"version":"1.0.8"}'

echo "==> --install without elevation"
echo "       (Wine gives every process an elevated token; the unit test DoInstall.WithoutElevationChangesNothing covers it)"

echo "==> uninstall"
expect_eq "--uninstall ends with 0" "$(run "$EXE_WIN" --uninstall)" 0
expect_eq "helper service deleted" "$(helper service VELMAROVPN)" "absent"
expect_eq "tunnel service absent" "$(helper service 'WireGuardTunnel$velmarovpn')" "absent"
expect_eq "uninstall entry deleted" "$(check entry)" "absent"
expect_eq "shortcut deleted" "$(check shortcut)" "absent"
if [[ -e $DATA ]]; then bad "data directory deleted"; else pass "data directory deleted"; fi
for _ in $(seq 100); do [[ -e $INSTALL ]] || break; sleep 0.2; done
if [[ -e $INSTALL ]]; then bad "install folder removed after the uninstaller ended" "$(ls "$INSTALL"; "$WINE" winedbg --command "info proc" 2>/dev/null | tr -d '\r')"; else pass "install folder removed after the uninstaller ended"; fi
# Wine's shell link still hands the new link to its menu builder; HOME is the test's own, so
# whatever it writes stays in the test folder.
printf '       (launchers Wine wrote inside the test HOME: %s)\n' "$(find "$HOME" -name '*.desktop' 2>/dev/null | wc -l)"

if ((FAILED)); then
    echo "==> install under Wine: FAILED"
    exit 1
fi
echo "==> install under Wine: all checks passed"
