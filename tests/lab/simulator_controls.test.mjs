// The simulator's time-based controls that the end-to-end tests lean on: a fault that lasts
// for a while, and an exit-address change that takes effect after the configured delay.
// The simulator runs on this machine's loopback; no namespace is needed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { sleep, wgKeys } from './lab_util.mjs';
import { simulatorExe } from './pairing_util.mjs';

let sim, base, token;

async function post(path, body, headers = {}) {
    const r = await fetch(base + path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...headers },
        body: JSON.stringify(body),
    });
    return { status: r.status, json: await r.json() };
}
const control = async (route, body = {}) => (await post(`/control/${route}`, body)).json;
const account = (action, extra = {}) => post('/api/vpn_app.php', { a: action, ...extra }, { 'X-VELMARO-Token': token });

before(async () => {
    sim = spawn(simulatorExe, ['--listen', '127.0.0.1', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const port = await new Promise((resolve, reject) => {
        sim.stdout.once('data', (d) => resolve(String(d).trim().split('\n')[0]));
        sim.once('exit', () => reject(new Error('simulator ended')));
    });
    base = `http://127.0.0.1:${port}`;
    const { code } = await control('code');
    const paired = await post('/api/vpn_app.php', { a: 'pair', code, pub: wgKeys().pub });
    assert.equal(paired.json.ok, true);
    token = paired.json.token;
});

after(() => sim?.kill());

describe('simulator controls', () => {
    test('a fault with for_ms answers every matching call for that long, then stops', async () => {
        await control('fault', { action: 'status', error: 'server', for_ms: 700, count: 1 });
        const during = [];
        for (let i = 0; i < 3; i++) during.push((await account('status')).status);
        // Other actions are not touched by a fault of "status".
        assert.equal((await account('ip')).json.ok, true);
        assert.deepEqual(during, [500, 500, 500], 'count does not end a timed fault');
        await sleep(800);
        const later = await account('status');
        assert.equal(later.status, 200);
        assert.equal(later.json.ok, true);
    });

    test('a pairing code is read without the hyphen that the page shows', async () => {
        const { code } = await control('code');
        const asShown = code.slice(0, 4) + '-' + code.slice(4);
        const paired = await post('/api/vpn_app.php', { a: 'pair', code: asShown, pub: wgKeys().pub });
        assert.equal(paired.json.ok, true);
        // Used once, in either form.
        const again = await post('/api/vpn_app.php', { a: 'pair', code, pub: wgKeys().pub });
        assert.equal(again.json.error, 'bad_code');
    });

    test('a counted fault still ends after its count', async () => {
        await control('fault', { action: 'status', error: 'unavailable', count: 2 });
        const codes = [];
        for (let i = 0; i < 3; i++) codes.push((await account('status')).status);
        assert.deepEqual(codes, [503, 503, 200]);
    });

    test('a rotation keeps the old exit address until rotate_delay_ms has passed', async () => {
        await control('device', { exit_ip: '203.0.113.9' });
        assert.equal((await account('ip')).json.ip, '203.0.113.9');
        await control('service', { rotate_delay_ms: 600 });
        assert.equal((await account('rotate')).json.ok, true);
        assert.equal((await account('status')).json.state.rotating, true);
        assert.equal((await account('ip')).json.ip, '203.0.113.9');
        await sleep(700);
        const ip = (await account('ip')).json.ip;
        assert.notEqual(ip, '203.0.113.9');
        assert.match(ip, /^203\.0\.113\.\d+$/);
        assert.equal((await account('status')).json.state.rotating, false);
    });
});
