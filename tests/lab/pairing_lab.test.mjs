// Pairing end to end, black box: the real interface process in the lab's client namespace
// pairs through its web API with the account-service simulator on the server side, over HTTPS
// at the built-in endpoint (a TLS front with a certificate of a CA made for this run, trusted
// only inside the client namespace) or over plain HTTP through the endpoint override; the
// helper daemon there stores the configuration, and the tunnel it brings up handshakes with
// the lab's WireGuard server. Run as root under the machine-wide velmarovpn lock
// (tools/lab/run-tests).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { HelperDaemon, IP, inNs, labUp, linkExists, sleep, suffix, tempDir } from './lab_util.mjs';
import { AccountSide, InterfaceProcess, UNREACHABLE, nsHttp, pubkeyOf, tearDownSession } from './pairing_util.mjs';

const SFX = suffix();
let lab, dir, helper, account;
const interfaces = [];

async function newInterface(name, opts) {
    const inst = new InterfaceProcess(lab.LAB_CLIENT_NS, path.join(dir, name), helper, opts);
    interfaces.push(inst);
    return inst.start();
}

function configFile() {
    return path.join(helper.state, 'Configurations', 'velmarovpn.conf.dpapi');
}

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

const requestsOf = async (action) => (await account.requests()).filter((r) => r.json?.a === action);

before(async () => {
    lab = labUp(SFX);
    dir = tempDir('velmaro-pairing-');
    account = new AccountSide(lab, SFX, dir);
    // Before the helper: `ip netns exec` binds the namespace's hosts file when it starts a
    // program, and the helper's tunnel resolves the endpoint's name through it.
    await account.start();
    helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir);
    await helper.start();
});

after(() => tearDownSession({ interfaces, helper, account, suffix: SFX, dir }));

describe('pairing over HTTPS at the built-in endpoint', () => {
    let ui, secret, pairReq;

    test('pairs: the state, the sealed secret, the helper configuration, what the service saw', async () => {
        await account.control('reset', { all: true });
        const code = await account.issueCode();
        ui = await newInterface('https');
        assert.equal((await ui.state()).paired, false);

        assert.deepEqual(await ui.api('POST', 'pair', { code }), { ok: true });

        const [device] = await account.devices();
        const state = await ui.state();
        assert.equal(state.paired, true);
        assert.equal(state.device.name, device.name);
        assert.equal(state.device.ip, '10.66.0.2');
        assert.equal(state.device.server, account.endpointHost);

        // The key pair was made here: the service got the public key of the stored private key.
        secret = await ui.storedSecret();
        const priv = secret.params.private_key;
        assert.equal(pubkeyOf(priv), device.pub);
        assert.equal(secret.token, device.token);
        const blob = fs.readFileSync(ui.secretFile);
        for (const clear of [priv, Buffer.from(priv, 'base64'), secret.token, '10.66.0.2', 'fd66::2'])
            assert.equal(blob.includes(clear), false, `device.bin holds ${clear} in clear`);
        assert.ok(fs.existsSync(configFile()), 'the helper stored the configuration');
        assert.equal(fs.readFileSync(configFile()).includes(priv), false);

        const pairs = await requestsOf('pair');
        assert.equal(pairs.length, 1);
        pairReq = pairs[0];
        assert.equal(pairReq.method, 'POST');
        assert.equal(pairReq.target, '/api/vpn_app.php');
        assert.equal(pairReq.headerMap.host, account.host);
        assert.equal(pairReq.headerMap['x-velmaro-token'], undefined, 'pairing carries no token');
        assert.deepEqual(Object.keys(pairReq.json), ['a', 'code', 'pub', 'v']);
        assert.deepEqual(pairReq.json, { a: 'pair', code, pub: device.pub, v: '1.0.8' });
        const everything = JSON.stringify(await account.requests());
        assert.equal(everything.includes(priv), false, 'the private key never left the device');
    });

    test('an up sent to the helper brings the paired tunnel up and it handshakes with the server', async () => {
        assert.ok(secret, 'needs the pairing above');
        assert.deepEqual(await helper.call({ cmd: 'up' }), { ok: true });
        const s = await statsWithin(5000, (x) => x.up && x.last_handshake > 0);
        assert.equal(s.up, true);
        assert.ok(s.last_handshake > 0, 'handshake within 5 s');
        // The server knows this device only through the pairing hook, by the key sent there.
        const peer = account.serverPeers().find((p) => p.pub === pairReq.json.pub);
        assert.ok(peer, 'the pairing hook added the device to the server');
        assert.ok(peer.handshake > 0);
        assert.equal(peer.endpoint.split(':')[0], '198.18.0.2');
        assert.match(inNs(lab.LAB_CLIENT_NS, IP, ['route', 'get', '10.66.0.1']), /dev velmarovpn/);
    });

    test('unpairing through the web API ends it here, at the helper and at the service', async () => {
        assert.ok(secret, 'needs the pairing above');
        assert.deepEqual(await ui.api('POST', 'unpair'), { ok: true });
        assert.equal((await ui.state()).paired, false);
        assert.equal(fs.existsSync(ui.secretFile), false, 'device.bin is gone');
        assert.equal(fs.existsSync(configFile()), false, 'the helper configuration is gone');
        assert.equal((await helper.call({ cmd: 'stats' })).stats.up, false);
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false);

        const unpairs = await requestsOf('unpair');
        assert.equal(unpairs.length, 1);
        assert.equal(unpairs[0].headerMap['x-velmaro-token'], secret.token);
        assert.deepEqual(Object.keys(unpairs[0].json), ['a', 'v']);
        assert.equal((await account.devices())[0].revoked, true);
        assert.equal(account.serverPeers().some((p) => p.pub === pairReq.json.pub), false);
    });
});

describe('pairing over plain HTTP through the endpoint override', () => {
    test('pairs at exactly the given URL, then unpairs', async () => {
        await account.control('reset', { all: true });
        const code = await account.issueCode();
        const ui = await newInterface('http', { api: account.plainUrl });
        assert.deepEqual(await ui.api('POST', 'pair', { code }), { ok: true });
        const state = await ui.state();
        assert.equal(state.paired, true);
        assert.equal(state.device.ip, '10.66.0.2');
        assert.ok(fs.existsSync(configFile()));

        const [pair] = await requestsOf('pair');
        assert.equal(pair.target, '/api/vpn_app.php');
        assert.equal(pair.headerMap.host, account.address);
        assert.deepEqual(Object.keys(pair.json), ['a', 'code', 'pub', 'v']);
        assert.equal(pubkeyOf((await ui.storedSecret()).params.private_key), pair.json.pub);

        assert.deepEqual(await ui.api('POST', 'unpair'), { ok: true });
        assert.equal(fs.existsSync(ui.secretFile), false);
        assert.equal(fs.existsSync(configFile()), false);
    });
});

describe('the built-in endpoint verifies the certificate', () => {
    after(() => account.front('front'));

    const cases = [
        { what: 'a certificate for the account host from a CA the system does not trust', cert: 'rogue' },
        { what: 'a certificate of the trusted lab CA for another name', cert: 'wrong-host' },
    ];
    for (const c of cases) {
        test(`${c.what} makes pairing fail as unreachable`, async () => {
            await account.front(c.cert);
            // The front is there and serves: only a client that skips verification gets through.
            const insecure = await nsHttp(lab.LAB_CLIENT_NS, 'POST', `https://${account.host}/control/devices`, {
                insecure: true,
            });
            assert.equal(insecure.status, 200);
            await account.control('reset', { all: true });
            const code = await account.issueCode();
            const ui = await newInterface(`tls-${c.cert}`);
            assert.deepEqual(await ui.api('POST', 'pair', { code }), { ok: false, error: UNREACHABLE });
            assert.equal((await ui.state()).paired, false);
            assert.equal(fs.existsSync(ui.secretFile), false);
            assert.equal(fs.existsSync(configFile()), false);
            assert.deepEqual(await account.requests(), [], 'nothing got past the TLS handshake');
        });
    }
});
