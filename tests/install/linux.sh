#!/usr/bin/env bash
# End-to-end check of the Linux edition's install, update and uninstall, run as root in a
# private mount and network namespace: empty folders are mounted over /opt, the unit, launcher and icon
# folders, the folder of the command line's link and the helper's data and run folders, so this
# machine's real ones never change.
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
for d in /opt /etc/systemd/system /usr/share/applications /usr/share/icons /usr/local/bin /var/lib/velmaro-vpn /run/velmaro-vpn; do
    mkdir -p "$d"
    mount -t tmpfs tmpfs "$d"
done
unset VELMARO_PREFIX VELMARO_STATE VELMARO_RUN VELMARO_DATA VELMARO_API DISPLAY
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
mkdir -p "$HOME"
PREFIX=/opt/velmaro-vpn EXE=/opt/velmaro-vpn/velmaro-vpn
UNIT=/etc/systemd/system/velmaro-vpn.service
source "$(dirname "$0")/checks.sh"

# The processes running a given file (device and inode, as the installer compares them).
pids_of() {
    local want pid
    want=$(stat -Lc '%d:%i' "$1" 2>/dev/null) || return 0
    for pid in /proc/[0-9]*; do
        [[ $(stat -Lc '%d:%i' "$pid/exe" 2>/dev/null) == "$want" ]] && echo "${pid#/proc/}"
    done
    return 0
}
cleanup() {
    for f in "$EXE" "$EXE.old"; do
        for pid in $(pids_of "$f"); do kill -9 "$pid" 2>/dev/null || true; done
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

hello() {
    node -e '
const s = require("net").connect("/run/velmaro-vpn/helper.sock");
let out = "";
s.on("connect", () => s.write(JSON.stringify({cmd: "hello"}) + "\n"));
s.on("data", d => out += d);
s.on("end", () => { process.stdout.write(out.trim()); });
s.on("error", e => { process.stdout.write("error: " + e.code); });
setTimeout(() => { process.stdout.write("error: timeout"); process.exit(0); }, 3000).unref();'
}
version() { cp "$BUILD/velmaro-vpn" "$WORK/velmaro-vpn"; printf '%s' "$1" >>"$WORK/velmaro-vpn"; cp "$WORK/velmaro-vpn" "$WORK/v$1"; }
install() { "$WORK/velmaro-vpn" --install 2>"$WORK/install.err"; }

echo "==> install from a download"
version 1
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
same_bytes "icon" /usr/share/icons/hicolor/256x256/apps/velmaro-vpn.png "$(dirname "$BUILD")/../ui/icon.png"
expect_eq "data directory prepared, root only" "$(stat -c '%a %U' /var/lib/velmaro-vpn 2>/dev/null)" "700 root"

echo "==> update over the running helper"
OLD_HELPER=$(pids_of "$EXE")
version 2
if install; then pass "--install ends with 0"; else bad "--install ends with 0" "$(cat "$WORK/install.err")"; fi
same_bytes "the new executable is installed" "$EXE" "$WORK/v2"
same_bytes "the previous one stays as .old" "$EXE.old" "$WORK/v1"
# Gone, or a zombie that whoever adopted it has not reaped yet.
if [[ -n $OLD_HELPER && $(awk '{print $3}' "/proc/$OLD_HELPER/stat" 2>/dev/null) =~ ^[RSDT]$ ]]; then bad "the old helper was stopped"; else pass "the old helper was stopped"; fi
expect_eq "the new helper answers" "$(hello)" '{"ok":true,"version":"1.0.8"}'
expect_eq "one helper" "$(pids_of "$EXE" | wc -l)" 1

echo "==> --install without root"
RC=0
OUT=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$WORK/velmaro-vpn" --install 2>&1) || RC=$?
expect_eq "ends with 1" "$RC" 1
expect_has "says why" "$OUT" "Installation impossible : droits administrateur requis"
same_bytes "nothing changed" "$EXE" "$WORK/v2"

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
RC=0
OUT=$("$EXE" --uninstall 2>&1) || RC=$?
expect_eq "--uninstall ends with 0" "$RC" 0
expect_has "says so" "$OUT" "VELMARO VPN a été désinstallé."
expect_eq "no helper left" "$(pids_of "$WORK/v2" | wc -l)" 0
expect_eq "nothing left under /opt" "$(ls -A /opt)" ""
for f in $UNIT /usr/local/bin/velmaro /usr/share/applications/velmaro-vpn.desktop /usr/share/icons/hicolor/256x256/apps/velmaro-vpn.png /var/lib/velmaro-vpn/services; do
    if [[ -e $f ]]; then bad "removed: $f"; else pass "removed: $f"; fi
done
expect_eq "the helper's socket is gone" "$(hello)" "error: ENOENT"
expect_eq "the leak block's table is gone, another table stays" "$($NFT list tables)" "table inet foreign"

if ((FAILED)); then
    echo "==> Linux install: FAILED"
    exit 1
fi
echo "==> Linux install: all checks passed"
