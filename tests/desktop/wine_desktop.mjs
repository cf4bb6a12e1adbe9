// The Windows edition's desktop under Wine: the build installed into the test Wine prefix and
// its installed copy run on a virtual display of our own, where Wine's explorer shows the
// notification area as a window titled "Wine System Tray" (no window manager offers one).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startInterface, tempDir, waitFor, wine, windowsExe } from '../integration/lib.mjs';
import { xTry } from './desktop_util.mjs';

const repo = path.resolve(import.meta.dirname, '../..');
const wineserver = '/usr/lib/wine/wineserver64';
// Wine hands the default handler's addresses to the host's browser: in this prefix they go to
// a stand-in that records them instead (tests/wine/record-url, copied beside the tests).
const recordUrl = path.join(path.dirname(windowsExe), 'tests', 'record-url');
export const haveWineDesktop = [windowsExe, recordUrl, wine, wineserver].every((f) => fs.existsSync(f));

export class WineDesktop {
  constructor(display) {
    this.display = display;
    this.work = tempDir('velmaro-wine-desktop-');
    this.opened = path.join(this.work, 'opened');
    this.env = {
      WINEPREFIX: process.env.WINEPREFIX ?? path.join(repo, 'build/wine/prefix'),
      WINEDLLOVERRIDES: 'mscoree,mshtml=',
      WINEDEBUG: '-all',
      VELMARO_URL_RECORD: this.opened,
      DISPLAY: display,
    };
    this.installed = path.join(this.env.WINEPREFIX, 'drive_c/Program Files/VELMARO VPN/velmaro-vpn.exe');
  }

  #wine(exe, args, { display = true, timeout = 120000 } = {}) {
    const env = { ...process.env, ...this.env };
    if (!display) delete env.DISPLAY;
    execFileSync(wine, [exe, ...args], { env, stdio: 'ignore', timeout });
  }

  // A wineserver started for another display would give its desktop, and so its notification
  // area, to this run: the prefix's server is ended first, and again at the end.
  endWineserver() {
    try {
      execFileSync(wineserver, ['-k'], { env: { ...process.env, ...this.env }, stdio: 'ignore' });
    } catch { /* none ran */ }
  }

  // Installs the build into the prefix (the application runs only as the installed copy with
  // its helper service) and starts the installed copy.
  async start() {
    this.endWineserver();
    fs.mkdirSync(this.env.WINEPREFIX, { recursive: true });
    this.#wine('reg', ['add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', recordUrl, '/f']);
    this.#wine(windowsExe, ['--install']);
    this.startedAt = Date.now();
    this.inst = await startInterface({ windows: true, exe: this.installed, env: this.env, dataDir: path.join(this.work, 'data') }).ready(30000);
    return this.inst;
  }

  // The notification area's window once it holds an icon: { id, x, y, width, height }.
  async trayWindow(ms = 20000) {
    return waitFor(() => {
      const id = xTry(this.display, 'xdotool', 'search', '--onlyvisible', '--name', '^Wine System Tray$').trim().split('\n')[0];
      return id ? this.geometry(id) : null;
    }, ms, 'the Wine System Tray window');
  }

  geometry(id) {
    const g = Object.fromEntries(xTry(this.display, 'xdotool', 'getwindowgeometry', '--shell', id).trim().split('\n').map((l) => l.split('=')));
    return { id, x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
  }

  // The visible top-level windows of the program under test (its popup menu once open).
  programWindows() {
    return xTry(this.display, 'xdotool', 'search', '--onlyvisible', '--class', '^velmaro-vpn\\.exe$').trim().split('\n').filter(Boolean)
      .map((id) => this.geometry(id));
  }

  // The interface's own process: the one Wine started for the command, not the helper service.
  interfacePid() {
    const cmdline = fs.readFileSync(`/proc/${this.inst.proc.pid}/cmdline`, 'utf8');
    if (!cmdline.includes('velmaro-vpn.exe')) throw new Error(`pid ${this.inst.proc.pid} runs ${cmdline}`);
    return this.inst.proc.pid;
  }

  openedUrls() {
    return fs.existsSync(this.opened) ? fs.readFileSync(this.opened, 'utf8').split('\n').filter(Boolean) : [];
  }

  stop() {
    this.inst?.kill();
    // Without a display, so that the uninstaller's closing message box does not wait for a
    // click; a fresh wineserver, as the one running holds this run's display.
    this.endWineserver();
    try {
      this.#wine(this.installed, ['--uninstall'], { display: false });
    } catch { /* the next run installs over it */ }
    this.endWineserver();
    fs.rmSync(this.work, { recursive: true, force: true });
  }
}

// The pixels of a window's picture that have exactly the colour `rgb`, as [x, y] in the
// window; ImageMagick writes them out one a line.
export function pixelsOfColour(display, windowId, [r, g, b]) {
  const text = execFileSync('/usr/bin/import', ['-window', windowId, '-depth', '8', 'txt:-'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', maxBuffer: 64 << 20 });
  const out = [];
  for (const line of text.split('\n')) {
    const m = /^(\d+),(\d+): \((\d+),(\d+),(\d+)/.exec(line);
    if (m && Number(m[3]) === r && Number(m[4]) === g && Number(m[5]) === b) out.push([Number(m[1]), Number(m[2])]);
  }
  return out;
}
