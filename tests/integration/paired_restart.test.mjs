// A device paired through the real Store stays paired across restarts of the interface
// process, and a damaged secret file leaves it unpaired without touching the file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { rawRequest, request, sleep, StandInBrowser, startInterface, tempDir, writeDeviceSecret } from './lib.mjs';

// No session bus (the key goes to the data directory, never to a developer's keyring) and an
// account endpoint on a closed loopback port: nothing leaves the machine.
const env = { DBUS_SESSION_BUS_ADDRESS: '', VELMARO_API: 'http://127.0.0.1:9/api/vpn_app.php' };

const secret = {
  token: 'tok-restart-1',
  name: 'PC de test',
  params: {
    private_key: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=',
    address: '10.66.0.42/32',
    dns: '10.66.0.1',
    server_pub: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=',
    psk: '',
    endpoint: 'fr2.velmaro-vpn.fr:51820',
    allowed: '0.0.0.0/0, ::/0',
    keepalive: 25,
  },
};

function writeSecret(dataDir) {
  assert.equal(writeDeviceSecret(dataDir, secret, env), path.join(dataDir, 'device.bin'));
}

// Starts the interface on `dataDir`, opens a session the way the window does, reads the state.
async function stateAfterStart(t, dataDir) {
  const inst = startInterface({ dataDir, env });
  t.after(() => inst.kill());
  await inst.ready();
  const open = await rawRequest(inst.port, `GET /open?t=${inst.token} HTTP/1.1\r\nHost: ${inst.addr}\r\nConnection: close\r\n\r\n`);
  assert.equal(open.status, 302);
  const cookie = open.headers['set-cookie'].split(';')[0];
  assert.match(cookie, /^vvpn=/);
  const r = await request(inst, 'GET', '/api/state', { headers: { Cookie: cookie } });
  assert.equal(r.status, 200);
  inst.kill();
  await inst.exited;
  // A killed process cannot remove its address file; the next start must not read it.
  fs.rmSync(inst.addrFile, { force: true });
  return { state: JSON.parse(r.body), body: r.body };
}

test('a paired device is still paired after the interface restarts', async (t) => {
  const dataDir = tempDir();
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  writeSecret(dataDir);
  const blob = fs.readFileSync(path.join(dataDir, 'device.bin'));
  assert.equal(blob.includes(secret.params.private_key), false);

  for (let run = 1; run <= 2; run++) {
    const { state, body } = await stateAfterStart(t, dataDir);
    assert.equal(state.paired, true, `run ${run}`);
    assert.deepEqual(state.device, { name: 'PC de test', ip: '10.66.0.42', server: 'fr2.velmaro-vpn.fr', dns: '10.66.0.1' });
    assert.equal(body.includes(secret.params.private_key), false, 'the private key never leaves the secret');
    assert.equal(body.includes(secret.token), false, 'nor does the token');
  }
  assert.deepEqual(fs.readFileSync(path.join(dataDir, 'device.bin')), blob, 'reading never rewrites the secret');
});

test('a damaged device.bin leaves the device unpaired and the file as it was', async (t) => {
  const dataDir = tempDir();
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  writeSecret(dataDir);
  const file = path.join(dataDir, 'device.bin');
  const good = fs.readFileSync(file);
  const flipped = Buffer.from(good);
  flipped[flipped.length - 3] ^= 0x40;
  for (const [what, bytes] of [['empty', Buffer.alloc(0)], ['truncated', good.subarray(0, good.length - 10)],
    ['one bit flipped', flipped], ['foreign', Buffer.from('not a protected blob')]]) {
    fs.writeFileSync(file, bytes);
    const { state } = await stateAfterStart(t, dataDir);
    assert.equal(state.paired, false, what);
    assert.equal(state.device, undefined, what);
    assert.deepEqual(fs.readFileSync(file), bytes, `${what}: the file stays in place`);
  }
});

// Started from the session's autostart entry, a paired device stays in the tray: no window.
// Without the switch the same device opens its window, which shows the wait is long enough.
test('--background on a paired device opens no window', async (t) => {
  const dataDir = tempDir();
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  writeSecret(dataDir);
  for (const [args, opens] of [[['--background'], false], [[], true]]) {
    const browser = new StandInBrowser();
    const inst = startInterface({ dataDir, env: { ...env, ...browser.env() }, args });
    t.after(() => inst.kill());
    await inst.ready();
    await sleep(1200); // the window opens 300 ms after start-up
    assert.equal(browser.list().length, opens ? 1 : 0, args.join(' ') || 'no switch');
    inst.kill();
    await inst.exited;
    fs.rmSync(inst.addrFile, { force: true });
  }
});
