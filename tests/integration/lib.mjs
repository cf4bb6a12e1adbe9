// Shared helpers of the black-box tests: start the real interface process with private
// per-user state, and talk HTTP to it with full control over every header.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const repo = path.resolve(import.meta.dirname, '../..');
export const linuxExe = process.env.VELMARO_LINUX_EXE ?? path.join(repo, 'build/linux/velmaro-vpn');
export const windowsExe = process.env.VELMARO_WINDOWS_EXE ?? path.join(repo, 'build/windows/velmaro-vpn.exe');
export const wine = process.env.VELMARO_WINE ?? '/usr/lib/wine/wine64';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const programVersion = fs.readFileSync(path.join(repo, 'src/core/version.h'), 'utf8').match(/kVersion\[\] = "([^"]+)"/)[1];

// A stand-in helper on a socket of its own: "hello" gets the program's version, every other
// request the reply `answer(cmd)` gives. Returns its run folder (VELMARO_RUN) and its server.
export function startHelperStandIn(answer) {
  const run = tempDir('velmaro-run-');
  const server = net.createServer((sock) => {
    let got = '';
    sock.on('data', (d) => {
      got += d;
      const nl = got.indexOf('\n');
      if (nl < 0) return;
      let cmd = '';
      try { cmd = JSON.parse(got.slice(0, nl)).cmd; } catch { /* answered as unknown */ }
      const reply = cmd === 'hello' ? { ok: true, err: '', version: programVersion } : answer(cmd);
      sock.end(JSON.stringify(reply) + '\n');
    });
    sock.on('error', () => {});
  });
  server.listen(path.join(run, 'helper.sock'));
  server.unref();
  return { run, server };
}

// The interface runs the application only as the installed copy with a current helper; any
// other copy runs the setup wizard. These tests run the build as the installed copy (its own
// folder is the install prefix) beside a stand-in helper that answers everything but "hello"
// as an unreachable helper reads, as no helper runs here.
let standInRun;
export function helperStandIn() {
  const unreachable = "Le service VELMARO VPN ne répond pas. Relancez l'application pour le réparer.";
  standInRun ??= startHelperStandIn(() => ({ ok: false, err: unreachable })).run;
  return standInRun;
}
export function asInstalledCopy(exe = linuxExe) {
  return { VELMARO_PREFIX: path.dirname(exe), VELMARO_RUN: helperStandIn() };
}

// Writes `secret` ({token, name, params}) as the device secret of `dataDir` with the devsecret
// tool, through the real Store; `env` is the environment the interface will run with.
export const devsecret = process.env.VELMARO_DEVSECRET ?? path.join(repo, 'build/linux/tools/devsecret/devsecret');
export function writeDeviceSecret(dataDir, secret, env = {}) {
  const r = spawnSync(devsecret, ['--json'], {
    input: JSON.stringify(secret),
    env: { ...process.env, ...env, VELMARO_DATA: dataDir },
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`devsecret failed: ${r.stderr}`);
  return r.stdout.trim();
}

export function tempDir(prefix = 'velmaro-it-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM", ...).
export function procStatusKiB(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!m) throw new Error(`no ${field} for process ${pid}`);
  return Number(m[1]);
}

// Windows paths of the Wine drive that maps the Unix root.
export const winePath = (p) => 'Z:' + p.replaceAll('/', '\\');

// The Windows edition installed into the test Wine prefix: the application runs only as the
// installed copy with its helper service (any other copy runs the setup wizard). Wine hands the
// default handler's addresses to the host's browser: in this prefix they go to a stand-in that
// records them in `opened` instead (tests/wine/record-url, copied beside the tests).
export const recordUrl = path.join(path.dirname(windowsExe), 'tests', 'record-url');
export const haveWineInstall = [windowsExe, recordUrl, wine].every((f) => fs.existsSync(f));
export class WineInstall {
  constructor(work, env = {}) {
    this.opened = path.join(work, 'opened');
    this.env = {
      WINEPREFIX: process.env.WINEPREFIX ?? path.join(repo, 'build/wine/prefix'),
      WINEDLLOVERRIDES: 'mscoree,mshtml=',
      WINEDEBUG: '-all',
      VELMARO_URL_RECORD: this.opened,
      ...env,
    };
    this.installed = path.join(this.env.WINEPREFIX, 'drive_c/Program Files/VELMARO VPN/velmaro-vpn.exe');
  }

  wineRun(exe, args, { display = true, timeout = 120000 } = {}) {
    const env = { ...process.env, ...this.env };
    if (!display) delete env.DISPLAY;
    execFileSync(wine, [exe, ...args], { env, stdio: 'ignore', timeout });
  }

  install() {
    this.wineRun('reg', ['add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', recordUrl, '/f']);
    this.wineRun(windowsExe, ['--install']);
  }

  // The installed copy, started as startInterface does with `options`.
  startInstalled(options = {}) {
    return startInterface({ windows: true, exe: this.installed, env: this.env, ...options });
  }

  uninstall(options) {
    try {
      this.wineRun(this.installed, ['--uninstall'], options);
    } catch { /* the next run installs over it */ }
  }

  openedUrls() {
    return fs.existsSync(this.opened) ? fs.readFileSync(this.opened, 'utf8').split('\n').filter(Boolean) : [];
  }
}

// A stand-in for the browser, found first on PATH as "chromium": each start leaves a file
// with the time it started (ms since the epoch) and its arguments, one a line. A lingering one
// stays open like a real window until it is killed, with a child process of its own (as a
// browser has), and notes its parent, process group and child; `owner` (a uid) may run it.
export class StandInBrowser {
  constructor({ linger = false, owner = null } = {}) {
    this.dir = tempDir('velmaro-browser-');
    this.starts = path.join(this.dir, 'starts');
    fs.mkdirSync(this.starts);
    if (owner !== null) {
      fs.chmodSync(this.dir, 0o755);
      fs.chownSync(this.starts, owner, owner);
    }
    const stay = linger
      ? `sleep 600 &
echo "$PPID $(cut -d' ' -f5 /proc/$$/stat) $!" >"$f.proc"
`
      : '';
    const script = `#!/bin/sh
f=${this.starts}/$$
${stay}{ date +%s%3N; for a in "$@"; do printf '%s\\n' "$a"; done; } >"$f.tmp" && mv "$f.tmp" "$f.start"
${linger ? 'exec sleep 600\n' : ''}`;
    fs.writeFileSync(path.join(this.dir, 'chromium'), script, { mode: 0o755 });
  }
  // PATH leads to the stand-in; the display is one that no window manager answers on, so
  // that a window is always opened, never found.
  env() {
    return { PATH: `${this.dir}:${process.env.PATH}`, DISPLAY: ':987654', WAYLAND_DISPLAY: '' };
  }
  // The starts so far, oldest first: { at, args, pid }, and for a lingering one its parent,
  // process group and child { ppid, pgid, child }.
  list() {
    return fs.readdirSync(this.starts).filter((f) => f.endsWith('.start')).map((f) => {
      const [at, ...args] = fs.readFileSync(path.join(this.starts, f), 'utf8').trimEnd().split('\n');
      const pid = Number(f.slice(0, -'.start'.length));
      const start = { at: Number(at), args, pid };
      const proc = path.join(this.starts, pid + '.proc');
      if (fs.existsSync(proc)) {
        const [ppid, pgid, child] = fs.readFileSync(proc, 'utf8').trim().split(' ').map(Number);
        Object.assign(start, { ppid, pgid, child });
      }
      return start;
    }).sort((a, b) => a.at - b.at);
  }
  async next(count, timeoutMs = 5000) {
    return waitFor(() => (this.list().length >= count ? this.list()[count - 1] : null), timeoutMs, `browser start ${count}`);
  }
}

// Starts the interface process. Each call gets its own data and runtime folders unless
// given some (a second instance shares them on purpose). Without a display it opens no
// window; `env` may give it a stand-in browser and a display (StandInBrowser.env()).
// `prefix`: a program and its arguments that run the Linux edition in turn (it must exec it, so
// that the process is the interface's own), e.g. prlimit with other limits.
export function startInterface({ args = [], dataDir = tempDir(), runtimeDir = tempDir(), windows = false, exe = windowsExe, env = {}, prefix = [] } = {}) {
  const childEnv = { ...process.env, XDG_RUNTIME_DIR: runtimeDir, DISPLAY: '', WAYLAND_DISPLAY: '', ...env };
  let cmd, argv;
  if (windows) {
    cmd = wine;
    argv = [exe, ...args];
    childEnv.VELMARO_DATA = winePath(dataDir);
    childEnv.WINEDEBUG = '-all';
  } else {
    [cmd, ...argv] = [...prefix, linuxExe, ...args];
    childEnv.VELMARO_DATA = dataDir;
    for (const [k, v] of Object.entries(asInstalledCopy())) childEnv[k] ??= v;
  }
  const proc = spawn(cmd, argv, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  proc.stdout.on('data', (d) => (stdout += d));
  proc.stderr.on('data', () => {});
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const startedAt = Date.now();
  const instance = {
    proc, dataDir, runtimeDir, exited, startedAt,
    get stdout() { return stdout; },
    addrFile: path.join(dataDir, 'ui.addr'),
    async ready(timeoutMs = 10000) {
      const url = await waitFor(() => {
        try {
          const text = fs.readFileSync(this.addrFile, 'utf8');
          return text.endsWith('\n') ? text.trim() : null;
        } catch { return null; }
      }, timeoutMs, 'ui.addr');
      this.url = url;
      this.addr = new URL(url).host;
      this.port = Number(new URL(url).port);
      this.token = new URL(url).searchParams.get('t');
      this.cookie = `vvpn=${this.token}`;
      return this;
    },
    kill() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    },
  };
  return instance;
}

// One HTTP/1.1 request over a fresh socket, written byte for byte as given.
export function rawRequest(port, text, { timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    const timer = setTimeout(() => { sock.destroy(); reject(new Error('raw request timed out')); }, timeoutMs);
    sock.on('connect', () => sock.write(text));
    sock.on('data', (d) => (data = Buffer.concat([data, d])));
    sock.on('error', (e) => { clearTimeout(timer); reject(e); });
    sock.on('close', () => { clearTimeout(timer); resolve(parseResponse(data.toString('utf8'))); });
  });
}

// Writes `text` and resolves with the first whole response head and body (per its
// Content-Length), without waiting for the connection to close; rejects after `timeoutMs`.
export function firstResponse(port, text, { timeoutMs = 2000 } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let data = '';
    const done = (fn, v) => { clearTimeout(timer); sock.destroy(); fn(v); };
    const timer = setTimeout(() => done(reject, new Error('no response in time')), timeoutMs);
    sock.on('connect', () => sock.write(text));
    sock.on('error', (e) => done(reject, e));
    sock.on('data', (d) => {
      data += d;
      const r = parseResponse(data);
      const split = data.indexOf('\r\n\r\n');
      if (split >= 0 && Buffer.byteLength(r.body) >= Number(r.headers['content-length'] ?? 0)) done(resolve, r);
    });
  });
}

export function parseResponse(text) {
  const split = text.indexOf('\r\n\r\n');
  const head = split < 0 ? text : text.slice(0, split);
  const body = split < 0 ? '' : text.slice(split + 4);
  const [statusLine, ...lines] = head.split('\r\n');
  const headers = {};
  for (const l of lines) {
    const i = l.indexOf(':');
    if (i > 0) headers[l.slice(0, i).toLowerCase()] = l.slice(i + 1).trim();
  }
  return { status: Number(statusLine.split(' ')[1]), headers, body };
}

// A request with the usual headers of the page: right Host, the cookie, JSON for POST.
export function request(inst, method, target, { body = '', headers = {} } = {}) {
  const h = { Host: inst.addr, Cookie: inst.cookie, Connection: 'close', ...headers };
  if (method === 'POST' && !('Content-Type' in h)) h['Content-Type'] = 'application/json';
  if (body || method === 'POST') h['Content-Length'] = Buffer.byteLength(body);
  for (const k of Object.keys(h)) if (h[k] === undefined) delete h[k];
  const lines = Object.entries(h).map(([k, v]) => `${k}: ${v}`);
  return rawRequest(inst.port, `${method} ${target} HTTP/1.1\r\n${lines.join('\r\n')}\r\n\r\n${body}`);
}

export async function quit(inst) {
  const r = await request(inst, 'POST', '/api/quit');
  const exit = await Promise.race([inst.exited, sleep(10000).then(() => null)]);
  return { reply: r, exit };
}
