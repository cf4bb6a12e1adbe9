#!/usr/bin/env bash
# End-to-end check of the Linux edition's install, update and uninstall, run as root in a
# private mount and network namespace: empty folders are mounted over /opt, the unit, launcher,
# icon and software-centre folders, the folder of the command line's link, the helper's data
# folder and /run, so this machine's real ones never change.
# Without systemd (as here) the helper is started detached; the unit file is still written.
#
# usage: tests/install/linux.sh BUILD_DIR   (a Linux build, e.g. build/linux)
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
if [[ ${VELMARO_IN_NAMESPACE:-} != 1 ]]; then
    [[ $(id -u) == 0 ]] || { echo "run as root (a private mount namespace is needed)" >&2; exit 1; }
    # A network namespace of its own too: the uninstall takes a leak block's table away.
    exec env VELMARO_IN_NAMESPACE=1 unshare --mount --net --propagation private "$0" "$@"
fi

WORK=$(mktemp -d)
source "$(dirname "$0")/checks.sh"
for d in /opt /etc/systemd/system /usr/share/applications /usr/share/icons /usr/share/metainfo /usr/local/bin /var/lib /run; do
    private_folder "$d" "$WORK/mounts"
    mount -t tmpfs tmpfs "$d"
done
unset VELMARO_PREFIX VELMARO_STATE VELMARO_RUN VELMARO_DATA VELMARO_API DISPLAY
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
mkdir -p "$HOME"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PREFIX=/opt/velmaro-vpn EXE=/opt/velmaro-vpn/velmaro-vpn
UNIT=/etc/systemd/system/velmaro-vpn.service
# A strict umask of the administrator's must not hide the program from the other users.
umask 077

cleanup() {
    for f in "$EXE" "$EXE.old"; do
        for pid in $(pids_of "$f"); do kill -9 "$pid" 2>/dev/null || true; done
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

version() { cp "$BUILD/velmaro-vpn" "$WORK/velmaro-vpn"; printf '%s' "$1" >>"$WORK/velmaro-vpn"; cp "$WORK/velmaro-vpn" "$WORK/v$1"; }
install() { "$WORK/velmaro-vpn" --install 2>"$WORK/install.err"; }

echo "==> install from a download"
version 1
# Another user's link where the data folder goes: moved aside as a link, its target untouched.
mkdir -m 0755 "$WORK/elsewhere"
ln -s "$WORK/elsewhere" /var/lib/velmaro-vpn
if install; then pass "--install ends with 0"; else bad "--install ends with 0" "$(cat "$WORK/install.err")"; fi
same_bytes "the executable" "$EXE" "$WORK/v1"
same_bytes "the licence" "$PREFIX/LICENCE-VELMARO-VPN.txt" "$BUILD/embed/payload/LICENCE-VELMARO-VPN.txt"
expect_eq "files and modes" "$(cd $PREFIX && stat -c '%n %a %U' * | paste -sd,)" \
    "LICENCE-VELMARO-VPN.txt 644 root,velmaro 755 root,velmaro-vpn 755 root"
same_bytes "the command line" "$PREFIX/velmaro" "$BUILD/velmaro"
expect_eq "the command line on PATH" "$(readlink /usr/local/bin/velmaro)" "$PREFIX/velmaro"
expect_has "the unit runs the helper" "$(cat $UNIT 2>/dev/null)" "ExecStart=\"$EXE\" --helper"
expect_has "the unit restarts it" "$(cat $UNIT 2>/dev/null)" "RestartSec=5s"
expect_has "without systemd the install says how the helper runs" "$(cat "$WORK/install.err")" "systemd absent"
expect_eq "helper answers hello" "$(hello)" '{"ok":true,"version":"1.0.8"}'
expect_eq "one helper, started detached" "$(pids_of "$EXE" | wc -l)" 1
expect_has "launcher" "$(cat /usr/share/applications/velmaro-vpn.desktop 2>/dev/null)" "Exec=$EXE"
ICONS=/usr/share/icons/hicolor
for size in 16 22 24 32 48 64 128 256 512; do
    same_bytes "icon ${size}x$size" $ICONS/${size}x$size/apps/velmaro-vpn.png "$ROOT/art/icons/$size.png"
done
same_bytes "scalable icon" $ICONS/scalable/apps/velmaro-vpn.svg "$ROOT/art/emblem.svg"
OUT=$(desktop-file-validate /usr/share/applications/velmaro-vpn.desktop 2>&1) && pass "launcher valid" || bad "launcher valid" "$OUT"
METAINFO=/usr/share/metainfo/fr.velmaro_vpn.client.metainfo.xml
OUT=$(appstreamcli validate --no-net "$METAINFO" 2>&1) && pass "software-centre entry valid" || bad "software-centre entry valid" "$OUT"
expect_eq "modes whatever the umask" "$(stat -c '%n %a' $PREFIX $UNIT /usr/share/applications/velmaro-vpn.desktop /usr/share/icons/hicolor /usr/share/icons/hicolor/256x256/apps /usr/share/icons/hicolor/256x256/apps/velmaro-vpn.png $METAINFO | paste -sd,)" \
    "$PREFIX 755,$UNIT 644,/usr/share/applications/velmaro-vpn.desktop 644,/usr/share/icons/hicolor 755,/usr/share/icons/hicolor/256x256/apps 755,/usr/share/icons/hicolor/256x256/apps/velmaro-vpn.png 644,$METAINFO 644"
expect_eq "a link in the data folder's place was moved aside" "$(readlink /var/lib/velmaro-vpn.moved-1)" "$WORK/elsewhere"
expect_eq "and its target left alone" "$(ls -A "$WORK/elsewhere"; stat -c %a "$WORK/elsewhere")" 755
expect_eq "data directory prepared, root only" "$(stat -c '%a %U' /var/lib/velmaro-vpn 2>/dev/null)" "700 root"

echo "==> update over the running helper"
OLD_HELPER=$(pids_of "$EXE")
# An interface window (a browser by its file name, on the profile of this user's data folder)
# goes; another user's program whose arguments merely hold the same words stays.
mkdir -p "$WORK/bin"
cp /bin/bash "$WORK/bin/chromium"
"$WORK/bin/chromium" -c 'while :; do sleep 1; done' chromium --app=x "--user-data-dir=$XDG_DATA_HOME/velmaro-vpn/ui" &
BROWSER=$!
disown $BROWSER
setpriv --reuid=65534 --regid=65534 --clear-groups bash -c 'while :; do sleep 1; done' editor \
    --user-data-dir= velmaro-vpn/ui "--user-data-dir=$XDG_DATA_HOME/velmaro-vpn/ui" &
EDITOR_PID=$!
version 2
if install; then pass "--install ends with 0"; else bad "--install ends with 0" "$(cat "$WORK/install.err")"; fi
same_bytes "the new executable is installed" "$EXE" "$WORK/v2"
same_bytes "the previous one stays as .old" "$EXE.old" "$WORK/v1"
# Gone, or a zombie that whoever adopted it has not reaped yet.
if [[ -n $OLD_HELPER && $(awk '{print $3}' "/proc/$OLD_HELPER/stat" 2>/dev/null) =~ ^[RSDT]$ ]]; then bad "the old helper was stopped"; else pass "the old helper was stopped"; fi
expect_eq "the new helper answers" "$(hello)" '{"ok":true,"version":"1.0.8"}'
expect_eq "one helper" "$(pids_of "$EXE" | wc -l)" 1
for _ in $(seq 20); do [[ $(awk '{print $3}' "/proc/$BROWSER/stat" 2>/dev/null) =~ ^[RSDT]$ ]] || break; sleep 0.1; done
if [[ $(awk '{print $3}' "/proc/$BROWSER/stat" 2>/dev/null) =~ ^[RSDT]$ ]]; then bad "the interface's browser window was stopped"; else pass "the interface's browser window was stopped"; fi
if kill -0 $EDITOR_PID 2>/dev/null; then pass "another user's process with the same words survives"; else bad "another user's process with the same words survives"; fi
kill $EDITOR_PID 2>/dev/null || true

echo "==> an update stops a tunnel that starts with the system and starts it again"
# A stand-in runner under the service layer's record, as a persistent tunnel leaves it, and
# the leak block the helper keeps for it: the update must keep both.
SERVICES=/var/lib/velmaro-vpn/services
TUNNEL_RECORD="$SERVICES/WireGuardTunnel\$velmarovpn.service"
printf '#!/bin/sh\nexec sleep 600\n' >"$WORK/runner"
chmod 755 "$WORK/runner"
(setsid "$WORK/runner" </dev/null >/dev/null 2>&1 & echo $! >"$WORK/runner.pid")
RUNNER=$(cat "$WORK/runner.pid")
for _ in $(seq 50); do [[ $(readlink "/proc/$RUNNER/exe") == */sleep ]] && break; sleep 0.1; done
start_time() { sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f20; }
mkdir -p -m 700 "$SERVICES"
cat >"$TUNNEL_RECORD" <<JSON
{"display_name": "VELMARO VPN (tunnel)", "exe": "$WORK/runner", "args": ["--tunnelservice", "x"],
 "auto_start": true, "pid": $RUNNER, "start_time": $(start_time "$RUNNER"),
 "boot_id": "$(cat /proc/sys/kernel/random/boot_id)", "deleted": false}
JSON
cat >/var/lib/velmaro-vpn/leak-block.json <<'JSON'
{"device": "velmarovpn", "endpoint_host": "198.18.0.1", "endpoints": ["198.18.0.1:51820"],
 "dns4": [], "dns6": [], "addresses4": [], "addresses6": [], "fwmark": 0, "persist": true}
JSON
version 3
if install; then pass "--install ends with 0"; else bad "--install ends with 0" "$(cat "$WORK/install.err")"; fi
same_bytes "the new executable is installed" "$EXE" "$WORK/v3"
if [[ -e /proc/$RUNNER ]] && ! grep -q '^State:.*Z' "/proc/$RUNNER/status"; then bad "the tunnel's runner was stopped"; else pass "the tunnel's runner was stopped"; fi
NEW_RUNNER=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).pid)' "$TUNNEL_RECORD" 2>/dev/null || echo 0)
if [[ $NEW_RUNNER != "$RUNNER" && $(readlink "/proc/$NEW_RUNNER/exe" 2>/dev/null) == */sleep ]]; then pass "and started again from its record"; else bad "and started again from its record" "pid $NEW_RUNNER"; fi
expect_has "the record still starts with the system" "$(cat "$TUNNEL_RECORD" 2>/dev/null)" '"auto_start": true'
if [[ -e /var/lib/velmaro-vpn/leak-block.json ]]; then pass "the leak block's record stays"; else bad "the leak block's record stays"; fi
expect_has "the block is in force under the new helper" "$(/usr/sbin/nft list tables)" "table inet velmarovpn"
expect_eq "the new helper answers" "$(hello)" '{"ok":true,"version":"1.0.8"}'

echo "==> --install without root"
RC=0
OUT=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$WORK/velmaro-vpn" --install 2>&1) || RC=$?
expect_eq "ends with 1" "$RC" 1
expect_has "says why" "$OUT" "Installation impossible : droits administrateur requis"
same_bytes "nothing changed" "$EXE" "$WORK/v3"

echo "==> an update on a full disk leaves the helper that runs"
# The install folder on a small file system of its own, the helper running from there, and
# no room for the new copy.
RUNNING=$(pids_of "$EXE")
mkdir "$WORK/keep"
cp -a "$PREFIX/." "$WORK/keep/"
mount -t tmpfs -o size=$(($(du -sk "$PREFIX" | cut -f1) + 512))k tmpfs "$PREFIX"
cp -a "$WORK/keep/." "$PREFIX/"
for pid in $RUNNING; do kill "$pid"; done
for _ in $(seq 50); do [[ $(hello) == error:* ]] && break; sleep 0.1; done
(setsid "$EXE" --helper </dev/null >/dev/null 2>&1 &)
for _ in $(seq 50); do [[ $(hello) == '{"ok"'* ]] && break; sleep 0.1; done
SMALL_HELPER=$(pids_of "$EXE")
expect_eq "a helper runs from the small file system" "$(wc -w <<<"$SMALL_HELPER")" 1
version 4
RC=0
install || RC=$?
expect_eq "--install ends with 1" "$RC" 1
expect_has "says the copy failed" "$(cat "$WORK/install.err")" "Installation impossible : copie impossible"
same_bytes "the installed executable stays" "$EXE" "$WORK/v3"
expect_eq "nothing staged is left" "$(ls -A "$PREFIX" | grep -c '\.new$')" 0
expect_eq "the same helper runs" "$(pids_of "$EXE")" "$SMALL_HELPER"
expect_eq "and answers" "$(hello)" '{"ok":true,"version":"1.0.8"}'
# Room again: the same update goes through.
kill "$SMALL_HELPER"
for _ in $(seq 50); do [[ -e /proc/$SMALL_HELPER ]] || break; sleep 0.1; done
umount -l "$PREFIX"
if install; then pass "with room, --install ends with 0"; else bad "with room, --install ends with 0" "$(cat "$WORK/install.err")"; fi
same_bytes "the new executable is installed" "$EXE" "$WORK/v4"
expect_eq "its helper answers" "$(hello)" '{"ok":true,"version":"1.0.8"}'

echo "==> uninstall"
# The block of a persistent full tunnel outlives the helper; the uninstall takes it away, and
# nothing of another table.
NFT=/usr/sbin/nft
cat >/var/lib/velmaro-vpn/leak-block.json <<'JSON'
{"device": "velmarovpn", "endpoint_host": "198.18.0.1", "endpoints": ["198.18.0.1:51820"],
 "dns4": [], "dns6": [], "addresses4": [], "addresses6": [], "fwmark": 0, "persist": true}
JSON
$NFT -f - <<'NFT'
table inet velmarovpn {
	chain output { type filter hook output priority filter; policy accept; }
}
table inet foreign {
	chain c { type filter hook input priority 10; policy accept; }
}
NFT
# Links planted in the folders the uninstall removes lead nowhere: each goes as a link, and
# what it points to stays.
mkdir -p "$WORK/precious/deep" "$XDG_DATA_HOME/velmaro-vpn"
echo keep >"$WORK/precious/deep/file"
ln -s "$WORK/precious" /var/lib/velmaro-vpn/planted
ln -s "$WORK/precious" "$XDG_DATA_HOME/velmaro-vpn/planted"
RC=0
OUT=$("$EXE" --uninstall 2>&1) || RC=$?
expect_eq "--uninstall ends with 0" "$RC" 0
expect_has "says so" "$OUT" "VELMARO VPN a été désinstallé."
expect_eq "no helper left" "$(pids_of "$WORK/v4" | wc -l)" 0
expect_eq "nothing left under /opt" "$(ls -A /opt)" ""
for f in $UNIT /usr/local/bin/velmaro /usr/share/applications/velmaro-vpn.desktop /var/lib/velmaro-vpn/services; do
    if [[ -e $f ]]; then bad "removed: $f"; else pass "removed: $f"; fi
done
expect_eq "no icon or software-centre file left" "$(find /usr/share/icons /usr/share/metainfo -type f)" ""
# (mount's own table of the test's mounts, /run/mount, is not ours)
expect_eq "nothing left under /run" "$(ls -A /run | grep -vx mount)" ""
expect_eq "links planted in the removed folders: their target survives" "$(cat "$WORK/precious/deep/file" 2>/dev/null)" keep
if [[ -e $XDG_DATA_HOME/velmaro-vpn || -L $XDG_DATA_HOME/velmaro-vpn ]]; then bad "the user's data folder is gone"; else pass "the user's data folder is gone"; fi
expect_eq "the helper's socket is gone" "$(hello)" "error: ENOENT"
expect_eq "the leak block's table is gone, another table stays" "$($NFT list tables)" "table inet foreign"

if ((FAILED)); then
    echo "==> Linux install: FAILED"
    exit 1
fi
echo "==> Linux install: all checks passed"
