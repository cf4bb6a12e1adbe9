// The leak block of full tunnels, proven on the wire: a capture on the client's uplink counts
// every packet that is not the tunnel's own UDP, ARP or neighbour discovery while probes try
// every way out (IPv4 and IPv6 outside, the LAN's resolver, more specific routes, a dead
// wireguard-go, a dead runner, an "up" over a running tunnel). Run as root, one file at a time,
// under the machine-wide velmarovpn lock (tools/lab/run-tests does all three).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import {
    IP,
    UplinkCapture,
    applyAndUp,
    helperLab,
    inNs,
    params,
    pingIn,
    routingSnapshot,
    sleep,
    suffix,
    tryInNs,
    tunnelServicePids,
    waitFor,
    wireguardGoPids,
} from './lab_util.mjs';

const NFT = '/usr/sbin/nft';
const NODE = process.execPath;
const SFX = suffix();
let lab, keys, helper, ns, closeLab;

const upWith = (allowed, extra = {}, persist = false) =>
    applyAndUp(helper, { ...params(lab, keys, allowed), ...extra }, persist ? { cmd: 'up', persist: true } : { cmd: 'up' });
const down = async () => assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
const ruleset = () => inNs(ns, NFT, ['-s', 'list', 'ruleset']); // without counters
const stats = async () => (await helper.call({ cmd: 'stats' })).stats;

// One try of each way out: IPv4 and IPv6 to the outside host, DNS over UDP and TCP to the
// LAN's resolver (the gateway, on the uplink's subnet).
async function probeEverything() {
    pingIn(ns, lab.LAB_OUTSIDE, 1);
    pingIn(ns, lab.LAB_OUTSIDE6, 1);
    tryInNs(ns, NODE, [
        '-e',
        `const d=require('dgram').createSocket('udp4');d.send(Buffer.alloc(30),53,'198.18.0.1',()=>d.close());
         const s=require('net').connect(53,'198.18.0.1');s.on('error',()=>{});setTimeout(()=>process.exit(0),300);`,
    ]);
}

// Runs `during` with a capture on; fails with the packets that got out.
async function assertNoLeak(during, endpoint) {
    const capture = new UplinkCapture(lab, endpoint);
    await capture.start();
    try {
        await during();
    } finally {
        const leaked = await capture.stop();
        assert.deepEqual(leaked, [], `packets left outside the tunnel:\n${leaked.join('\n')}`);
    }
}

// Pings every `ms` until stopped.
function pingEvery(target, ms) {
    const p = spawn(IP, ['netns', 'exec', ns, '/usr/bin/ping', '-i', String(ms / 1000), '-W', '1', target], {
        stdio: 'ignore',
    });
    return () => new Promise((r) => (p.on('exit', r), p.kill('SIGINT')));
}

const handshake = () => waitFor(async () => (await stats()).last_handshake > 0, 10000, 'a handshake');

before(async () => {
    ({ lab, keys, helper, close: closeLab } = await helperLab(SFX));
    ns = lab.LAB_CLIENT_NS;
    // Someone else's firewall, which the block must leave as it is.
    inNs(ns, NFT, ['-f', '-'], { input: 'table inet foreign {\n\tchain c {\n\t\ttype filter hook input priority 10; policy accept;\n\t\tcounter accept\n\t}\n}\n' });
});
after(() => closeLab?.());

describe('a full tunnel', () => {
    let before;
    test('lets nothing out but through the tunnel, for both families and DNS', async () => {
        before = { routing: routingSnapshot(ns), ruleset: ruleset() };
        assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED), { ok: true });
        await handshake();
        assert.ok((await stats()).blocked, 'the helper reports the block');
        await assertNoLeak(async () => {
            for (let i = 0; i < 3; i++) await probeEverything();
        });
        assert.ok(pingIn(ns, lab.LAB_OUTSIDE, 2).ok, 'the outside is reached through the tunnel');
        assert.ok(pingIn(ns, lab.LAB_DNS, 1).ok);
    });

    test('keeps more specific routes of the main table off the uplink', async () => {
        inNs(ns, IP, ['route', 'add', '0.0.0.0/1', 'via', '198.18.0.1']);
        inNs(ns, IP, ['route', 'add', '128.0.0.0/1', 'via', '198.18.0.1']);
        try {
            await assertNoLeak(probeEverything);
        } finally {
            inNs(ns, IP, ['route', 'del', '0.0.0.0/1']);
            inNs(ns, IP, ['route', 'del', '128.0.0.0/1']);
        }
    });

    test('holds through an up over the running tunnel', async () => {
        const stop = pingEvery(lab.LAB_OUTSIDE, 10);
        try {
            await assertNoLeak(async () => {
                assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED), { ok: true });
                await sleep(500);
            });
        } finally {
            await stop();
        }
        await handshake();
    });

    for (const [what, victim] of [
        ['wireguard-go', () => wireguardGoPids('velmarovpn')],
        ['the runner', () => tunnelServicePids(helper.state)],
    ]) {
        test(`holds for five seconds after ${what} is killed`, async () => {
            assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED), { ok: true });
            const pids = victim();
            assert.equal(pids.length, 1, `one ${what}`);
            const stop = pingEvery(lab.LAB_OUTSIDE, 100);
            try {
                await assertNoLeak(async () => {
                    process.kill(pids[0], 'SIGKILL');
                    for (let i = 0; i < 5; i++) {
                        await probeEverything();
                        await sleep(700);
                    }
                });
            } finally {
                await stop();
            }
            const s = await stats();
            assert.equal(s.up, false);
            assert.ok(s.blocked, 'blocked while no tunnel runs');
        });
    }

    test('goes with "down": direct traffic flows and the system is as before', async () => {
        await down();
        assert.equal((await stats()).blocked, undefined);
        assert.ok(pingIn(ns, '198.18.0.1', 1).ok, 'the gateway answers directly');
        assert.deepEqual({ routing: routingSnapshot(ns), ruleset: ruleset() }, before);
    });
});

test('an IPv4-only full tunnel blocks IPv6 on an uplink that has it', async () => {
    assert.deepEqual(await upWith('0.0.0.0/0'), { ok: true });
    await handshake();
    assert.ok(!tryInNs(ns, IP, ['-6', 'route', 'get', lab.LAB_OUTSIDE6]).out.includes('velmarovpn'));
    await assertNoLeak(probeEverything);
    await down();
    assert.ok(pingIn(ns, lab.LAB_OUTSIDE6, 1).ok, 'IPv6 flows again after down');
});

test('a device born without IPv6 on an uplink that has it: IPv6 is blocked', async () => {
    const sysctl = (k, v) => inNs(ns, '/usr/sbin/sysctl', ['-qw', `${k}=${v}`]);
    sysctl('net.ipv6.conf.default.disable_ipv6', 1);
    try {
        assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED), { ok: true });
        await handshake();
        await assertNoLeak(probeEverything);
        await down();
    } finally {
        sysctl('net.ipv6.conf.default.disable_ipv6', 0);
    }
});

test('a persistent full tunnel brought back at boot starts behind the block', async () => {
    assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED, {}, true), { ok: true });
    await helper.stop();
    assert.ok(ruleset().includes('table inet velmarovpn'), 'the helper stop keeps a persistent block');
    // As after a restart of the machine: the runner is gone and its record is of another boot.
    const [pid] = tunnelServicePids(helper.state);
    process.kill(pid, 'SIGKILL');
    await waitFor(() => tunnelServicePids(helper.state).length === 0, 3000, 'the runner to be gone');
    const recordFile = `${helper.state}/services/WireGuardTunnel$velmarovpn.service`;
    const record = JSON.parse(fs.readFileSync(recordFile, 'utf8'));
    fs.writeFileSync(recordFile, JSON.stringify({ ...record, boot_id: 'an-earlier-boot' }));
    const stop = pingEvery(lab.LAB_OUTSIDE, 50);
    try {
        await assertNoLeak(async () => {
            await helper.start();
            await waitFor(() => tunnelServicePids(helper.state).length === 1, 5000, 'the tunnel to come back');
            assert.ok(ruleset().includes('table inet velmarovpn'), 'blocked when the runner starts');
            await handshake();
        });
    } finally {
        await stop();
    }
    await down();
});

test('a split tunnel is not blocked', async () => {
    assert.deepEqual(await upWith(lab.LAB_SPLIT_ALLOWED), { ok: true });
    assert.ok(!ruleset().includes('velmarovpn'));
    assert.equal((await stats()).blocked, undefined);
    assert.ok(pingIn(ns, '198.18.0.1', 1).ok);
    await down();
});

test('strict reverse-path filtering lets a far endpoint answer', async () => {
    const sysctl = (k, v) => inNs(ns, '/usr/sbin/sysctl', ['-qw', `${k}=${v}`]);
    sysctl('net.ipv4.conf.all.rp_filter', 1);
    sysctl(`net.ipv4.conf.${lab.LAB_UPLINK}.rp_filter`, 1);
    try {
        assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED, { endpoint: lab.LAB_FAR_ENDPOINT }), { ok: true });
        await handshake();
        await assertNoLeak(async () => assert.ok(pingIn(ns, lab.LAB_OUTSIDE, 2).ok), lab.LAB_FAR_ENDPOINT);
        await down();
    } finally {
        sysctl('net.ipv4.conf.all.rp_filter', 0);
        sysctl(`net.ipv4.conf.${lab.LAB_UPLINK}.rp_filter`, 0);
    }
});

test('packets for the tunnel address from the LAN are dropped', async () => {
    assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED), { ok: true });
    // The server side plays the LAN: it sends to the client's tunnel address over the veth.
    inNs(lab.LAB_SERVER_NS, IP, ['route', 'add', '10.66.0.2/32', 'via', '198.18.0.2']);
    try {
        const counted = () => Number(inNs(ns, '/usr/bin/cat', [`/sys/class/net/${lab.LAB_UPLINK}/statistics/rx_packets`]));
        const before = counted();
        const reply = tryInNs(lab.LAB_SERVER_NS, '/usr/bin/ping', ['-c', '2', '-W', '1', '-I', '198.18.0.1', '10.66.0.2']);
        assert.ok(counted() > before, 'the probes reached the client');
        assert.ok(!reply.ok, `the tunnel address answered from the LAN: ${reply.out}`);
    } finally {
        inNs(lab.LAB_SERVER_NS, IP, ['route', 'del', '10.66.0.2/32', 'via', '198.18.0.2']);
        await down();
    }
});
