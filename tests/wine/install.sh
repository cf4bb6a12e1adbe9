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

echo "==> only KnownDLLs in the import table"
# The loader takes any other library beside the executable first: a downloaded copy runs
# elevated from the Downloads folder.
KNOWN="advapi32 comdlg32 gdi32 imagehlp imm32 kernel32 msvcrt normaliz ole32 oleaut32 psapi rpcrt4 setupapi shell32 shlwapi user32 wldap32 ws2_32"
for dll in $(x86_64-w64-mingw32-objdump -p "$BUILD/velmaro-vpn.exe" | sed -n 's/^\tDLL Name: //p' | tr -d '\r'); do
    name=$(tr 'A-Z' 'a-z' <<<"${dll%.*}")
    if [[ " $KNOWN " == *" $name "* ]]; then pass "imported at link time: $dll"; else bad "imported at link time: $dll is no KnownDLL"; fi
done

echo "==> install from Downloads"
version 1
# A standard user's file in the data folder's place (Wine records no owners, so a folder of
# another owner cannot be shown here; the unit test DataDirDecision covers it).
mkdir -p "$DRIVE/ProgramData"
echo planted >"$DRIVE/ProgramData/VELMARO VPN"
# Libraries of the names the program uses, planted beside the download: Wine is told to prefer
# a native library to its own, as Windows would, and none of them may ever be loaded.
PLANTED=(winhttp crypt32 mswsock bcrypt iphlpapi)
for dll in "${PLANTED[@]}"; do
    # Every name the system library exports, so that a copy imported at link time would load.
    { echo "LIBRARY $dll.dll"; echo EXPORTS
      x86_64-w64-mingw32-nm -g --defined-only "/usr/x86_64-w64-mingw32/lib/lib$dll.a" | sed -n 's/.* I __imp_\(.*\)/    \1=stub/p'
    } >"$WORK/$dll.def"
    x86_64-w64-mingw32-gcc -shared -nostartfiles -Wl,--entry,DllMain -o "$DOWNLOADS/$dll.dll" \
        "$ROOT/tests/wine/planted/planted.c" "$WORK/$dll.def" -lkernel32
done
OVERRIDES=$WINEDLLOVERRIDES
export WINEDLLOVERRIDES="$OVERRIDES;$(IFS=,; echo "${PLANTED[*]}")=n,b"
expect_eq "--install ends with 0" "$(run "$DOWNLOADS_WIN\\velmaro-vpn.exe" --install)" 0
export WINEDLLOVERRIDES=$OVERRIDES
expect_eq "no library planted beside the download was loaded" "$(cd "$DOWNLOADS" && ls *.loaded 2>/dev/null)" ""
same_bytes "the executable" "$INSTALL/velmaro-vpn.exe" "$WORK/v1.exe"
for f in wireguard.dll LICENSE-wireguard-nt.txt LICENCE-VELMARO-VPN.txt velmaro.exe; do
    same_bytes "payload $f" "$INSTALL/$f" "$PAYLOAD/$f"
done
expect_eq "five files, no .old on a first install" "$(ls "$INSTALL" | sort | paste -sd,)" \
    "LICENCE-VELMARO-VPN.txt,LICENSE-wireguard-nt.txt,velmaro-vpn.exe,velmaro.exe,wireguard.dll"
RESOURCES=$(check resources "$EXE_WIN")
expect_has "the executable carries the program's icon" "$RESOURCES" "icons=1"
expect_has "and one manifest" "$RESOURCES" "manifests=1"
expect_has "manifest: runs with the rights of whoever starts it" "$RESOURCES" 'level="asInvoker"'
expect_has "manifest: made for Windows 10 and 11" "$RESOURCES" '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'
expect_has "manifest: per-monitor DPI awareness" "$RESOURCES" 'PerMonitorV2'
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
expect_eq "the file in its place was moved aside" "$(cat "$DATA.moved-1" 2>/dev/null)" planted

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

# Runs an install_check hold-… subcommand in the background until `release`.
hold() {
    "$WINE" "$BUILD/tests/wine/install_check.exe" "$@" >"$WORK/hold.out" 2>/dev/null &
    HOLDER=$!
    for _ in $(seq 100); do grep -q held "$WORK/hold.out" && return 0; sleep 0.1; done
    bad "holding $*" "$(cat "$WORK/hold.out")"
}
release() { kill "$HOLDER" 2>/dev/null; wait "$HOLDER" 2>/dev/null || true; }
staged_left() { ls "$INSTALL" | grep -c '\.new$' || true; }

echo "==> update while another process holds a handle on the helper service"
# As another user's interface does when it looks whether the helper runs: a deleted service
# would stay "marked for deletion" and none of that name could be created meanwhile.
hold hold-service VELMAROVPN
version 4
expect_eq "--install ends with 0" "$(run "$DOWNLOADS_WIN\\velmaro-vpn.exe" --install)" 0
same_bytes "the new executable is installed" "$INSTALL/velmaro-vpn.exe" "$WORK/v4.exe"
expect_eq "helper answers" "$(helper call hello)" '{"ok":true,"version":"1.0.8"}'
SETTINGS=$(helper service VELMAROVPN)
expect_has "helper: still automatic" "$SETTINGS" "start=2"
expect_has "helper: same command line" "$SETTINGS" "command=\"$EXE_WIN\" --helper"
expect_has "helper: still LocalSystem" "$SETTINGS" "account=LocalSystem"
expect_has "helper: display name" "$SETTINGS" "display=VELMARO VPN"
expect_has "helper: description" "$SETTINGS" \
    "description=Gère le tunnel chiffré VELMARO VPN pour l'application VELMARO VPN."
release

echo "==> update while the previous copy is still in use"
hold hold-file "$EXE_WIN.old"
version 5
expect_eq "--install ends with 0" "$(run "$DOWNLOADS_WIN\\velmaro-vpn.exe" --install)" 0
same_bytes "the new executable is installed" "$INSTALL/velmaro-vpn.exe" "$WORK/v5.exe"
same_bytes "the copy in use stays" "$INSTALL/velmaro-vpn.exe.old" "$WORK/v3.exe"
same_bytes "the replaced one moved to the next name" "$INSTALL/velmaro-vpn.exe.old2" "$WORK/v4.exe"
expect_eq "helper answers" "$(helper call hello)" '{"ok":true,"version":"1.0.8"}'
release

echo "==> an update whose swap fails puts the previous copy back and starts its helper again"
hold hold-file "$EXE_WIN"
version 6
expect_eq "--install ends with 1" "$(run "$DOWNLOADS_WIN\\velmaro-vpn.exe" --install)" 1
same_bytes "the installed executable stays" "$INSTALL/velmaro-vpn.exe" "$WORK/v5.exe"
for f in wireguard.dll LICENSE-wireguard-nt.txt LICENCE-VELMARO-VPN.txt; do
    same_bytes "payload $f in place" "$INSTALL/$f" "$PAYLOAD/$f"
done
expect_eq "nothing staged is left" "$(staged_left)" 0
expect_eq "the previous helper answers" "$(helper call hello)" '{"ok":true,"version":"1.0.8"}'
release

echo "==> an update keeps a tunnel service that starts with the system, and deletes any other"
# The program as a tunnel service that stops at once (its configuration is missing), as the
# helper registers it; the update stops it, keeps it and starts it again.
TUNNEL='WireGuardTunnel$velmarovpn'
CHECK_WIN=$("$WINE" winepath -w "$BUILD/tests/wine/install_check.exe" 2>/dev/null | tr -d '\r')
add_tunnel() { check add-service "$TUNNEL" "$1" "\"$CHECK_WIN\" mark C:\\tunnel-started"; }
expect_eq "an automatic tunnel service" "$(add_tunnel auto)" created
version 7
expect_eq "--install ends with 0" "$(run "$DOWNLOADS_WIN\\velmaro-vpn.exe" --install)" 0
expect_has "it is kept" "$(helper service "$TUNNEL")" "start=2"
if [[ -e $DRIVE/tunnel-started ]]; then pass "and started again"; else bad "and started again" "$(helper state "$TUNNEL")"; fi
expect_eq "helper answers" "$(helper call hello)" '{"ok":true,"version":"1.0.8"}'
helper uninstall "$TUNNEL" >/dev/null
rm -f "$DRIVE/tunnel-started"
expect_eq "a tunnel service started on demand" "$(add_tunnel demand)" created
version 8
expect_eq "--install ends with 0" "$(run "$DOWNLOADS_WIN\\velmaro-vpn.exe" --install)" 0
expect_eq "it is deleted" "$(helper service "$TUNNEL")" "absent"
if [[ -e $DRIVE/tunnel-started ]]; then bad "and not started"; else pass "and not started"; fi

echo "==> --install without elevation"
echo "       (Wine gives every process an elevated token; the unit test DoInstall.WithoutElevationChangesNothing covers it)"

echo "==> uninstall"
# Links a standard user could plant in the folders the elevated uninstall removes (Wine shows a
# host symbolic link as a reparse point): each goes as a link, and what it points to stays.
mkdir -p "$WORK/precious/deep" "${USERDIR}AppData/Local/VELMARO VPN"
echo keep >"$WORK/precious/deep/file"
ln -s "$WORK/precious" "${USERDIR}AppData/Local/VELMARO VPN/planted"
ln -s "$WORK/precious" "$DATA/planted"
expect_eq "--uninstall ends with 0" "$(run "$EXE_WIN" --uninstall)" 0
expect_eq "links planted in the removed folders: their target survives" "$(cat "$WORK/precious/deep/file" 2>/dev/null)" keep
# Wine removes a link's target instead of the link (refused here, as the target holds a file),
# so each link stays behind in its otherwise emptied folder; Windows removes the links too.
expect_eq "the user's data folder: nothing but the link left" "$(ls -A "${USERDIR}AppData/Local/VELMARO VPN")" planted
expect_eq "helper service deleted" "$(helper service VELMAROVPN)" "absent"
expect_eq "tunnel service absent" "$(helper service 'WireGuardTunnel$velmarovpn')" "absent"
expect_eq "uninstall entry deleted" "$(check entry)" "absent"
expect_eq "shortcut deleted" "$(check shortcut)" "absent"
expect_eq "data directory emptied but for the link" "$(ls -A "$DATA")" planted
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
