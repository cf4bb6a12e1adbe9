// Who may change the tunnel, seen from outside: the real helper daemon in the lab's client
// namespace, a tunnel applied by root, and other users (uid 65534 and 65533, no groups) on the
// same socket. Run as root, one file at a time, under the machine-wide velmarovpn lock
// (tools/lab/run-tests does all three).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import {
    applyAndUp,
    helperLab,
    inNs,
    IP,
    linkExists,
    params,
    pingIn,
    sleep,
    suffix,
    tunnelServicePids,
} from './lab_util.mjs';

const REFUSED = { ok: false, err: 'Le tunnel est utilisé par une autre session de cet ordinateur.' };
const NOBODY = 65534;
const OTHER = 65533;
let lab, keys, helper, closeLab;

// One request line from a client that runs as `uid` (its group too, no supplementary groups);
// resolves with the reply.
const run = promisify(execFile);
const CLIENT = `
const [sock, line] = process.argv.slice(1);
const c = require('net').createConnection(sock, () => c.write(line + '\\n'));
let got = '';
c.on('data', (d) => (got += d));
c.on('close', () => process.stdout.write(got.split('\\n')[0]));
c.on('error', (e) => { console.error(e.message); process.exit(1); });`;
async function callAs(uid, obj) {
    const { stdout } = await run(
        '/usr/bin/setpriv',
        [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', process.execPath, '-e', CLIENT, helper.sock, JSON.stringify(obj)],
        { encoding: 'utf8', timeout: 65000 },
    );
    return JSON.parse(stdout);
}

const confPath = () => `${helper.state}/Configurations/velmarovpn.conf.dpapi`;
const ownerPath = () => `${helper.state}/Configurations/velmarovpn.owner`;
const serviceRecord = () =>
    JSON.parse(fs.readFileSync(`${helper.state}/services/WireGuardTunnel$velmarovpn.service`, 'utf8'));
const ownerText = () => (fs.existsSync(ownerPath()) ? fs.readFileSync(ownerPath(), 'utf8') : null);

async function stats() {
    return (await helper.call({ cmd: 'stats' })).stats;
}
async function statsWithin(ms, pred) {
    const end = Date.now() + ms;
    let s;
    while (Date.now() < end) {
        s = await stats();
        if (pred(s)) return s;
        await sleep(100);
    }
    return s;
}

// The tunnel works: up, a handshake of the last three minutes, and a ping that crosses it.
async function assertTunnelWorks() {
    const s = await statsWithin(2000, (x) => x.up && x.last_handshake > 0);
    assert.equal(s.up, true);
    assert.ok(Date.now() / 1000 - s.last_handshake < 180, `handshake ${s.last_handshake}`);
    assert.match(inNs(lab.LAB_CLIENT_NS, IP, ['route', 'get', '10.66.0.1']), /dev velmarovpn/);
    const before = (await stats()).rx;
    assert.ok(pingIn(lab.LAB_CLIENT_NS, '10.66.0.1', 3).ok);
    assert.ok((await stats()).rx > before, 'the replies came through the tunnel');
}

before(async () => {
    // The other users reach the socket below the helper's folder, nothing more.
    ({ lab, keys, helper, close: closeLab } = await helperLab(suffix(), {
        dirPrefix: 'velmaro-owner-',
        ready: (dir) => fs.chmodSync(dir, 0o711),
    }));
});
after(() => closeLab?.());

describe("root's tunnel", () => {
    test('root applies and brings up a split tunnel and is recorded as its owner', async () => {
        assert.deepEqual(await applyAndUp(helper, params(lab, keys, lab.LAB_SPLIT_ALLOWED)), { ok: true });
        await assertTunnelWorks();
        assert.equal(ownerText(), 'uid:0\n');
        const st = fs.statSync(ownerPath());
        assert.equal(st.uid, 0);
        assert.equal(st.mode & 0o777, 0o600);
        assert.equal(fs.readdirSync(`${helper.state}/Configurations`).filter((f) => f.includes('.tmp')).length, 0);
    });

    test('another user can neither apply, start, stop nor remove it, and changes nothing', async () => {
        const config = fs.readFileSync(confPath());
        const tunnel = tunnelServicePids(helper.state);
        assert.equal(tunnel.length, 1);
        const theirs = {
            ...params(lab, keys, lab.LAB_FULL_ALLOWED),
            endpoint: '198.18.0.99:51820',
            dns: '198.18.0.99',
        };
        const requests = [
            { cmd: 'apply', params: theirs },
            { cmd: 'apply' },
            { cmd: 'up', persist: true },
            { cmd: 'up' },
            { cmd: 'down' },
            { cmd: 'remove' },
        ];
        for (const req of requests) assert.deepEqual(await callAs(NOBODY, req), REFUSED, JSON.stringify(req));
        assert.deepEqual(tunnelServicePids(helper.state), tunnel, 'the same tunnel service still runs');
        assert.ok(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'));
        assert.deepEqual(fs.readFileSync(confPath()), config, 'the configuration is unchanged');
        assert.equal(ownerText(), 'uid:0\n');
        assert.equal(serviceRecord().auto_start, false, 'persist unchanged');
        await assertTunnelWorks();
    });

    test('hello and stats stay open to every user', async () => {
        assert.deepEqual(await callAs(NOBODY, { cmd: 'hello' }), { ok: true, version: '1.0.8' });
        const s = (await callAs(NOBODY, { cmd: 'stats' })).stats;
        assert.equal(s.up, true);
        assert.ok(s.rx > 0 && s.tx > 0);
    });

    test('the owner outlives a restart of the helper', async () => {
        assert.equal(await helper.stop(), 0);
        await helper.start();
        assert.deepEqual(await callAs(NOBODY, { cmd: 'down' }), REFUSED);
        await assertTunnelWorks();
    });

    test("root's own commands work, and remove frees the tunnel", async () => {
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);
        assert.deepEqual(await callAs(NOBODY, { cmd: 'up' }), REFUSED, 'applied, even when stopped');
        assert.deepEqual(await helper.call({ cmd: 'up' }), { ok: true });
        await assertTunnelWorks();
        assert.deepEqual(await helper.call({ cmd: 'remove' }), { ok: true });
        assert.equal(fs.existsSync(confPath()), false);
        assert.equal(ownerText(), null);
    });
});

describe("another user's tunnel", () => {
    test('a helper with no configuration takes its apply; the user brings its tunnel up', async () => {
        await helper.stop();
        await helper.start();
        assert.deepEqual(await callAs(NOBODY, { cmd: 'apply', params: params(lab, keys, lab.LAB_SPLIT_ALLOWED) }), {
            ok: true,
        });
        assert.equal(ownerText(), `uid:${NOBODY}\n`);
        assert.deepEqual(await callAs(NOBODY, { cmd: 'up' }), { ok: true });
        await assertTunnelWorks();
        assert.deepEqual(await callAs(OTHER, { cmd: 'down' }), REFUSED, 'a third user may not');
        assert.ok(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'));
    });

    test('root may still stop and remove it; then another user may apply', async () => {
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);
        assert.deepEqual(await helper.call({ cmd: 'remove' }), { ok: true });
        assert.equal(ownerText(), null);
        assert.deepEqual(await callAs(OTHER, { cmd: 'apply', params: params(lab, keys, lab.LAB_SPLIT_ALLOWED) }), {
            ok: true,
        });
        assert.equal(ownerText(), `uid:${OTHER}\n`);
        assert.deepEqual(await callAs(NOBODY, { cmd: 'remove' }), REFUSED);
        assert.deepEqual(await callAs(OTHER, { cmd: 'remove' }), { ok: true });
        assert.equal(ownerText(), null);
    });
});
