// The "velmaro" command line against the real interface process beside a stand-in helper:
// it finds the interface through ui.addr, starts one in the background when none runs, and
// maps each outcome to its exit code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { asInstalledCopy, linuxExe, request, startHelperStandIn, startInterface, tempDir, waitFor, writeDeviceSecret } from './lib.mjs';

const cliExe = path.join(path.dirname(linuxExe), 'velmaro');

// No session bus and an account endpoint on a closed loopback port: nothing leaves the machine.
const env = { DBUS_SESSION_BUS_ADDRESS: '', VELMARO_API: 'http://127.0.0.1:9/api/vpn_app.php' };

const wg = (args, input) => execFileSync('wg', args, { input, encoding: 'utf8' }).trim();
const privateKey = wg(['genkey']);
const secret = {
  token: 'tok-cli-1',
  name: 'PC du terminal',
  params: {
    private_key: privateKey,
    address: '10.66.0.42/32',
    dns: '10.66.0.1',
    server_pub: wg(['pubkey'], wg(['genkey']) + '\n'),
    psk: wg(['genpsk']),
    endpoint: 'fr2.velmaro-vpn.fr:51820',
    allowed: '0.0.0.0/0, ::/0',
    keepalive: 25,
  },
};

// A private user: data and runtime folders of its own; every interface it starts is ended
// after the test, through its own pid (read from the lock folder's process list).
function user(t, extraEnv = {}) {
  const dataDir = tempDir();
  const runtimeDir = tempDir();
  const childEnv = { ...process.env, ...env, ...asInstalledCopy(), XDG_RUNTIME_DIR: runtimeDir, DISPLAY: '', WAYLAND_DISPLAY: '', VELMARO_DATA: dataDir, ...extraEnv };
  const u = {
    dataDir, runtimeDir, env: childEnv,
    addrFile: path.join(dataDir, 'ui.addr'),
    cli: (...args) => runCli(args, childEnv),
  };
  t.after(async () => {
    await runCli(['quit'], childEnv);
    fs.rmSync(dataDir, { recursive: true, force: true });
    fs.rmSync(runtimeDir, { recursive: true, force: true });
  });
  return u;
}

function runCli(args, childEnv) {
  return new Promise((resolve) => {
    const p = spawn(cliExe, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (err += d));
    p.on('exit', (code) => resolve({ code, out, err }));
  });
}

function addressOf(u) {
  const url = new URL(fs.readFileSync(u.addrFile, 'utf8').trim());
  return { addr: url.host, port: Number(url.port), cookie: `vvpn=${url.searchParams.get('t')}` };
}

async function apiState(u) {
  const r = await request(addressOf(u), 'GET', '/api/state');
  return JSON.parse(r.body);
}

test('usage errors end with 2 and start no interface', async (t) => {
  const u = user(t);
  for (const args of [[], ['bogus'], ['pair'], ['status', 'extra'], ['--frob', 'status'], ['open', 'x'], ['settings', 'auto-connect', 'maybe']]) {
    const r = await u.cli(...args);
    assert.equal(r.code, 2, `${args.join(' ')}: ${r.err}`);
    assert.match(r.err, /velmaro|Usage/, args.join(' '));
  }
  assert.equal(fs.existsSync(u.addrFile), false);
});

const packaging = path.resolve(import.meta.dirname, '../../packaging/cli');

test('the exit codes of --help are those of the man page', async (t) => {
  const help = await user(t).cli('--help');
  assert.equal(help.code, 0);
  const fromHelp = [...help.out.matchAll(/^  (\d)  (.+)$/gm)].map((m) => [m[1], m[2]]);
  const man = fs.readFileSync(path.join(packaging, 'velmaro.1'), 'utf8');
  const section = man.slice(man.indexOf('.SH "CODES DE SORTIE"'), man.indexOf('.SH FICHIERS'));
  const fromMan = [...section.matchAll(/^\.B (\d)\n(.+)$/gm)].map((m) => [m[1], m[2]]);
  assert.deepEqual(fromHelp.map((c) => c[0]), ['0', '1', '2', '3', '4']);
  assert.deepEqual(fromMan, fromHelp);
});

test('bash completion offers the commands, then each one\'s words', () => {
  const complete = (line) => execFileSync('bash', ['-c', `source "$0"; COMP_WORDS=(${line}); COMP_CWORD=$((\${#COMP_WORDS[@]} - 1)); _velmaro; echo "\${COMPREPLY[*]}"`,
    path.join(packaging, 'velmaro.bash-completion')], { encoding: 'utf8' }).trim();
  for (const [line, want] of [
    ["velmaro ''", 'status connect disconnect pair unpair rotate profile test settings open quit --help --version'],
    ['velmaro st', 'status'],
    ['velmaro settings a', 'auto-connect autostart'],
    ["velmaro settings autostart ''", 'on off'],
    ['velmaro connect --', '--no-wait'],
  ]) assert.equal(complete(line), want, line);
});

test('status starts the interface in the background, then speaks to that same one', async (t) => {
  const u = user(t);
  const first = await u.cli('status');
  assert.equal(first.code, 3, first.err);
  assert.match(first.out, /^Cet appareil n'est pas associé/);
  const addr = fs.readFileSync(u.addrFile, 'utf8');
  const json = await u.cli('status', '--json');
  assert.equal(json.code, 3);
  const snapshot = JSON.parse(json.out);
  assert.equal(snapshot.paired, false);
  assert.deepEqual(Object.keys(snapshot).sort(), Object.keys(await apiState(u)).sort(), 'the snapshot as the API gives it');
  assert.equal(fs.readFileSync(u.addrFile, 'utf8'), addr, 'no second interface');
});

test('a device that is not paired: the commands that need it end with 3, pairing errors with 1', async (t) => {
  const u = user(t);
  for (const cmd of ['connect', 'disconnect', 'unpair', 'rotate', 'profile']) {
    const r = await u.cli(cmd);
    assert.equal(r.code, 3, `${cmd}: ${r.err}`);
    assert.match(r.err, /velmaro pair CODE/);
  }
  const short = await u.cli('pair', 'abc');
  assert.equal(short.code, 1);
  assert.match(short.err, /code/i);
  // A well-formed code reaches the account endpoint, here a closed port: the failure is the App's.
  const offline = await u.cli('pair', 'ABCD-EFGH-1234');
  assert.equal(offline.code, 1);
  assert.notEqual(offline.err.trim(), '');
  assert.equal((await apiState(u)).paired, false);
});

test('a paired device: status in French, a refused connect with the helper\'s message, settings', async (t) => {
  const u = user(t);
  writeDeviceSecret(u.dataDir, secret, u.env);
  const s = await u.cli('status');
  assert.equal(s.code, 0, s.err);
  assert.match(s.out, /^VELMARO VPN : Non connecté\n/);
  assert.match(s.out, /^Appareil : PC du terminal \(10\.66\.0\.42\)$/m);
  assert.match(s.out, /^Serveur : fr2\.velmaro-vpn\.fr$/m);

  const c = await u.cli('connect');
  assert.equal(c.code, 1);
  assert.match(c.err, /Le service VELMARO VPN ne répond pas/);
  const nw = await u.cli('connect', '--no-wait');
  assert.equal(nw.code, 0);
  assert.match(nw.out, /Connexion en cours/);

  const p = await u.cli('profile');
  assert.equal(p.code, 1, 'no status from the service yet: no profile list');

  for (const [name, member] of [['auto-connect', 'auto_connect'], ['stay-connected', 'stay_connected']]) {
    for (const value of ['on', 'off']) {
      const r = await u.cli('settings', name, value);
      assert.equal(r.code, 0, r.err);
      assert.equal((await apiState(u)).settings[member], value === 'on', `${name} ${value}`);
    }
  }
  const shown = await u.cli('settings');
  assert.match(shown.out, /^Connexion automatique \(auto-connect\) : non$/m);
  const settingsJson = JSON.parse((await u.cli('settings', '--json')).out);
  assert.equal(settingsJson.stay_connected, false);
});

test('quit ends the interface, and a stale ui.addr leads to a fresh start', async (t) => {
  const u = user(t);
  assert.equal((await u.cli('status')).code, 3);
  const { port } = addressOf(u);
  const q = await u.cli('quit');
  assert.equal(q.code, 0, q.err);
  assert.match(q.out, /VELMARO VPN est fermé/);
  assert.equal(fs.existsSync(u.addrFile), false);
  const again = await u.cli('quit');
  assert.equal(again.code, 0);
  assert.match(again.out, /n'est pas lancée/);

  // A killed interface leaves its file behind; nothing listens on its port any more.
  fs.writeFileSync(u.addrFile, `http://127.0.0.1:${port}/open?t=${'0'.repeat(48)}\n`, { mode: 0o600 });
  const fresh = await u.cli('status');
  assert.equal(fresh.code, 3, fresh.err);
  assert.notEqual(addressOf(u).port, 0);
  assert.notEqual(fs.readFileSync(u.addrFile, 'utf8').includes('0'.repeat(48)), true);
});

test('an address file that names a wrong token or another host: 4, and the token stays home', async (t) => {
  const u = user(t);
  const inst = startInterface({ dataDir: u.dataDir, runtimeDir: u.runtimeDir, env });
  t.after(() => inst.kill());
  await inst.ready();
  fs.writeFileSync(u.addrFile, `http://127.0.0.1:${inst.port}/open?t=${'f'.repeat(48)}\n`);
  const refused = await u.cli('status');
  assert.equal(refused.code, 4);
  assert.match(refused.err, /refusé/);

  // A listener on loopback stands for the host the file names; it must hear nothing.
  let heard = '';
  const trap = net.createServer((s) => s.on('data', (d) => (heard += d)));
  await new Promise((r) => trap.listen(0, '127.0.0.2', r));
  t.after(() => trap.close());
  fs.writeFileSync(u.addrFile, `http://127.0.0.2:${trap.address().port}/open?t=${inst.token}\n`);
  // Read as no address at all: a new interface starts, sees the first one's lock and leaves.
  const other = await u.cli('status');
  assert.equal(other.code, 4);
  assert.equal(heard, '');
  fs.writeFileSync(u.addrFile, inst.url + '\n');
});
