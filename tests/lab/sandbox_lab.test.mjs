// The helper under the sandbox of its systemd unit, as far as this machine can build it
// without systemd: no new privileges and only CAP_NET_ADMIN in the bounding set (setpriv), the
// system read-only but /run, /etc and the lab's own folders (standing in for the unit's state
// and runtime folders), the home folders hidden, and a /dev with the pseudo-devices and
// /dev/net/tun only. A full tunnel (its
// firewall table, its routes, its DNS in the namespace's resolv.conf, wireguard-go) comes up
// and carries traffic, and the tunnel runner that the helper starts inherits the sandbox.
// Run as root under the machine-wide velmarovpn lock (tools/lab/run-tests).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { applyAndUp, helperLab, inNs, params, pingIn, suffix, tunnelServicePids, waitFor, wireguardGoPids } from './lab_util.mjs';

const CAP_NET_ADMIN = 1n << 12n;
const SFX = suffix();
let lab, keys, helper, dir, closeLab;

// Bind-mounted read-only one level down, as ProtectSystem=strict has it; /dev holds what
// DevicePolicy=closed lets it open, /proc and /sys are the kernel's, /run and /etc stay writable (ReadWritePaths), and /tmp holds the lab's
// state and run folders.
const WRITABLE = new Set(['/dev', '/proc', '/sys', '/run', '/etc', '/tmp']);
const DEVICES = [['null', 1, 3], ['zero', 1, 5], ['full', 1, 7], ['random', 1, 8], ['urandom', 1, 9], ['net/tun', 10, 200]];

function sandbox(argv) {
    const readOnly = fs
        .readdirSync('/')
        .map((n) => '/' + n)
        .filter((d) => !WRITABLE.has(d) && fs.lstatSync(d).isDirectory());
    const script = [
        'set -e',
        ...readOnly.map((d) => `mount --rbind ${d} ${d} && mount -o remount,bind,ro ${d}`),
        'for d in /home /root; do [ -d $d ] && mount -t tmpfs -o ro,mode=0755 tmpfs $d; done',
        'mount -t tmpfs -o mode=0755,nosuid tmpfs /dev && mkdir /dev/net',
        ...DEVICES.map(([n, major, minor]) => `mknod -m 0666 /dev/${n} c ${major} ${minor}`),
        // Not devices: links into /proc, there as on every system (wg reads /dev/stdin).
        'ln -s /proc/self/fd /dev/fd && ln -s fd/0 /dev/stdin && ln -s fd/1 /dev/stdout && ln -s fd/2 /dev/stderr',
        'exec setpriv --no-new-privs --bounding-set=-all,+net_admin --inh-caps=-all "$@"',
    ].join('\n');
    return ['/usr/bin/unshare', '--mount', '--propagation', 'private', '/bin/sh', '-c', script, 'sandbox', ...argv];
}

function status(pid) {
    const text = fs.readFileSync(`/proc/${pid}/status`, 'latin1');
    const field = (name) => text.match(new RegExp(`^${name}:\\s*(\\S+)`, 'm'))[1];
    return { bounding: BigInt('0x' + field('CapBnd')), noNewPrivs: field('NoNewPrivs') };
}

before(async () => {
    ({ lab, keys, helper, dir, close: closeLab } = await helperLab(SFX, { wrap: sandbox }));
});
after(() => closeLab?.());

test('a full tunnel comes up and carries traffic in the sandbox, which the runner inherits', async () => {
    const up = await applyAndUp(helper, params(lab, keys, lab.LAB_FULL_ALLOWED));
    assert.deepEqual(up, { ok: true });
    await waitFor(async () => (await helper.call({ cmd: 'stats' })).stats.last_handshake > 0, 10000, 'a handshake');
    assert.ok(pingIn(lab.LAB_CLIENT_NS, lab.LAB_DNS, 2).ok, 'the server side answers through the tunnel');
    assert.match(inNs(lab.LAB_CLIENT_NS, '/usr/sbin/nft', ['list', 'tables']), /table inet velmarovpn/);

    const pids = [...tunnelServicePids(dir + '/state'), ...wireguardGoPids('velmarovpn'), helper.proc.pid];
    for (const pid of [...tunnelServicePids(dir + '/state'), ...wireguardGoPids('velmarovpn')]) {
        const s = status(pid);
        assert.equal(s.bounding, CAP_NET_ADMIN, `process ${pid}: only CAP_NET_ADMIN`);
        assert.equal(s.noNewPrivs, '1', `process ${pid}: no new privileges`);
        const mounts = fs.readFileSync(`/proc/${pid}/mountinfo`, 'latin1');
        assert.match(mounts, / \/usr ro,/, `process ${pid}: /usr read-only`);
    }
    assert.ok(pids.length >= 3, 'the runner and wireguard-go run');

    assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
    assert.doesNotMatch(inNs(lab.LAB_CLIENT_NS, '/usr/sbin/nft', ['list', 'tables']), /velmarovpn/);
});
