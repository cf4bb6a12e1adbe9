// The Linux window for real: Xvfb with openbox (an EWMH window manager), the interface and
// Debian's chromium in application mode. The browser's command line carries a single-use
// launch address, and a second start restores and raises the minimised window instead of
// starting another browser. A window left by a process that has quit gives up its title, so
// that the next start opens a window of its own. Screenshots go to build/screenshots/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, startInterface, tempDir, waitFor } from '../integration/lib.mjs';
import { TrayHost, cmdlines, killAll, missingPrograms, pidsWithArg, screenshot, startOpenbox, startSessionBus, startXvfb, trayHostExe, xTry as xTryOn } from './desktop_util.mjs';

const repo = path.resolve(import.meta.dirname, '../..');
const missing = missingPrograms(['/usr/bin/Xvfb', '/usr/bin/openbox', '/usr/bin/xdotool', '/usr/bin/xprop', '/usr/bin/chromium']);

describe('the app window on an X11 desktop', { skip: missing.length > 0 && `missing ${missing.join(', ')}` }, () => {
  let xvfb, wm, display, inst;
  const work = tempDir('velmaro-desktop-');
  const record = path.join(work, 'browser-starts');
  const x = (cmd, ...args) => execFileSync(`/usr/bin/${cmd}`, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const xTry = (cmd, ...args) => xTryOn(display, cmd, ...args);
  const browserStarts = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).length : 0);
  const windowState = (w) => xTry('xprop', '-id', w, 'WM_STATE', '_NET_WM_STATE');
  const activeWindow = () => Number.parseInt(xTry('xprop', '-root', '_NET_ACTIVE_WINDOW').split('#')[1] ?? '0', 16);

  before(async () => {
    ({ proc: xvfb, display } = await startXvfb());
    wm = await startOpenbox(display);
    // The real chromium, found first on PATH, behind a line that counts its starts.
    const bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'chromium'), `#!/bin/sh\necho start >>'${record}'\nexec /usr/bin/chromium "$@"\n`, { mode: 0o755 });
    inst = await startInterface({
      dataDir: path.join(work, 'data'),
      env: { PATH: `${bin}:${process.env.PATH}`, DISPLAY: display, WAYLAND_DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: '' },
    }).ready();
  });

  after(() => {
    inst?.kill();
    // Only the browser started on this test's profile folder.
    killAll(pidsWithArg(`--user-data-dir=${work}`));
    wm?.kill();
    xvfb?.kill();
  });

  test('opens on a launch address, and a second start restores the window without a browser', async () => {
    const found = await waitFor(() => xTry('xdotool', 'search', '--name', '^VELMARO VPN$').trim().split('\n')[0], 20000, 'the window');
    const win = Number(found);
    assert.equal(browserStarts(), 1);

    // No process shows the session token on its command line.
    for (const { pid, cmdline } of cmdlines()) {
      assert.equal(cmdline.includes(inst.token), false, `pid ${pid}: ${cmdline.replaceAll('\0', ' ')}`);
      if (cmdline.includes(`--user-data-dir=${work}`) && cmdline.includes('--app='))
        assert.match(cmdline, new RegExp(`--app=http://${inst.addr}/open\\?c=[0-9a-f]{32}[\\s\0]`));
    }

    x('xdotool', 'windowminimize', String(win));
    await waitFor(() => /Iconic/.test(windowState(win)), 5000, 'the window minimised');

    const second = startInterface({ dataDir: inst.dataDir, runtimeDir: inst.runtimeDir, env: { DISPLAY: display, PATH: `${path.join(work, 'bin')}:${process.env.PATH}` } });
    const exit = await Promise.race([second.exited, new Promise((r) => setTimeout(r, 10000, null).unref())]);
    second.kill();
    assert.deepEqual(exit, { code: 0, signal: null });

    await waitFor(() => /window state: Normal/.test(windowState(win)) && !/HIDDEN/.test(windowState(win)), 5000, 'the window restored');
    await waitFor(() => activeWindow() === win, 5000, 'the window active');
    await sleep(500);
    assert.equal(browserStarts(), 1, 'no second browser');

    screenshot(display, path.join(repo, 'build/screenshots/desktop-window-restored.png'));
  });
});

describe('a window left by a process that quit', { skip: (missing.length > 0 || !fs.existsSync(trayHostExe)) && 'missing programs' }, () => {
  let xvfb, wm, display, bus, host;
  const running = [];
  const work = tempDir('velmaro-desktop-');
  const record = path.join(work, 'browser-starts');
  const bin = path.join(work, 'bin');
  const xTry = (cmd, ...args) => xTryOn(display, cmd, ...args);
  const browserStarts = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).length : 0);
  const liveWindows = () => xTry('xdotool', 'search', '--name', '^VELMARO VPN$').trim().split('\n').filter(Boolean).map(Number);
  const browserApps = () => cmdlines().filter(({ cmdline }) => cmdline.includes(`--user-data-dir=${work}`) && cmdline.includes('--app='))
    .map(({ cmdline }) => cmdline.match(/--app=(\S+?)[\s\0]/)?.[1]);
  const start = () => {
    const inst = startInterface({
      dataDir: path.join(work, 'data'),
      env: { PATH: `${bin}:${process.env.PATH}`, DISPLAY: display, WAYLAND_DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    running.push(inst);
    return inst.ready();
  };

  before(async () => {
    ({ proc: xvfb, display } = await startXvfb());
    wm = await startOpenbox(display);
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'chromium'), `#!/bin/sh\necho start >>'${record}'\nexec /usr/bin/chromium "$@"\n`, { mode: 0o755 });
    bus = await startSessionBus(work);
    host = await TrayHost.start(bus.address);
  });

  after(() => {
    for (const inst of running) inst.kill();
    killAll(pidsWithArg(`--user-data-dir=${work}`));
    host?.stop();
    bus?.proc.kill();
    wm?.kill();
    xvfb?.kill();
  });

  test('quit from the tray with the window open, start again: a new window on the new port', async () => {
    const first = await start();
    await host.registration();
    const [oldWindow] = await waitFor(() => liveWindows().length === 1 && liveWindows(), 20000, 'the first window');
    await sleep(1500); // the page polls its state
    await host.click('Quitter');
    assert.deepEqual(await first.exited, { code: 0, signal: null });
    // The page heard of the quit: it closed itself or gave up the live title.
    await waitFor(() => !liveWindows().includes(oldWindow), 5000, 'the old window no longer titled as the live one');
    assert.equal(browserStarts(), 1);
    screenshot(display, path.join(repo, 'build/screenshots/desktop-after-quit.png'));

    const second = await start();
    assert.notEqual(second.port, first.port);
    // Only the new page can bear the live title now (the old one gave it up for good, and X
    // may hand the new window the old one's identifier).
    await waitFor(() => liveWindows().length === 1, 20000, 'a new window');
    assert.equal(browserStarts(), 2, 'a browser started for the new address');
    await sleep(1500); // its first state on screen
    const apps = browserApps();
    assert.ok(apps.some((a) => a.startsWith(`http://${second.addr}/open?c=`)), `browsers: ${apps.join(' ')}`);
    screenshot(display, path.join(repo, 'build/screenshots/desktop-new-window-after-quit.png'));
  });
});
