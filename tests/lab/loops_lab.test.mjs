// The interface process's life in the background, end to end and black box: the real
// interface in the lab's client namespace, paired once with the account-service simulator
// behind the TLS front of the built-in account host, the real helper and a wireguard-go
// tunnel to the lab's WireGuard server. Everything is watched as the page watches it, through
// GET /api/state, while the test sends real traffic, scripts the simulator (exit addresses,
// rotation delay, a status outage, a revoked device) and breaks the tunnel under the
// interface's feet. Run as root under the machine-wide velmarovpn lock (tools/lab/run-tests).
//
// The tests share one paired session and run in order; each one first brings the session to
// the state it starts from, so that a failure shows where it happened.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    HelperDaemon,
    IP,
    inNs,
    labUp,
    linkExists,
    sleep,
    suffix,
    tempDir,
    tunnelServicePids,
    wireguardGoPids,
} from './lab_util.mjs';
import { AccountSide, InterfaceProcess, stateWithin, tearDownSession } from './pairing_util.mjs';

const REMOVED = 'Cet appareil a été supprimé de votre espace client. Associez-le à nouveau avec un nouveau code.';
const SFX = suffix();
let lab, dir, helper, account, ui;
const interfaces = [];

async function startInterface() {
    const inst = new InterfaceProcess(lab.LAB_CLIENT_NS, path.join(dir, 'ui'), helper);
    interfaces.push(inst);
    return inst.start();
}

const isOn = (s) => s.tunnel?.state === 'on';
const requestsOf = async (action) => (await account.requests()).filter((r) => r.json?.a === action);

async function ensureOn() {
    if (isOn(await ui.state())) return;
    assert.deepEqual(await ui.api('POST', 'connect'), { ok: true });
    await stateWithin(ui, 5000, isOn, '"on"');
}

// Every tunnel service process that appears, with the moment it was first seen: each one is
// one "up" of the helper, so this counts the connection attempts.
class TunnelStarts {
    constructor() {
        this.seen = new Map();
        for (const p of tunnelServicePids(helper.state)) this.seen.set(p, 0);
        this.timer = setInterval(() => {
            for (const p of tunnelServicePids(helper.state)) if (!this.seen.has(p)) this.seen.set(p, Date.now());
        }, 50);
    }
    starts() {
        return [...this.seen.values()].filter((t) => t > 0).sort((a, b) => a - b);
    }
    async next(ms, count = this.starts().length + 1) {
        const end = Date.now() + ms;
        while (this.starts().length < count && Date.now() < end) await sleep(50);
        return this.starts()[count - 1];
    }
    stop() {
        clearInterval(this.timer);
    }
}

function killTunnelRunner() {
    const pids = wireguardGoPids('velmarovpn');
    assert.equal(pids.length, 1, 'one wireguard-go serves velmarovpn');
    process.kill(pids[0], 'SIGKILL');
}

before(async () => {
    lab = labUp(SFX);
    dir = tempDir('velmaro-loops-');
    // The tunnel also carries the lab's public address, as a full tunnel would.
    account = new AccountSide(lab, SFX, dir, { allowed: lab.LAB_PUBLIC_ALLOWED });
    await account.start();
    helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir);
    await helper.start();
    ui = await startInterface();
    const code = await account.issueCode();
    assert.deepEqual(await ui.api('POST', 'pair', { code }), { ok: true });
});

after(() => tearDownSession({ interfaces, helper, account, suffix: SFX, dir }));

describe('the background loops of a paired, connected device', () => {
    test('connect: "on" within 2 s with "since" and a handshake; the exit address follows', async (t) => {
        const before = await ui.state();
        assert.equal(before.tunnel.state, 'off');
        assert.equal(before.server?.exit_ip ?? '', '');
        assert.deepEqual(await ui.api('POST', 'connect'), { ok: true });
        const t0 = Date.now();
        const on = await stateWithin(ui, 2000, isOn, '"on" after connect');
        const tookMs = Date.now() - t0;
        const now = Math.floor(Date.now() / 1000);
        assert.ok(Math.abs(on.tunnel.since - now) <= 5, `since ${on.tunnel.since}, now ${now}`);
        assert.ok(on.tunnel.handshake > 0 && Math.abs(on.tunnel.handshake - now) <= 5);
        const [device] = await account.devices();
        // Fast polling right after the tunnel comes up: the address arrives within a few periods.
        const s = await stateWithin(ui, 3000, (x) => x.server?.exit_ip === device.exit_ip, 'the exit address');
        assert.equal(s.server.exit_ip6, '2001:db8:66::11');
        t.diagnostic(`"on" ${tookMs} ms after the connect request returned`);
    });

    test('rates, samples and counters follow the traffic sent through the tunnel', async () => {
        await ensureOn();
        assert.match(inNs(lab.LAB_CLIENT_NS, IP, ['route', 'get', '10.66.0.1']), /dev velmarovpn/);
        const s0 = await ui.state();
        // About 20 kB/s each way for 3 s.
        const ping = spawn(IP, ['netns', 'exec', lab.LAB_CLIENT_NS, '/usr/bin/ping', '-q', '-s', '1000', '-c', '60', '-i', '0.05', '10.66.0.1'], {
            stdio: 'ignore',
        });
        const pinged = new Promise((r) => ping.on('exit', (code) => r(code)));
        const during = await stateWithin(ui, 4000, (x) => x.tunnel.tx_rate > 8000 && x.tunnel.rx_rate > 8000, 'rates of the ping');
        assert.ok(during.tunnel.tx_rate < 100000, `tx_rate ${during.tunnel.tx_rate}`);
        assert.equal(await pinged, 0, 'the ping went through');
        // Two more ticks so that the last of the traffic is counted.
        await sleep(2200);
        const s1 = await ui.state();
        const dTx = s1.tunnel.tx - s0.tunnel.tx;
        const dRx = s1.tunnel.rx - s0.tunnel.rx;
        assert.ok(dTx >= 60 * 1000 && dRx >= 60 * 1000, `counters grew by tx ${dTx}, rx ${dRx}`);
        // Every sample since start-up is still in the list: their sum is the counters' total.
        assert.ok(s1.tunnel.samples.length < 120, `${s1.tunnel.samples.length} samples`);
        const sum = (k) => s1.tunnel.samples.reduce((a, x) => a + x[k], 0);
        for (const [k, total] of [['tx', s1.tunnel.tx], ['rx', s1.tunnel.rx]])
            assert.ok(Math.abs(sum(k) - total) < 0.2 * total, `sum of ${k} rates ${sum(k)} vs counter ${total}`);
        assert.ok(s1.tunnel.samples.every((x) => x.rx >= 0 && x.tx >= 0));
        // After the ping the rates fall back to the keepalive's trickle.
        assert.ok(s1.tunnel.tx_rate < 2000, `tx_rate after the ping ${s1.tunnel.tx_rate}`);
    });

    test('the account status: profiles, counters, service, update; a new exit address shows', async () => {
        await ensureOn();
        const s = await ui.state();
        assert.deepEqual(
            s.server.profiles.map((p) => p.id),
            ['standard', 'ads', 'strict'],
        );
        assert.ok(s.server.profiles.every((p) => p.label && p.text));
        assert.equal(s.server.active, true);
        assert.equal(s.server.label, 'VELMARO VPN Mensuel');
        assert.ok(Number.isInteger(s.server.visited) && s.server.visited >= 120);
        assert.ok(Number.isInteger(s.server.blocked) && s.server.blocked >= 17);
        assert.equal(s.update.latest, '1.0.8');
        assert.equal(s.update.available, false);
        // The counters move with every status the service sends (one more per refresh).
        await stateWithin(ui, 6000, (x) => x.server.visited > s.server.visited, 'a newer status');

        await account.control('device', { exit_ip: '203.0.113.77', exit_ip6: '2001:db8:66::77' });
        await account.control('service', { latest: '1.0.10' });
        const later = await stateWithin(ui, 6500, (x) => x.server.exit_ip === '203.0.113.77', 'the new exit address');
        assert.equal(later.server.exit_ip6, '2001:db8:66::77');
        await stateWithin(ui, 4000, (x) => x.update.available === true && x.update.latest === '1.0.10', 'the update');
        await account.control('service', { latest: '1.0.8' });
    });

    test('a profile change shows in the next snapshots; an unknown profile is refused', async () => {
        await ensureOn();
        assert.deepEqual(await ui.api('POST', 'profile', { profile: 'strict' }), { ok: true });
        await stateWithin(ui, 3000, (x) => x.server.profile === 'strict' && x.server.profile_label === 'Strict', 'the profile');
        const refused = await ui.api('POST', 'profile', { profile: 'nope' });
        assert.equal(refused.ok, false);
        assert.ok(refused.error.length > 0);
        assert.equal((await ui.state()).server.profile, 'strict');
        assert.deepEqual(await ui.api('POST', 'profile', { profile: 'standard' }), { ok: true });
        await stateWithin(ui, 3000, (x) => x.server.profile === 'standard', 'the profile back');
    });

    test('rotate: "rotating" until the service hands out a new address, status every second meanwhile', async () => {
        await ensureOn();
        await account.control('service', { rotate_delay_ms: 4000 });
        const old = (await ui.state()).server.exit_ip;
        assert.ok(old);
        const statusBefore = (await requestsOf('status')).length;
        assert.deepEqual(await ui.api('POST', 'rotate'), { ok: true });
        const t0 = Date.now();
        const rot = await ui.state();
        assert.equal(rot.server.rotating, true);
        assert.equal(rot.server.exit_ip, old);
        const done = await stateWithin(ui, 7000, (x) => x.server.exit_ip !== old, 'the new address');
        const took = Date.now() - t0;
        assert.equal(done.server.rotating, false);
        assert.match(done.server.exit_ip, /^203\.0\.113\.\d+$/);
        assert.ok(took > 3500, `the new address came after ${took} ms, before the service changed it`);
        // The 2.5 s period would give two refreshes in these four seconds.
        const refreshes = (await requestsOf('status')).length - statusBefore;
        assert.ok(refreshes >= 4, `${refreshes} status refreshes during a ${took} ms rotation`);
        await account.control('service', { rotate_delay_ms: 3000 });
    });

    test('a status outage of 13 s shows "status_error" after 10 s, until the next success', async () => {
        await ensureOn();
        assert.equal((await ui.state()).status_error, undefined);
        // With the tunnel up the status comes every 2.5 s: an outage of 13 s always holds a
        // failure at least 10 s after the first one, whatever the phase of that period, so
        // the error must show (12 s would let the refresh at the 10 s mark succeed).
        await account.control('fault', { action: 'status', error: 'server', for_ms: 13000 });
        const t0 = Date.now();
        let shown = 0,
            gone = 0,
            text = '';
        while (!gone && Date.now() - t0 < 17000) {
            const s = await ui.state();
            const t = Date.now() - t0;
            if (s.status_error && !shown) [shown, text] = [t, s.status_error];
            if (!s.status_error && shown) gone = t;
            // The status held from before the outage stays on show.
            assert.equal(s.server.label, 'VELMARO VPN Mensuel');
            await sleep(200);
        }
        assert.ok(shown > 10000 && shown < 13500, `status_error shown ${shown} ms after the outage began`);
        assert.ok(gone > 13000 && gone < 16500, `status_error gone ${gone} ms after the outage began`);
        assert.ok(text.length > 0);
    });

    test('a dropped tunnel comes back by itself; attempts come no more often than every 15 s', async () => {
        await ensureOn();
        const starts = new TunnelStarts();
        try {
            // The last successful connect is more than 15 s old: the first attempt is immediate.
            killTunnelRunner();
            const first = await starts.next(6000);
            assert.ok(first, 'a reconnection attempt within 6 s');
            await stateWithin(ui, 5000, isOn, '"on" after the reconnection');
            // Dropped again at once: the next attempt waits for the 15 s spacing.
            killTunnelRunner();
            await stateWithin(ui, 3000, (x) => !isOn(x), 'the drop');
            const second = await starts.next(20000);
            assert.ok(second, 'a second attempt within 20 s');
            const gap = second - first;
            assert.ok(gap > 14700 && gap < 18000, `attempts ${gap} ms apart`);
            assert.equal(starts.starts().length, 2);
            const on = await stateWithin(ui, 5000, isOn, '"on" after the second reconnection');
            assert.ok(on.tunnel.since >= Math.floor(second / 1000) - 1, 'a new up period');
        } finally {
            starts.stop();
        }
    });

    test('after a disconnect no attempt follows a drop', async () => {
        await ensureOn();
        const starts = new TunnelStarts();
        try {
            killTunnelRunner();
            await stateWithin(ui, 3000, (x) => !isOn(x), 'the drop');
            assert.deepEqual(await ui.api('POST', 'disconnect'), { ok: true });
            // Longer than the spacing since the last attempt of the previous test.
            await sleep(16500);
            assert.deepEqual(starts.starts(), []);
            const s = await ui.state();
            assert.equal(s.tunnel.state, 'off');
            assert.equal(s.tunnel.since, undefined);
            assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);
        } finally {
            starts.stop();
        }
    });

    test('stay connected: the tunnel outlives a quit and the next start adopts it', async () => {
        await ensureOn();
        assert.deepEqual(await ui.api('POST', 'settings', { stay_connected: true }), { ok: true });
        assert.equal((await ui.state()).settings.stay_connected, true);
        const [runner] = tunnelServicePids(helper.state);
        assert.deepEqual(await ui.api('POST', 'quit'), { ok: true });
        assert.ok(await ui.exitedWithin(5000), 'the interface ended');
        assert.equal(ui.addrFileExists(), false);
        assert.deepEqual(tunnelServicePids(helper.state), [runner]);
        assert.ok(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'));

        const configs = (await requestsOf('config')).length;
        ui = await startInterface();
        const s = await stateWithin(ui, 3000, isOn, 'the adopted tunnel');
        assert.equal(s.tunnel.since, undefined, 'no up period for a tunnel found running');
        await sleep(1500);
        assert.equal((await ui.state()).tunnel.since, undefined);
        assert.equal((await requestsOf('config')).length, configs, 'no connect at start-up');
        assert.deepEqual(tunnelServicePids(helper.state), [runner]);

        // Adopting arms the automatic reconnection.
        killTunnelRunner();
        const back = await stateWithin(ui, 8000, (x) => isOn(x) && x.tunnel.since, 'the reconnection of the adopted tunnel');
        assert.notDeepEqual(tunnelServicePids(helper.state), [runner]);
        assert.ok(back.tunnel.since > 0);
    });

    test('SIGTERM, as a session logout sends, quits: ui.addr goes, the tunnel goes down', async () => {
        await ensureOn();
        assert.deepEqual(await ui.api('POST', 'settings', { stay_connected: false }), { ok: true });
        ui.proc.kill('SIGTERM');
        assert.ok(await ui.exitedWithin(8000), 'the interface ended');
        assert.equal(ui.addrFileExists(), false);
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);
        assert.deepEqual(tunnelServicePids(helper.state), []);
        assert.equal(ui.savedSettings().was_connected, false);
    });

    test('a device revoked in the account space is unpaired with the notice', async () => {
        ui = await startInterface();
        const s = await ui.state();
        assert.equal(s.paired, true);
        assert.equal(s.tunnel.state, 'off', 'no automatic connection after a quit that disconnected');
        await ensureOn();
        await account.control('revoke', {});
        const gone = await stateWithin(ui, 6000, (x) => x.paired === false, 'the unpairing');
        assert.equal(gone.notice, REMOVED);
        assert.deepEqual(Object.keys(gone).sort(), ['blocked', 'notice', 'paired', 'settings', 'version']);
        assert.equal(gone.blocked, false, 'the forgetting took any leak block with it');
    });
});
