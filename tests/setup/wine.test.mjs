// The Windows edition's setup wizard end to end under Wine, in a fresh prefix of its own: a
// copy in the user's Downloads folder runs the wizard, a stand-in browser at Edge's place
// records the window's arguments and stays open like a window, and the page that the Wine
// process serves on loopback is driven in the system Chromium: steps, licence, installation,
// launch of the installed copy; then the download again over an installation without its
// helper. Wine gives every process an elevated token, so the installation runs in the wizard.
//   node --test tests/setup/wine.test.mjs   (VELMARO_WINDOWS_EXE: the build under test)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { request, tempDir, wine, windowsExe, winePath } from '../integration/lib.mjs';
import { launchBrowser, openWizard, stepToInstall, view, waitFor, waitForTitle, within } from './lib.mjs';

const build = path.dirname(windowsExe);
const tools = {
  echo: path.join(build, 'tests/argv-echo.exe'),
  recordUrl: path.join(build, 'tests/record-url'),
  helper: path.join(build, 'tests/wine/helper_check.exe'),
};
const haveAll = [windowsExe, wine, ...Object.values(tools)].every((f) => fs.existsSync(f));

describe('the setup wizard under Wine', { skip: !haveAll && 'no Windows build or Wine' }, () => {
  const work = tempDir('velmaro-wine-setup-');
  const prefix = path.join(work, 'prefix');
  const drive = path.join(prefix, 'drive_c');
  const browserLog = path.join(work, 'browser.jsonl');
  const data = path.join(work, 'data');
  const env = {
    ...process.env, WINEPREFIX: prefix, HOME: path.join(work, 'home'), WINEDEBUG: '-all',
    // No launcher may land in the host's menus.
    WINEDLLOVERRIDES: 'mscoree,mshtml=,winemenubuilder.exe=d',
    DISPLAY: '', WAYLAND_DISPLAY: '',
    VELMARO_URL_RECORD: path.join(work, 'handed-on'), VELMARO_DATA: winePath(data),
    VELMARO_API: 'http://127.0.0.1:9/api/vpn_app.php',
    // The stand-in browser notes each start and stays open until it is ended.
    ARGV_ECHO_RECORD: winePath(browserLog), ARGV_ECHO_SLEEP: '600000',
  };
  const installDir = path.join(drive, 'Program Files/VELMARO VPN');
  const installedWin = 'C:\\Program Files\\VELMARO VPN\\velmaro-vpn.exe';
  let downloadWin, tempWin, browser;
  const running = [];
  const wineRun = (args, opts = {}) => execFileSync(wine, args, { env, stdio: ['ignore', 'pipe', 'ignore'], timeout: 60000, ...opts })
    .toString().replaceAll('\r', '').trim();
  const helper = (...args) => {
    try { return wineRun([tools.helper, ...args]); } catch (e) { return String(e.stdout ?? '').replaceAll('\r', '').trim(); }
  };
  const browserStarts = () => (fs.existsSync(browserLog) ? fs.readFileSync(browserLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l).args) : []);
  // The host processes of the stand-in browser opened on `url` (Wine shows the Windows
  // command line).
  const browserPids = (url) => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => {
    try {
      const cmd = fs.readFileSync(`/proc/${d}/cmdline`, 'utf8');
      return cmd.includes('msedge.exe') && cmd.includes('--app=' + url);
    } catch { return false; }
  }).map(Number);

  function startWizard() {
    const proc = spawn(wine, [downloadWin], { env, stdio: 'ignore' });
    const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
    running.push(proc);
    return { proc, exited };
  }
  const exitOf = (run, ms) => within(run.exited, ms);
  async function windowOf(count) {
    const args = await waitFor(() => browserStarts()[count - 1], 30000, `browser start ${count}`);
    return { args, url: args[0].slice('--app='.length) };
  }

  before(async () => {
    fs.mkdirSync(env.HOME);
    fs.mkdirSync(data);
    const t0 = Date.now();
    try { wineRun(['wineboot', '-i'], { timeout: 120000 }); } catch { /* its first start may report failure */ }
    console.log(`# fresh prefix in ${Date.now() - t0} ms`);
    // Web addresses Wine would hand to the host's browser are recorded instead.
    wineRun(['reg', 'add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', tools.recordUrl, '/f']);
    const edge = path.join(drive, 'Program Files (x86)/Microsoft/Edge/Application');
    fs.mkdirSync(edge, { recursive: true });
    fs.copyFileSync(tools.echo, path.join(edge, 'msedge.exe'));
    const user = fs.readdirSync(path.join(drive, 'users')).find((u) => u !== 'Public');
    const downloads = path.join(drive, 'users', user, 'Downloads');
    fs.mkdirSync(downloads, { recursive: true });
    fs.copyFileSync(windowsExe, path.join(downloads, 'velmaro-vpn.exe'));
    downloadWin = `C:\\users\\${user}\\Downloads\\velmaro-vpn.exe`;
    tempWin = wineRun(['cmd', '/c', 'echo %TEMP%']);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const p of running) p.kill('SIGKILL');
    try { execFileSync('/usr/lib/wine/wineserver64', ['-k'], { env, stdio: 'ignore' }); } catch { /* none left */ }
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('a download installs through the wizard and launches the installed copy', async () => {
    const t0 = Date.now();
    const wizard = startWizard();
    const win = await windowOf(1);
    console.log(`# wizard window after ${Date.now() - t0} ms`);
    assert.match(win.url, /^http:\/\/127\.0\.0\.1:\d+\/open\?t=[0-9a-f]{48}$/);
    assert.deepEqual(win.args.slice(1), ['--window-size=900,720', `--user-data-dir=${tempWin}\\velmaro-vpn-setup`,
      '--no-first-run', '--no-default-browser-check', '--disable-sync', '--disable-extensions', '--disable-features=Translate']);

    const opened = await openWizard(browser, win.url);
    const { page } = opened;
    assert.equal((await view(page)).mode, 'Installation');
    await stepToInstall(page);
    const t1 = Date.now();
    await waitForTitle(page, 'VELMARO VPN est installé', 90000);
    console.log(`# installed in ${Date.now() - t1} ms`);
    assert.equal((await view(page)).launch, true);

    assert.deepEqual(fs.readdirSync(installDir).sort(),
      ['LICENCE-VELMARO-VPN.txt', 'LICENSE-wireguard-nt.txt', 'velmaro-vpn.exe', 'velmaro.exe', 'wireguard.dll']);
    assert.ok(fs.readFileSync(path.join(installDir, 'velmaro-vpn.exe')).equals(fs.readFileSync(windowsExe)));
    const service = helper('service', 'VELMAROVPN');
    for (const want of [`command="${installedWin}" --helper`, 'start=2', 'account=LocalSystem'])
      assert.ok(service.includes(want), `${want} in ${service}`);
    assert.equal(helper('call', 'hello'), '{"ok":true,"version":"1.0.8"}');

    // The launch: the installed copy as a first instance, the wizard's window and process end.
    assert.equal(browserPids(win.url).length, 1, 'the window is open');
    await page.click('#l3');
    assert.deepEqual(await exitOf(wizard, 20000), { code: 0, signal: null });
    await waitFor(() => browserPids(win.url).length === 0, 10000, 'the wizard window to close');
    assert.notEqual(await within(opened.closed, 3000), null, 'the page closes itself');
    const addr = await waitFor(() => {
      try { return fs.readFileSync(path.join(data, 'ui.addr'), 'utf8').trim(); } catch { return null; }
    }, 30000, 'the installed copy\'s ui.addr');
    const appWindow = await windowOf(2);
    assert.equal(appWindow.url, addr, 'the application opens its own window');
    const u = new URL(addr);
    const app = { addr: u.host, port: Number(u.port), cookie: `vvpn=${u.searchParams.get('t')}` };
    assert.equal(JSON.parse((await request(app, 'GET', '/api/state')).body).paired, false);
    await request(app, 'POST', '/api/quit');
    await waitFor(() => !fs.existsSync(path.join(data, 'ui.addr')), 20000, 'the application to quit');
    for (const pid of browserPids(appWindow.url)) process.kill(pid, 'SIGKILL');
  });

  test('the download again, over an installation without its helper: mode "Mise à jour"', async () => {
    helper('uninstall');
    assert.match(helper('call', 'hello'), /^error:/);
    const wizard = startWizard();
    const win = await windowOf(3);
    const opened = await openWizard(browser, win.url);
    await opened.page.waitForFunction(() => document.getElementById('mode').textContent === 'Mise à jour');
    await opened.context.close();
    // Its window closed before any launch: the wizard ends.
    for (const pid of browserPids(win.url)) process.kill(pid, 'SIGKILL');
    assert.deepEqual(await exitOf(wizard, 20000), { code: 0, signal: null });
  });
});
