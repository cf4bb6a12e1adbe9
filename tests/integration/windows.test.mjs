// The Windows edition under Wine serves the same interface. One Wine prefix for the file,
// tests in sequence: the single-instance mutex lives in that prefix's wineserver.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { WineInstall, firstResponse, haveWineInstall, quit, request, sleep, tempDir, waitFor, wine, winePath } from './lib.mjs';

describe('the Windows edition under Wine', { skip: !haveWineInstall && 'no Windows build or Wine' }, () => {
  // The build installs itself into the prefix first, and goes at the end.
  const wi = new WineInstall(tempDir());
  let inst;
  before(async () => {
    wi.install();
    inst = await wi.startInstalled().ready(30000);
  });
  after(() => {
    inst?.kill();
    wi.uninstall();
  });

  test('serves the unpaired snapshot behind the same guard', async () => {
    const r = await request(inst, 'GET', '/api/state');
    assert.equal(r.status, 200);
    const s = JSON.parse(r.body);
    assert.deepEqual(Object.keys(s).sort(), ['blocked', 'notice', 'paired', 'settings', 'version']);
    assert.equal(s.paired, false);
    assert.equal(s.blocked, false);
    assert.equal((await request(inst, 'GET', '/api/state', { headers: { Cookie: undefined } })).status, 403);
    assert.equal(r.headers['content-security-policy']?.startsWith("default-src 'self'"), true);
  });

  test('refuses a request on its headers, before its body is sent', async () => {
    const r = await firstResponse(inst.port,
      `POST /api/pair HTTP/1.1\r\nHost: ${inst.addr}\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n`,
      { timeoutMs: 5000 });
    assert.equal(r.status, 403);
    assert.equal(r.body, 'forbidden\n');
  });

  // No browser in the prefix: both openings go through rundll32 to the default handler, with
  // the open address itself (another Windows user cannot read this user's command lines).
  test('the window opens on the open address, and a second start opens it again', async () => {
    await waitFor(() => wi.openedUrls().length >= 1, 20000, 'the first window');
    const second = wi.startInstalled({ dataDir: inst.dataDir });
    const exit = await Promise.race([second.exited, sleep(20000).then(() => null)]);
    second.kill();
    assert.deepEqual(exit, { code: 0, signal: null });
    await waitFor(() => wi.openedUrls().length >= 2, 20000, 'the second window');
    assert.deepEqual(wi.openedUrls(), [inst.url, inst.url]);
  });

  // The command line the installer put beside the program, on the running interface.
  function cli(...args) {
    const exe = path.join(path.dirname(wi.installed), 'velmaro.exe');
    const env = { ...process.env, ...wi.env, VELMARO_DATA: winePath(inst.dataDir) };
    return new Promise((resolve) => {
      const p = spawn(wine, [exe, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '', err = '';
      p.stdout.on('data', (d) => (out += d));
      p.stderr.on('data', (d) => (err += d));
      p.on('exit', (code) => resolve({ code, out, err }));
    });
  }

  test('velmaro.exe beside the program drives the running interface', async () => {
    const status = await cli('status', '--json');
    assert.equal(status.code, 3, status.err);
    assert.deepEqual(Object.keys(JSON.parse(status.out)).sort(), ['blocked', 'notice', 'paired', 'settings', 'version']);
    const text = await cli('status');
    assert.match(text.out, /^Cet appareil n'est pas associé/);
    const set = await cli('settings', 'auto-connect', 'on');
    assert.equal(set.code, 0, set.err);
    assert.equal(JSON.parse((await request(inst, 'GET', '/api/state')).body).settings.auto_connect, true);
    assert.equal((await cli('connect')).code, 3);
  });

  test('quit removes ui.addr', async () => {
    const { reply, exit } = await quit(inst);
    assert.deepEqual(JSON.parse(reply.body), { ok: true });
    assert.equal(exit?.code, 0);
    assert.equal(fs.existsSync(inst.addrFile), false);
  });
});
