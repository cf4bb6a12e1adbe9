// Another local user may open connections to the interface's loopback port without limit and
// hold them idle. The process keeps room for its own sockets (to the helper, the account
// service) and stays fully usable; a quit whose disconnect fails says so.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { after, describe, test } from 'node:test';
import { request, sleep, startHelperStandIn, startInterface, tempDir, waitFor, writeDeviceSecret } from './lib.mjs';

const secret = {
  token: 'tok-flood-1',
  name: 'PC-Bureau',
  params: {
    private_key: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=', address: '10.66.0.7/32', dns: '10.66.0.1',
    server_pub: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', psk: '', endpoint: 'par1.velmaro-vpn.fr:51820',
    allowed: '0.0.0.0/0, ::/0', keepalive: 25,
  },
};

// A stand-in helper whose tunnel runs with a fresh handshake; `down` answers as told.
function tunnelHelper() {
  const seen = { commands: [], downError: '' };
  const { run } = startHelperStandIn((cmd) => {
    if (cmd === 'stats')
      return { ok: true, err: '', stats: { up: true, starting: false, rx: 0, tx: 0, last_handshake: Math.floor(Date.now() / 1000) } };
    seen.commands.push(cmd);
    if (cmd === 'down' && seen.downError) return { ok: false, err: seen.downError };
    return { ok: true, err: '' };
  });
  return { run, seen };
}

// A paired interface with the account service on a closed loopback port, so that its requests
// fail where they start.
async function startPairedInterface(run, prefix = []) {
  const env = { DBUS_SESSION_BUS_ADDRESS: '', BROWSER: 'true', VELMARO_API: 'http://127.0.0.1:9/api/vpn_app.php', VELMARO_RUN: run };
  const dataDir = tempDir();
  writeDeviceSecret(dataDir, secret, env);
  return startInterface({ args: ['--background'], dataDir, env, prefix }).ready();
}

// `count` idle connections from a process of its own, each opened again soon after the server
// closes it, as a hostile local user would keep them.
function startFlood(port, count) {
  const script = `
    const net = require('node:net');
    let open = 0;
    const one = () => {
      const s = net.connect(${port}, '127.0.0.1');
      s.on('connect', () => { if (++open === ${count}) console.log('flooding'); });
      s.on('error', () => {});
      s.on('close', () => setTimeout(one, 20));
    };
    for (let i = 0; i < ${count}; i++) one();`;
  const proc = spawn('prlimit', [`--nofile=${count + 256}`, process.execPath, '-e', script], { stdio: ['ignore', 'pipe', 'ignore'] });
  const flooding = new Promise((resolve) => proc.stdout.on('data', (d) => { if (String(d).includes('flooding')) resolve(); }));
  return { proc, flooding };
}

const state = async (inst) => JSON.parse((await request(inst, 'GET', '/api/state')).body);

function openFilesLimit(pid) {
  const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const [soft, hard] = line.split(/\s{2,}/).slice(1, 3).map(Number);
  return { soft, hard };
}

describe('a flood of idle connections', () => {
  const stops = [];
  after(() => stops.forEach((s) => s()));

  test('leaves state, disconnect and quit working', async () => {
    const { run, seen } = tunnelHelper();
    // A low soft limit, as many sessions have: 600 idle connections would use it all up.
    const inst = await startPairedInterface(run, ['prlimit', '--nofile=256:4096']);
    stops.push(() => inst.kill());
    assert.deepEqual(openFilesLimit(inst.proc.pid), { soft: 4096, hard: 4096 }, 'the soft limit raised to the hard one');
    await waitFor(async () => (await state(inst)).tunnel?.state === 'on', 10000, 'the running tunnel adopted');

    const flood = startFlood(inst.port, 600);
    stops.push(() => flood.proc.kill('SIGKILL'));
    await flood.flooding;
    await sleep(3000); // the statistics loop has asked the helper a few times under the flood
    const during = await state(inst);
    assert.equal(during.tunnel?.state, 'on', 'the window still tells the truth');
    const fds = fs.readdirSync(`/proc/${inst.proc.pid}/fd`).length;
    assert.ok(fds < 200, `${fds} descriptors open in the interface`);

    const disconnect = JSON.parse((await request(inst, 'POST', '/api/disconnect')).body);
    assert.deepEqual(disconnect, { ok: true });
    assert.ok(seen.commands.includes('down'), 'the helper was told');

    const quit = await request(inst, 'POST', '/api/quit');
    assert.deepEqual(JSON.parse(quit.body), { ok: true });
    assert.deepEqual(await inst.exited, { code: 0, signal: null });
  });
});

describe('quitting', () => {
  test('a quit whose disconnect failed says so, and the process still ends', async () => {
    const { run, seen } = tunnelHelper();
    seen.downError = 'Le service a refusé.';
    const inst = await startPairedInterface(run);
    try {
      await waitFor(async () => (await state(inst)).tunnel?.state === 'on', 10000, 'the running tunnel adopted');
      const reply = await request(inst, 'POST', '/api/quit');
      assert.deepEqual(JSON.parse(reply.body), {
        ok: false, error: "Le VPN n'a pas pu être déconnecté : Le service a refusé.", closing: true,
      });
      assert.ok(seen.commands.includes('down'));
      assert.deepEqual(await inst.exited, { code: 0, signal: null });
      assert.equal(fs.existsSync(inst.addrFile), false);
    } finally {
      inst.kill();
    }
  });
});
