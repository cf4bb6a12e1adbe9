// The Windows edition's desktop under Wine: the build installed into the test Wine prefix and
// its installed copy run on a virtual display of our own, where Wine's explorer shows the
// notification area as a window titled "Wine System Tray" (no window manager offers one).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { WineInstall, haveWineInstall, tempDir, waitFor } from '../integration/lib.mjs';
import { xTry } from './desktop_util.mjs';

const wineserver = '/usr/lib/wine/wineserver64';
export const haveWineDesktop = haveWineInstall && fs.existsSync(wineserver);

export class WineDesktop extends WineInstall {
  constructor(display) {
    const work = tempDir('velmaro-wine-desktop-');
    super(work, { DISPLAY: display });
    this.display = display;
    this.work = work;
  }

  // A wineserver started for another display would give its desktop, and so its notification
  // area, to this run: the prefix's server is ended first, and again at the end.
  endWineserver() {
    try {
      execFileSync(wineserver, ['-k'], { env: { ...process.env, ...this.env }, stdio: 'ignore' });
    } catch { /* none ran */ }
  }

  // Installs the build into the prefix and starts the installed copy.
  async start() {
    this.endWineserver();
    fs.mkdirSync(this.env.WINEPREFIX, { recursive: true });
    this.install();
    this.startedAt = Date.now();
    this.inst = await this.startInstalled({ dataDir: path.join(this.work, 'data') }).ready(30000);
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

  stop() {
    this.inst?.kill();
    // Without a display, so that the uninstaller's closing message box does not wait for a
    // click; a fresh wineserver, as the one running holds this run's display.
    this.endWineserver();
    this.uninstall({ display: false });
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
