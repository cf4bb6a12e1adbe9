// Pieces of a desktop session for the checks that look at what a user sees: a virtual X
// display, a window manager, a private session bus and the notification host program that
// shows the tray's item (tests/tray_host), driven line by line.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { linuxExe, procStatusKiB, waitFor } from '../integration/lib.mjs';

export const trayHostExe = path.join(path.dirname(linuxExe), 'tests/velmaro_tray_host');

// The programs that are missing from the list, for a test's skip reason.
export const missingPrograms = (programs) => programs.filter((p) => !fs.existsSync(p));

// Xvfb on a display number of its own choosing, told on the descriptor we give it.
export async function startXvfb(size = '1280x960x24') {
  const proc = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', size],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let told = '';
  proc.stdio[3].on('data', (d) => (told += d));
  const display = await waitFor(() => (told.includes('\n') ? `:${told.trim()}` : null), 10000, 'Xvfb');
  return { proc, display };
}

// An X program's output on `display`, or '' when it fails.
export function xTry(display, cmd, ...args) {
  try {
    return execFileSync(`/usr/bin/${cmd}`, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

// openbox: a window manager that speaks EWMH, as the window opener's bring-to-front needs.
export async function startOpenbox(display) {
  const proc = spawn('/usr/bin/openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await waitFor(() => xTry(display, 'xprop', '-root', '_NET_SUPPORTING_WM_CHECK').includes('window id'), 10000, 'openbox');
  return proc;
}

// The whole screen as a PNG file.
export function screenshot(display, file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('/usr/bin/import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
}

// dbus-daemon on a socket path in `dir` (a path, not an abstract name, so that a network
// namespace reaches it too), with no service activation: nothing starts on it by itself.
export async function startSessionBus(dir) {
  const socket = path.join(dir, 'bus');
  const config = path.join(dir, 'bus.conf');
  fs.writeFileSync(config, `<busconfig><type>session</type><listen>unix:path=${socket}</listen><auth>EXTERNAL</auth>` +
    '<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy></busconfig>\n',
  { mode: 0o600 });
  const address = `unix:path=${socket}`;
  const proc = spawn('/usr/bin/dbus-daemon', ['--nofork', `--config-file=${config}`, `--address=${address}`], { stdio: 'ignore' });
  await waitFor(() => fs.existsSync(socket), 10000, 'dbus-daemon');
  return { proc, address };
}

// The notification host program on `address`: it owns the StatusNotifierWatcher's name and
// answers one JSON line per command (see tests/tray_host/tray_host_linux.cpp).
export class TrayHost {
  static async start(address) {
    const host = new TrayHost(address);
    await host.#event('ready', 10000);
    return host;
  }

  constructor(address) {
    this.proc = spawn(trayHostExe, [address], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.events = [];
    this.answers = [];
    this.waiters = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      (msg.event ? this.events : this.answers).push(msg);
      for (const w of this.waiters.splice(0)) w();
    });
  }

  async #next(list, pred, ms, what) {
    const end = Date.now() + ms;
    for (;;) {
      const i = list.findIndex(pred);
      if (i >= 0) return list.splice(i, 1)[0];
      if (Date.now() > end || this.proc.exitCode !== null) throw new Error(`tray host: no ${what} within ${ms} ms`);
      await new Promise((r) => {
        this.waiters.push(r);
        setTimeout(r, 100).unref();
      });
    }
  }
  #event(name, ms) {
    return this.#next(this.events, (e) => e.event === name, ms, `"${name}"`);
  }

  // The bus name of the next item that registers.
  async registration(ms = 10000) {
    return (await this.#event('registered', ms)).item;
  }

  // One command's answer (commands are answered in order).
  async ask(command) {
    this.proc.stdin.write(command + '\n');
    const answer = await this.#next(this.answers, () => true, 10000, `answer to "${command}"`);
    if (answer.error) throw new Error(`tray host: ${command}: ${answer.error}`);
    return answer;
  }

  // What the item shows, with its menu: { title, tooltip, icon, pixel, entries }.
  async view() {
    const state = await this.ask('state');
    return { ...state, entries: (await this.ask('menu')).entries };
  }

  // Polls the item until `pred` holds of its view; fails with the last view seen.
  async viewWithin(ms, pred, what) {
    const end = Date.now() + ms;
    for (;;) {
      const v = await this.view();
      if (pred(v)) return v;
      if (Date.now() > end) throw new Error(`tray: no ${what} within ${ms} ms; last: ${JSON.stringify(v)}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // Picks a menu entry by its label, as the user does; the answer of the Event call.
  async click(label) {
    const { entries } = await this.ask('menu');
    const entry = entries.find((e) => e.label === label);
    if (!entry) throw new Error(`tray: no entry "${label}" in ${JSON.stringify(entries)}`);
    return this.ask(`click ${entry.id}`);
  }

  stop() {
    if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
  }
}

// A process's resident memory (VmRSS) in KiB.
export const rssKiB = (pid) => procStatusKiB(pid, 'VmRSS');

// Every running process as { pid, cmdline }, its arguments separated by NUL characters.
export function cmdlines() {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      out.push({ pid: Number(pid), cmdline: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8') });
    } catch { /* gone */ }
  }
  return out;
}

// The processes whose command line holds `needle` (the browser on a test's profile folder).
export function pidsWithArg(needle) {
  return cmdlines().filter((p) => p.cmdline.includes(needle)).map((p) => p.pid);
}

export function killAll(pids) {
  for (const pid of pids) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}
