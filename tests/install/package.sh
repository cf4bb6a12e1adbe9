#!/usr/bin/env bash
# The Debian package end to end, run as root in a throwaway root: a private mount and network
# namespace with overlays over /usr, /etc, /var and /opt (and empty folders over the helper's
# run folder and systemd's), so that dpkg, apt and the package change only the overlays'
# upper folders, which go with the namespace. No network: apt takes what it installs from the
# package lists and the local package cache.
#
# Checked: apt resolves a missing dependency and installs; the package's files, modes and unit
# are those of `--install` (which runs first, for reference, and is uninstalled); the helper
# starts and the installed copy runs as the installed one with it (driven by the command line
# on PATH); a downloaded copy leaves the package's files alone; an upgrade from a lower
# version keeps the device's pairing and settings; remove then purge leave nothing of ours in
# the file tree, the rules or the firewall.
#
# usage: tests/install/package.sh BUILD_DIR   (a Linux build, e.g. build/linux)
set -euo pipefail
ROOT=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
if [[ ${VELMARO_IN_NAMESPACE:-} != 1 ]]; then
    [[ $(id -u) == 0 ]] || { echo "run as root (a private mount namespace is needed)" >&2; exit 1; }
    WORK=$(mktemp -d)
    VERSION=$(sed -n 's/.*kVersion\[\] = "\([^"]*\)".*/\1/p' "$ROOT/src/core/version.h")
    "$ROOT/tools/package/build-deb" "$BUILD" "$WORK/new" >/dev/null
    # A lower version of the same program: Debian orders "~" before the end of a version.
    "$ROOT/tools/package/build-deb" "$BUILD" "$WORK/old" "$VERSION~1" >/dev/null
    RC=0
    env VELMARO_IN_NAMESPACE=1 WORK="$WORK" VERSION="$VERSION" unshare --mount --net --propagation private "$0" "$@" || RC=$?
    rm -rf "$WORK"
    exit $RC
fi

source "$ROOT/tests/install/checks.sh"
for d in usr etc var opt; do
    mkdir -p "$WORK/$d.up" "$WORK/$d.work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$WORK/$d.up,workdir=$WORK/$d.work" "/$d"
done
# An empty /run: no systemd to talk to, and the helper's run folder made afresh.
mount -t tmpfs -o mode=0755 tmpfs /run
# A machine without the program: what an earlier run or a demo left in /var goes (in the overlay).
rm -rf /var/lib/velmaro-vpn
# A machine whose local policy allows starting services (a container's may forbid it).
POLICY=/usr/sbin/policy-rc.d
[[ -e $POLICY ]] && mv "$POLICY" "$WORK/policy-rc.d"
unset VELMARO_PREFIX VELMARO_STATE VELMARO_RUN VELMARO_DATA VELMARO_API DISPLAY WAYLAND_DISPLAY
export DEBIAN_FRONTEND=noninteractive HOME=$WORK/home DBUS_SESSION_BUS_ADDRESS=
export XDG_RUNTIME_DIR=$WORK/xdg XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
DATA=$XDG_DATA_HOME/velmaro-vpn
EXE=/opt/velmaro-vpn/velmaro-vpn
NFT=/usr/sbin/nft

# Every process of ours ends before the namespace does.
cleanup() {
    for f in "$EXE" "$BUILD/velmaro-vpn"; do
        for pid in $(pids_of "$f"); do kill -9 "$pid" 2>/dev/null || true; done
    done
}
trap cleanup EXIT
wait_hello() {
    local i
    for ((i = 0; i < 50; i++)); do
        [[ $(hello) == *'"ok":true'* ]] && break
        sleep 0.1
    done
    hello
}
# Paths, types, modes and owners of what a package or an install may touch; dpkg's and apt's
# own records, caches and logs aside.
tree() {
    find /opt /etc /usr /var /run \
        \( -path /etc/netns -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log -o -path /var/tmp \) -prune \
        -o -printf '%p %y %m %u\n' | sort
}
firewall() {
    ip rule; ip -6 rule; ip route show table all; ip link; $NFT list ruleset
}
# What --install or the package put down: path, mode, owner, and the bytes of every file but
# the (stripped, in the package) executables.
installed_files() {
    local unit_folder=$1 f
    for f in /opt/velmaro-vpn/* "$unit_folder/velmaro-vpn.service" /usr/share/applications/velmaro-vpn.desktop \
        /usr/share/icons/hicolor/*/apps/velmaro-vpn.*; do
        [[ -e $f ]] || continue
        case ${f##*/} in
        velmaro-vpn | velmaro) printf '%s %s\n' "${f/#$unit_folder/UNIT}" "$(stat -c '%a %U' "$f")" ;;
        *) printf '%s %s %s\n' "${f/#$unit_folder/UNIT}" "$(stat -c '%a %U' "$f")" "$(sha256sum <"$f" | cut -c1-16)" ;;
        esac
    done
}
cli() { /usr/bin/velmaro "$@"; }

# The command line and the interface speak over loopback.
ip link set lo up
TREE_BEFORE=$(tree)
FIREWALL_BEFORE=$(firewall)

echo "==> --install for reference, then --uninstall"
cp "$BUILD/velmaro-vpn" "$WORK/velmaro-vpn"
"$WORK/velmaro-vpn" --install 2>/dev/null || bad "--install for reference"
REFERENCE=$(installed_files /etc/systemd/system)
"$EXE" --uninstall >/dev/null 2>&1 || bad "--uninstall of the reference"
# The installer's uninstall leaves the helper's empty run folder; the package's removal does not.
rmdir /run/velmaro-vpn 2>/dev/null || true
expect_eq "the reference install left nothing" "$(diff <(echo "$TREE_BEFORE") <(tree) | grep '^[<>]' || true)" ""

echo "==> apt-get install of a lower version, a dependency missing"
dpkg --purge --force-depends wireguard-tools >/dev/null 2>&1
expect_eq "wireguard-tools is gone first" "$(dpkg-query -W -f='${Status}' wireguard-tools 2>/dev/null | grep -c 'ok installed')" 0
if OUT=$(apt-get install -y --no-install-recommends "$WORK"/old/velmaro-vpn_*.deb 2>&1); then pass "apt-get install ends with 0"; else bad "apt-get install ends with 0" "$OUT"; fi
expect_eq "the dependency came from the package lists" "$(dpkg-query -W -f='${Status}' wireguard-tools)" "install ok installed"
expect_eq "the package is installed" "$(dpkg-query -W -f='${Version}' velmaro-vpn)" "$VERSION~1"
PACKAGED=$(installed_files /lib/systemd/system)
expect_eq "files, modes and unit as --install, plus the package's marker" \
    "$(grep -v -e '^/opt/velmaro-vpn/package-managed ' <<<"$PACKAGED")" "$REFERENCE"
expect_has "the command line beside the program" "$PACKAGED" "/opt/velmaro-vpn/velmaro 755 root"
expect_eq "the command line on PATH" "$(readlink /usr/bin/velmaro)" /opt/velmaro-vpn/velmaro
for f in /usr/share/man/man1/velmaro.1.gz /usr/share/bash-completion/completions/velmaro; do
    expect_eq "$f" "$(stat -c '%a %U' "$f" 2>/dev/null)" "644 root"
done
expect_eq "the helper's data folder, root only" "$(stat -c '%a %U' /var/lib/velmaro-vpn)" "700 root"
expect_eq "the helper was started and answers" "$(wait_hello)" "{\"ok\":true,\"version\":\"$VERSION\"}"

echo "==> the installed copy runs with its helper, driven from PATH"
"$BUILD/tools/devsecret/devsecret" --json >/dev/null <<'JSON'
{"token": "tok-package-1", "name": "PC du paquet", "params": {"private_key": "cGFja2FnZS10ZXN0LWtleS0wMDAwMDAwMDAwMDAwMDA=",
 "address": "10.66.0.42/32", "dns": "10.66.0.1", "server_pub": "c2VydmVyLXB1YmxpYy1rZXktMDAwMDAwMDAwMDAwMDA=",
 "psk": "cHJlLXNoYXJlZC1rZXktMDAwMDAwMDAwMDAwMDAwMDA=", "endpoint": "fr2.velmaro-vpn.fr:51820", "allowed": "0.0.0.0/0", "keepalive": 25}}
JSON
RC=0; OUT=$(cli status) || RC=$?
expect_eq "velmaro status ends with 0" "$RC" 0
expect_has "the application of the installed copy answers" "$OUT" "VELMARO VPN : Non connecté"
expect_has "with the device" "$OUT" "Appareil : PC du paquet (10.66.0.42)"
expect_eq "it is the installed program that runs" "$(pids_of "$EXE" | wc -l)" 2
cli settings auto-connect on >/dev/null && cli settings stay-connected on >/dev/null || bad "settings"

echo "==> a downloaded copy on a package installation"
RC=0; OUT=$("$WORK/velmaro-vpn" --install 2>&1) || RC=$?
expect_eq "--install ends with 1" "$RC" 1
expect_has "and says how to update" "$OUT" "gestionnaire de paquets du système. Mettez-le à jour avec celui-ci : sudo apt update && sudo apt install velmaro-vpn"
RC=0; OUT=$("$EXE" --uninstall 2>&1) || RC=$?
expect_eq "--uninstall ends with 1" "$RC" 1
expect_has "and says to remove the package" "$OUT" "désinstallez-le avec celui-ci : sudo apt remove velmaro-vpn"
expect_eq "the package's files are untouched" "$(dpkg --verify velmaro-vpn)" ""
expect_eq "the helper still answers" "$(hello)" "{\"ok\":true,\"version\":\"$VERSION\"}"

echo "==> upgrade to the current version"
if OUT=$(apt-get install -y --no-install-recommends "$WORK"/new/velmaro-vpn_*.deb 2>&1); then pass "apt-get install ends with 0"; else bad "apt-get install ends with 0" "$OUT"; fi
expect_eq "the new version is installed" "$(dpkg-query -W -f='${Version}' velmaro-vpn)" "$VERSION"
expect_eq "a helper answers" "$(wait_hello)" "{\"ok\":true,\"version\":\"$VERSION\"}"
expect_eq "one helper" "$(for p in $(pids_of "$EXE"); do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done | grep -c -- '--helper')" 1
RC=0; OUT=$(cli status --json) || RC=$?
expect_eq "still paired" "$RC" 0
expect_eq "the device and settings stayed" "$(node -e 'const s = JSON.parse(process.argv[1]); console.log(s.device.name, s.settings.auto_connect, s.settings.stay_connected)' "$OUT")" "PC du paquet true true"
cli quit >/dev/null || bad "velmaro quit"

echo "==> remove, then purge"
# The block of a persistent full tunnel outlives the helper; the removal takes it away, and
# nothing of another table.
cat >/var/lib/velmaro-vpn/leak-block.json <<'JSON'
{"device": "velmarovpn", "endpoint_host": "198.18.0.1", "endpoints": ["198.18.0.1:51820"],
 "dns4": [], "dns6": [], "addresses4": [], "addresses6": [], "fwmark": 0, "persist": true}
JSON
$NFT -f - <<'NFT'
table inet velmarovpn {
	chain output { type filter hook output priority filter; policy accept; }
}
NFT
if OUT=$(apt-get remove -y velmaro-vpn 2>&1); then pass "apt-get remove ends with 0"; else bad "apt-get remove ends with 0" "$OUT"; fi
expect_eq "no process of ours left" "$(pids_of "$WORK/velmaro-vpn" | wc -l)" 0
expect_eq "the helper's socket is gone" "$(hello)" "error: ENOENT"
expect_eq "rules, routes and firewall as before" "$(firewall)" "$FIREWALL_BEFORE"
if [[ -e /var/lib/velmaro-vpn ]]; then bad "the helper's data folder is gone"; else pass "the helper's data folder is gone"; fi
if OUT=$(apt-get purge -y velmaro-vpn 2>&1); then pass "apt-get purge ends with 0"; else bad "apt-get purge ends with 0" "$OUT"; fi
expect_eq "the file tree as before" "$(diff <(echo "$TREE_BEFORE") <(tree) | grep '^[<>]' || true)" ""
expect_eq "dpkg has forgotten the package" "$(ls /var/lib/dpkg/info/velmaro-vpn.* 2>/dev/null || true)" ""
expect_eq "the user's own data stays" "$(ls "$DATA" | grep -c device.bin)" 1

echo "==> a local policy that forbids starting services"
cp "$WORK/policy-rc.d" "$POLICY" 2>/dev/null || printf '#!/bin/sh\nexit 101\n' >"$POLICY"
chmod 0755 "$POLICY"
if OUT=$(apt-get install -y --no-install-recommends "$WORK"/new/velmaro-vpn_*.deb 2>&1); then pass "apt-get install ends with 0"; else bad "apt-get install ends with 0" "$OUT"; fi
expect_eq "no helper was started" "$(pids_of "$EXE" | wc -l)" 0
apt-get purge -y velmaro-vpn >/dev/null 2>&1 || bad "apt-get purge"

if ((FAILED)); then
    echo "==> Debian package: FAILED"
    exit 1
fi
echo "==> Debian package: all checks passed"
