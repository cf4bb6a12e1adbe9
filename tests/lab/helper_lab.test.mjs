// The helper as a black box over its socket, with a real WireGuard tunnel between two network
// namespaces. Run as root, one file at a time, under the machine-wide velmarovpn lock
// (tools/lab/run-tests does all three).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import {
    applyAndUp,
    helperLab,
    inNs,
    linkExists,
    params,
    pingIn,
    routingSnapshot,
    runnerPids,
    serverPeerTransfer,
    sleep,
    suffix,
} from './lab_util.mjs';

const SFX = suffix();
let lab, keys, helper, dir;

async function statsWithin(ms, pred) {
    const end = Date.now() + ms;
    let s;
    while (Date.now() < end) {
        s = (await helper.call({ cmd: 'stats' })).stats;
        if (pred(s)) return s;
        await sleep(100);
    }
    return s;
}

const ping = (target, count = 5) => pingIn(lab.LAB_CLIENT_NS, target, count);

async function upWith(allowed, persist = false) {
    const req = persist ? { cmd: 'up', persist: true } : { cmd: 'up' };
    assert.deepEqual(await applyAndUp(helper, params(lab, keys, allowed), req), { ok: true });
}

let closeLab;
before(async () => {
    ({ lab, keys, helper, dir, close: closeLab } = await helperLab(SFX));
});

after(() => closeLab?.());

describe('protocol', () => {
    test('hello answers the version; a bare hello line is not a request', async () => {
        assert.deepEqual(await helper.call({ cmd: 'hello' }), { ok: true, version: '1.0.8' });
        assert.equal(await helper.raw('hello\n'), '{"ok":false,"err":"requête invalide"}');
        assert.equal(await helper.raw('{"cmd":"shutdown"}\n'), '{"ok":false,"err":"commande inconnue"}');
    });

    test('apply refuses what the rules refuse, up needs a stored configuration', async () => {
        assert.deepEqual(await helper.call({ cmd: 'apply' }), { ok: false, err: 'configuration manquante' });
        const bad = { ...params(lab, keys, lab.LAB_SPLIT_ALLOWED), psk: '' };
        assert.deepEqual(await helper.call({ cmd: 'apply', params: bad }), { ok: false, err: 'clé invalide' });
        assert.deepEqual(await helper.call({ cmd: 'up' }), { ok: false, err: 'aucune configuration enregistrée' });
    });

    test('hostile input never takes the helper down', async () => {
        const big = '{"cmd":"hello","x":"' + 'a'.repeat(10 << 20) + '"}\n';
        assert.equal(await helper.raw(big).catch(() => ''), '', 'a line past the limit gets no reply');
        assert.equal(await helper.raw('{"cmd":', { end: true }), '', 'a partial line gets no reply');
        assert.equal(await helper.raw(Buffer.from([0, 1, 2, 0xff, 10])), '{"ok":false,"err":"requête invalide"}');
        // One user's many connections: its share is served, the rest closed at once.
        const replies = await Promise.all(
            Array.from({ length: 200 }, () => helper.raw('{"cmd":"hello"}\n').catch(() => '')),
        );
        const answered = replies.filter((r) => r === '{"ok":true,"version":"1.0.8"}').length;
        assert.ok(answered >= 16, `${answered} answered`);
        assert.equal(replies.filter((r) => r !== '' && !r.startsWith('{"ok":true')).length, 0);
        assert.deepEqual(await helper.call({ cmd: 'hello' }), { ok: true, version: '1.0.8' });
    });
});

describe('a tunnel that fails while starting', () => {
    test('stops with its own exit code, reported by up; nothing remains', async () => {
        // A name under the service's domain that nothing in the lab resolves.
        const p = { ...params(lab, keys, lab.LAB_SPLIT_ALLOWED), endpoint: 'nowhere.velmaro-vpn.fr:51820' };
        assert.deepEqual(await helper.call({ cmd: 'apply', params: p }), { ok: true });
        assert.deepEqual(await helper.call({ cmd: 'up' }), {
            ok: false,
            err: "le tunnel s'est arrêté (code 4). Vérifiez que le pare-feu autorise le trafic UDP sortant.",
        });
        assert.equal(fs.existsSync(`${helper.state}/services/WireGuardTunnel$velmarovpn.service`), false);
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);
        assert.equal(runnerPids(helper.state).length, 0);
        assert.equal((await helper.call({ cmd: 'stats' })).stats.up, false);
    });
});

describe('split tunnel', () => {
    let before;
    test('up gives a handshake within 2 s and traffic through the tunnel', async () => {
        before = routingSnapshot(lab.LAB_CLIENT_NS);
        const t0 = Date.now();
        await upWith(lab.LAB_SPLIT_ALLOWED);
        const s = await statsWithin(2000, (x) => x.up && x.last_handshake > 0);
        assert.ok(Date.now() - t0 < 2000 + 1000);
        assert.equal(s.up, true);
        assert.equal(s.starting, false);
        assert.ok(Math.abs(Date.now() / 1000 - s.last_handshake) < 10, `handshake ${s.last_handshake}`);

        // The path, not just a reply: the route and both counters.
        assert.match(inNs(lab.LAB_CLIENT_NS, '/usr/sbin/ip', ['route', 'get', '10.66.0.1']), /dev velmarovpn/);
        assert.match(inNs(lab.LAB_CLIENT_NS, '/usr/sbin/ip', ['route', 'get', '192.0.2.1']), /dev vlc/);
        const server0 = serverPeerTransfer(lab);
        assert.ok(ping('10.66.0.1').ok);
        assert.ok(ping('fd66::1', 3).ok, 'IPv6 inside the tunnel');
        const s2 = (await helper.call({ cmd: 'stats' })).stats;
        assert.ok(s2.rx >= s.rx + 5 * 84, `rx ${s.rx} -> ${s2.rx}`);
        assert.ok(s2.tx >= s.tx + 5 * 84, `tx ${s.tx} -> ${s2.tx}`);
        assert.ok(serverPeerTransfer(lab).rx > server0.rx, 'the server peer received it');
    });

    test('DNS goes to the tunnel resolver through the tunnel, the host resolver untouched', async () => {
        const hostResolv = fs.readFileSync('/etc/resolv.conf', 'utf8');
        assert.equal(inNs(lab.LAB_CLIENT_NS, '/usr/bin/cat', ['/etc/resolv.conf']), 'nameserver 10.66.0.1\n');
        assert.match(inNs(lab.LAB_CLIENT_NS, '/usr/bin/getent', ['ahostsv4', 'check.lab.test']), /^192\.0\.2\.1 /);
        assert.equal(fs.readFileSync('/etc/resolv.conf', 'utf8'), hostResolv);
    });

    test('down stops it and every route is as before', async () => {
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
        assert.deepEqual((await helper.call({ cmd: 'stats' })).stats, {
            up: false, starting: false, rx: 0, tx: 0, last_handshake: 0,
        });
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);
        assert.equal(routingSnapshot(lab.LAB_CLIENT_NS), before);
        assert.match(inNs(lab.LAB_CLIENT_NS, '/usr/bin/cat', ['/etc/resolv.conf']), /^# velmaro lab/);
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true }, 'down again is fine');
    });
});

describe('full tunnel', () => {
    test('everything through the tunnel except the endpoint; routes restored after down', async () => {
        const before = routingSnapshot(lab.LAB_CLIENT_NS);
        await upWith(lab.LAB_FULL_ALLOWED);
        const s = await statsWithin(2000, (x) => x.up && x.last_handshake > 0);
        assert.ok(s.last_handshake > 0);
        const ns = lab.LAB_CLIENT_NS;
        assert.match(inNs(ns, '/usr/sbin/ip', ['route', 'get', '192.0.2.1']), /dev velmarovpn/);
        assert.match(inNs(ns, '/usr/sbin/ip', ['-6', 'route', 'get', '2001:db8::1']), /dev velmarovpn/);
        // WireGuard's own packets carry the mark and keep the veth route to the endpoint.
        assert.match(inNs(ns, '/usr/sbin/ip', ['route', 'get', '198.18.0.1', 'mark', '51820']), /dev vlc/);
        assert.ok(ping('192.0.2.1').ok);
        assert.ok(ping('2001:db8::1', 3).ok);
        const s2 = (await helper.call({ cmd: 'stats' })).stats;
        assert.ok(s2.rx > s.rx && s2.tx > s.tx);
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
        assert.equal(routingSnapshot(ns), before);
    });
});

describe('helper restarts', () => {
    test('stopping the helper leaves the tunnel up; a new helper reports and stops it', async () => {
        await upWith(lab.LAB_SPLIT_ALLOWED);
        assert.equal(runnerPids(helper.state).length, 1);
        assert.equal(await helper.stop(), 0);
        assert.ok(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'));
        assert.ok(ping('10.66.0.1', 2).ok);
        await helper.start();
        const s = (await helper.call({ cmd: 'stats' })).stats;
        assert.equal(s.up, true);
        assert.ok(s.rx > 0 && s.tx > 0);
        assert.equal(runnerPids(helper.state).length, 1, 'no second copy');
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);
        assert.equal(runnerPids(helper.state).length, 0);
    });

    test('up with persist survives a restart of the helper and is recorded for the next boot', async () => {
        await upWith(lab.LAB_SPLIT_ALLOWED, true);
        const record = JSON.parse(
            fs.readFileSync(`${helper.state}/services/WireGuardTunnel$velmarovpn.service`, 'utf8'),
        );
        assert.equal(record.auto_start, true);
        await helper.stop();
        await helper.start();
        assert.equal((await statsWithin(2000, (x) => x.up)).up, true);
        assert.ok(ping('10.66.0.1', 2).ok);
        assert.equal(runnerPids(helper.state).length, 1);
    });

    test('persist changes whether the running tunnel comes back at boot, without restarting it', async () => {
        const recordFile = `${helper.state}/services/WireGuardTunnel$velmarovpn.service`;
        const autoStart = () => JSON.parse(fs.readFileSync(recordFile, 'utf8')).auto_start;
        const before = runnerPids(helper.state);
        for (const persist of [false, true]) {
            assert.deepEqual(await helper.call(persist ? { cmd: 'persist', persist } : { cmd: 'persist' }), { ok: true });
            assert.equal(autoStart(), persist);
        }
        assert.deepEqual(runnerPids(helper.state), before, 'the same tunnel runs on');
    });

    test('up twice replaces the running tunnel; a hello sent meanwhile waits for it', async () => {
        const first = runnerPids(helper.state);
        let upDone = 0;
        const up = helper.call({ cmd: 'up' }).then((r) => ((upDone = Date.now()), r));
        // The hello goes once the up is seen at work (the old runner stopped or a new one
        // started), not after a fixed delay that a loaded machine can outlast.
        for (let i = 0; i < 200 && upDone === 0; i++) {
            const now = runnerPids(helper.state);
            if (now.length !== 1 || now[0] !== first[0]) break;
            await sleep(5);
        }
        const hello = await helper.call({ cmd: 'hello' });
        const helloDone = Date.now();
        assert.deepEqual(await up, { ok: true });
        assert.equal(hello.version, '1.0.8');
        assert.ok(upDone > 0 && helloDone >= upDone, 'hello answered after the up');
        const second = runnerPids(helper.state);
        assert.equal(second.length, 1);
        assert.notEqual(second[0], first[0]);
        assert.equal((await helper.call({ cmd: 'stats' })).stats.up, true);
    });

    test('a killed tunnel process takes its device with it and shows as stopped', async () => {
        const [pid] = runnerPids(helper.state);
        process.kill(Number(pid), 'SIGKILL');
        for (let i = 0; i < 100 && linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'); i++) await sleep(50);
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);
        assert.equal((await helper.call({ cmd: 'stats' })).stats.up, false);
        assert.deepEqual(await helper.call({ cmd: 'up' }), { ok: true }, 'and up works again');
        assert.equal((await statsWithin(2000, (x) => x.up)).up, true);
    });

    test('remove stops the tunnel and deletes the stored configuration', async () => {
        const conf = `${helper.state}/Configurations/velmarovpn.conf.dpapi`;
        assert.ok(fs.existsSync(conf));
        assert.equal(fs.statSync(`${helper.state}`).mode & 0o777, 0o700);
        assert.deepEqual(await helper.call({ cmd: 'remove' }), { ok: true });
        assert.equal(fs.existsSync(conf), false);
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);
        assert.deepEqual(await helper.call({ cmd: 'remove' }), { ok: true });
    });
});
