// The Windows edition under Wine serves the same interface. One Wine prefix for the file,
// tests in sequence: the single-instance mutex lives in that prefix's wineserver.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { firstResponse, quit, request, sleep, startInterface, tempDir, waitFor, wine, windowsExe } from './lib.mjs';

// Wine hands the default handler's addresses to the host's browser: in this prefix they go to
// a stand-in that records them instead (tests/wine/record-url, copied beside the tests).
const recordUrl = path.join(path.dirname(windowsExe), 'tests', 'record-url');

const haveWindowsBuild = fs.existsSync(windowsExe) && fs.existsSync(recordUrl) && fs.existsSync('/usr/lib/wine/wine64');

describe('the Windows edition under Wine', { skip: !haveWindowsBuild && 'no Windows build or Wine' }, () => {
  const opened = path.join(tempDir(), 'opened');
  const env = {
    WINEPREFIX: process.env.WINEPREFIX ?? path.resolve(import.meta.dirname, '../../build/wine/prefix'),
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    WINEDEBUG: '-all',
    VELMARO_URL_RECORD: opened,
  };
  const openedUrls = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
  // The application runs as the installed copy with its helper service; any other copy runs
  // the setup wizard. So the build installs itself into the prefix first, and goes at the end.
  const installed = path.join(env.WINEPREFIX, 'drive_c/Program Files/VELMARO VPN/velmaro-vpn.exe');
  const wineRun = (exe, args) => execFileSync(wine, [exe, ...args], { env: { ...process.env, ...env }, stdio: 'ignore', timeout: 120000 });
  let inst;
  before(async () => {
    execFileSync(wine, ['reg', 'add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', recordUrl, '/f'],
      { env: { ...process.env, ...env }, stdio: 'ignore' });
    wineRun(windowsExe, ['--install']);
    inst = await startInterface({ windows: true, exe: installed, env }).ready(30000);
  });
  after(() => {
    inst?.kill();
    try { wineRun(installed, ['--uninstall']); } catch { /* the next run installs over it */ }
  });

  test('serves the unpaired snapshot behind the same guard', async () => {
    const r = await request(inst, 'GET', '/api/state');
    assert.equal(r.status, 200);
    const s = JSON.parse(r.body);
    assert.deepEqual(Object.keys(s).sort(), ['notice', 'paired', 'settings', 'version']);
    assert.equal(s.paired, false);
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
    await waitFor(() => openedUrls().length >= 1, 20000, 'the first window');
    const second = startInterface({ windows: true, exe: installed, env, dataDir: inst.dataDir });
    const exit = await Promise.race([second.exited, sleep(20000).then(() => null)]);
    second.kill();
    assert.deepEqual(exit, { code: 0, signal: null });
    await waitFor(() => openedUrls().length >= 2, 20000, 'the second window');
    assert.deepEqual(openedUrls(), [inst.url, inst.url]);
  });

  test('quit removes ui.addr', async () => {
    const { reply, exit } = await quit(inst);
    assert.deepEqual(JSON.parse(reply.body), { ok: true });
    assert.equal(exit?.code, 0);
    assert.equal(fs.existsSync(inst.addrFile), false);
  });
});
