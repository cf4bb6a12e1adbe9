#!/usr/bin/env bash
# End-to-end check of the Windows helper under Wine: the helper runs as the service
# "VELMAROVPN" of a private prefix and answers every command over its pipe; "apply" stores the
# configuration protected for the service's account; "up" creates the tunnel service with its
# settings, and the tunnel service drives the stand-in driver library; the full tunnel's leak
# block goes to the stand-in of the filtering engine's library (Wine has none), which records
# it. Wine has no IP Helper
# functions for addresses, routes and DNS, so the tunnel then stops with its own exit code,
# which "up" reports: that is the expected end of "up" here.
#
# usage: tests/wine/helper.sh BUILD_DIR   (a Windows build, e.g. build/windows)
# The prefix is $VELMARO_HELPER_WINEPREFIX, default build/wine-helper; the services, the
# installed files and the data directory are removed at the end (VELMARO_HELPER_VERBOSE=1
# prints the stand-in's record and the runner's log first).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX=${VELMARO_HELPER_WINEPREFIX:-$ROOT/build/wine-helper}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;fwpuclnt=n"
unset VELMARO_WGSTUB_RECORD
# The filtering engine's stand-in where the helper loads it from, the prefix's system folder.
FWP_DLL="$WINEPREFIX/drive_c/windows/system32/fwpuclnt.dll"
FWP_RECORD="$WINEPREFIX/drive_c/windows/system32/fwpstub-record.txt"

INSTALL_WIN='C:\Program Files\VELMARO VPN'
INSTALL="$WINEPREFIX/drive_c/Program Files/VELMARO VPN"
# The helper's data directory is %ProgramData%\VELMARO VPN as its service sees it; Wine gives
# services C:\users\Public there, other programs C:\ProgramData. Whichever the helper
# prepares at its start is the one (found after the start).
DATA_CANDIDATES=("$WINEPREFIX/drive_c/ProgramData/VELMARO VPN" "$WINEPREFIX/drive_c/users/Public/VELMARO VPN")
RECORD="$INSTALL/wgstub-record.txt"
HOLD="$INSTALL/wgstub-hold"
TUNNEL='WireGuardTunnel$velmarovpn'
WORK=$(mktemp -d)
source "$ROOT/tests/install/checks.sh"

check() { "$WINE" "$BUILD/tests/wine/helper_check.exe" "$@" | tr -d '\r'; }

cleanup() {
    if [[ -n ${VELMARO_HELPER_VERBOSE:-} ]]; then
        echo "--- stand-in record"; cat "$RECORD" 2>/dev/null || true
        echo "--- runner log"; cat "${DATA:-/nonexistent}/log.bin" 2>/dev/null || true
    fi
    rm -f "$HOLD" "$FWP_DLL" "$FWP_RECORD"
    "$WINE" reg delete 'HKCU\Software\Wine\DllOverrides' /v fwpuclnt /f >/dev/null 2>&1 || true
    check uninstall >/dev/null 2>&1 || true
    check uninstall "$TUNNEL" >/dev/null 2>&1 || true
    rm -rf "$INSTALL" "${DATA_CANDIDATES[@]}" "$WORK"
    "$WINESERVER" -k 2>/dev/null || true
}
trap cleanup EXIT

echo "==> Wine prefix $WINEPREFIX"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot -i >/dev/null 2>&1 || true
    # Let the first boot finish: a service started while it still runs misses its start-up.
    "$WINESERVER" -w 2>/dev/null || true
fi
"$WINESERVER" -p 2>/dev/null || true
# What an interrupted earlier run may have left.
check uninstall >/dev/null 2>&1 || true
check uninstall "$TUNNEL" >/dev/null 2>&1 || true
rm -rf "$INSTALL" "${DATA_CANDIDATES[@]}"
mkdir -p "$INSTALL"
cp "$BUILD/velmaro-vpn.exe" "$BUILD/tests/wireguard.dll" "$INSTALL/"
# Services get their library overrides from the registry rather than our environment.
"$WINE" reg add 'HKCU\Software\Wine\DllOverrides' /v fwpuclnt /d native /f >/dev/null 2>&1
cp "$BUILD/tests/fwpstub/fwpuclnt.dll" "$FWP_DLL"
rm -f "$FWP_RECORD"

# Test keys of our own; the endpoint is loopback, so nothing leaves the machine.
key() { head -c 32 /dev/urandom | base64; }
PRIV=$(key) PUB=$(key) PSK=$(key)
cat >"$WORK/params.json" <<JSON
{"private_key":"$PRIV","address":"10.66.0.2/32","dns":"10.66.0.1","server_pub":"$PUB","psk":"$PSK",
 "endpoint":"127.0.0.1:51820","allowed":"0.0.0.0/0, 10.77.0.0/16","keepalive":25}
JSON
sed 's/"private_key":"[^"]*"/"private_key":"nope"/'  "$WORK/params.json" >"$WORK/bad.json"
PARAMS_WIN=$("$WINE" winepath -w "$WORK/params.json" 2>/dev/null | tr -d '\r')
BAD_WIN=$("$WINE" winepath -w "$WORK/bad.json" 2>/dev/null | tr -d '\r')
sha() { base64 -d <<<"$1" | sha256sum | cut -d' ' -f1; }
STOPPED='le tunnel s'"'"'est arrêté (code 10). Vérifiez que le pare-feu autorise le trafic UDP sortant.'

echo "==> helper service"
expect_eq "helper service starts" "$(check install "$INSTALL_WIN\\velmaro-vpn.exe")" "running"
expect_eq "hello" "$(check call hello)" '{"ok":true,"version":"1.0.8"}'
DATA=
for d in "${DATA_CANDIDATES[@]}"; do [[ -d $d/Configurations ]] && DATA=$d; done
if [[ -n $DATA ]]; then pass "data directory prepared"; else bad "data directory prepared"; fi
DATA_WIN=$("$WINE" winepath -w "${DATA:-/nonexistent}" 2>/dev/null | tr -d '\r')
CONFIG="$DATA/Configurations/velmarovpn.conf.dpapi"
CONFIG_WIN="$DATA_WIN\\Configurations\\velmarovpn.conf.dpapi"
expect_eq "stats without a tunnel" "$(check call stats)" \
    '{"ok":true,"stats":{"up":false,"starting":false,"rx":0,"tx":0,"last_handshake":0}}'
expect_eq "unknown command" "$(check call frobnicate)" "error: commande inconnue"
expect_eq "a request line that is not JSON" "$(check raw hello)" \
    '{"ok":false,"err":"requête invalide"}'
# Wine accepts the protected access list but keeps only what Unix modes can hold; the
# unit tests cover lockDir itself.
printf '       (Wine reports the data directory'"'"'s list as: %s)\n' "$(check dacl "$DATA_WIN")"

echo "==> apply"
expect_eq "up before any apply" "$(check call up)" "error: aucune configuration enregistrée"
expect_eq "apply without parameters" "$(check call apply)" "error: configuration manquante"
expect_eq "apply with a bad key" "$(check call apply --params "$BAD_WIN")" "error: clé invalide"
expect_eq "apply" "$(check call apply --params "$PARAMS_WIN")" '{"ok":true}'
if [[ -f $CONFIG ]]; then pass "configuration file written"; else bad "configuration file written"; fi
if grep -qaF "$PRIV" "$CONFIG" 2>/dev/null; then bad "the key is not stored in the clear"; else pass "the key is not stored in the clear"; fi
expect_eq "configuration decrypts as the same account, description velmarovpn" \
    "$(check decrypt "$CONFIG_WIN" "$PARAMS_WIN" | paste -sd' ')" "description=velmarovpn content=match"

echo "==> up (persistent), held while the tunnel service starts"
rm -f "$RECORD"
touch "$HOLD"
check call up --persist >"$WORK/up1.out" &
UP=$!
for _ in $(seq 100); do grep -q '^hold' "$RECORD" 2>/dev/null && break; sleep 0.1; done
expect_has "tunnel service started and reached the driver" "$(cat "$RECORD" 2>/dev/null)" \
    "create name=velmarovpn type=WireGuard"
FWP=$(cat "$FWP_RECORD" 2>/dev/null || true)
expect_has "the full tunnel is blocked before its service starts: sublayer" "$FWP" "sublayer add 4b7f4490-8093-43c6"
expect_has "the full tunnel is blocked before its service starts: filters, committed" \
    "$(grep -c '^filter add' <<<"$FWP") filters, then $(tail -2 <<<"$FWP" | paste -sd' ')" "filters, then commit close"
if grep -q '^filter delete' <<<"$FWP"; then bad "nothing lifted while the tunnel starts"; else pass "nothing lifted while the tunnel starts"; fi
SETTINGS=$(check service "$TUNNEL")
expect_has "display name" "$SETTINGS" "display=VELMARO VPN (tunnel)"
expect_has "own process" "$SETTINGS" "type=16"
expect_has "automatic start with persist" "$SETTINGS" "start=2"
expect_has "normal error control" "$SETTINGS" "error_control=1"
expect_has "command line" "$SETTINGS" \
    "command=\"$INSTALL_WIN\\velmaro-vpn.exe\" --tunnelservice \"$CONFIG_WIN\""
expect_has "dependencies" "$SETTINGS" "dependencies=Nsi,TcpIp"
expect_has "LocalSystem" "$SETTINGS" "account=LocalSystem"
expect_has "no description" "$SETTINGS" "description="
printf '       (Wine reports sid_type and delayed_auto_start as: %s, %s)\n' \
    "$(grep sid_type <<<"$SETTINGS")" "$(grep delayed <<<"$SETTINGS")"
expect_eq "the tunnel service reports start pending until configured" \
    "$(check state "$TUNNEL")" "state=2 exit=0"
rm -f "$HOLD"
wait $UP || true
expect_eq "up ends with the tunnel's own exit code" "$(cat "$WORK/up1.out")" "error: $STOPPED"
REC=$(cat "$RECORD" 2>/dev/null || true)
expect_has "driver: private key" "$REC" "private_key_sha256=$(sha "$PRIV")"
expect_has "driver: peer" "$REC" \
    "peer public_key=$PUB preshared_key_sha256=$(sha "$PSK") keepalive=25 endpoint=127.0.0.1:51820"
expect_has "driver: allowed addresses" "$REC" "allowed=0.0.0.0/0,10.77.0.0/16"
expect_has "driver: adapter brought up" "$REC" "state name=velmarovpn up"
expect_has "driver: adapter closed" "$REC" "close name=velmarovpn"
if grep -qF "$PRIV" "$RECORD" 2>/dev/null; then bad "the stand-in never saw the key in its record"; fi
expect_has "runner log names the missing functions" "$(cat "$DATA/log.bin" 2>/dev/null)" \
    "fonctions IP Helper absentes du système : "
expect_eq "stopped tunnel service deleted" "$(check service "$TUNNEL")" "absent"
expect_eq "a first up that failed lifts its block: every filter deleted" \
    "$(grep -c '^filter delete' "$FWP_RECORD")" "$(grep -c '^filter add' "$FWP_RECORD")"
expect_has "the block's provider goes too" "$(cat "$FWP_RECORD")" "provider delete 3b2c46e5"

echo "==> up (on demand), hello waits behind it"
touch "$HOLD"
check call up >"$WORK/up2.out" &
UP=$!
for _ in $(seq 100); do [[ $(grep -c '^hold' "$RECORD" 2>/dev/null) -ge 2 ]] && break; sleep 0.1; done
expect_has "on-demand start without persist" "$(check service "$TUNNEL")" "start=3"
check call hello >"$WORK/hello.out" &
HELLO=$!
sleep 1
if kill -0 $HELLO 2>/dev/null; then pass "hello waits for the running up"; else bad "hello waits for the running up"; fi
rm -f "$HOLD"
wait $UP || true
wait $HELLO || true
expect_eq "up reports the stopped tunnel" "$(cat "$WORK/up2.out")" "error: $STOPPED"
expect_eq "hello after up" "$(cat "$WORK/hello.out")" '{"ok":true,"version":"1.0.8"}'

echo "==> down and remove"
expect_eq "down without a tunnel service" "$(check call down)" '{"ok":true}'
expect_eq "remove" "$(check call remove)" '{"ok":true}'
if [[ -e $CONFIG ]]; then bad "configuration deleted"; else pass "configuration deleted"; fi
expect_eq "remove again" "$(check call remove)" '{"ok":true}'
expect_eq "helper stops with exit code 0" "$(check uninstall)" "stopped win32=0 specific=0"

echo "==> helper started by hand"
# Not the service's process: the interface's client refuses it before sending anything.
expect_eq "answers, is not trusted, and Ctrl-C in its console ends it with 0" \
    "$(check foreground "$INSTALL_WIN\\velmaro-vpn.exe" | paste -sd' ')" \
    "answered untrusted: Le service VELMARO VPN ne répond pas. Relancez l'application pour le réparer. exit=0"
expect_has "the pipe closes with it" "$(check call hello)" "error: Le service VELMARO VPN ne répond pas."

if ((FAILED)); then
    echo "==> helper under Wine: FAILED"
    exit 1
fi
echo "==> helper under Wine: all checks passed"
