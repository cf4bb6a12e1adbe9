// The Linux wizard's surroundings, in the private mount namespace that the caller runs in
// (unshare --mount, as root): empty folders over the system folders that an installation
// writes, a stand-in pkexec at the system path the wizard runs, answered by an elevation agent
// in this process, and the wizard run as an unprivileged user from its Downloads folder.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { StandInBrowser, linuxExe, tempDir } from '../integration/lib.mjs';
import { processGone, waitFor } from './lib.mjs';

export const USER = 'nobody';
export const UID = 65534;
export const installedExe = '/opt/velmaro-vpn/velmaro-vpn';
export const helperSocket = '/run/velmaro-vpn/helper.sock';
// The account endpoint for every process started here: a closed loopback port.
const CLOSED_API = 'http://127.0.0.1:9/api/vpn_app.php';

// Only in a mount namespace of its own may this process lay folders over the system's: the
// one it was started from is named by VELMARO_OUTER_MNT (tests/setup/linux.sh).
export function inPrivateMountNamespace() {
  const outer = process.env.VELMARO_OUTER_MNT;
  try {
    return process.getuid() === 0 && !!outer && fs.readlinkSync('/proc/self/ns/mnt') !== outer;
  } catch {
    return false;
  }
}

const mount = (...args) => execFileSync('/usr/bin/mount', args, { stdio: 'ignore' });
const umount = (target) => execFileSync('/usr/bin/umount', ['-l', target], { stdio: 'ignore' });

// Empty folders over those the installation writes; gives the undo.
const SYSTEM_FOLDERS = ['/opt', '/etc/systemd/system', '/usr/share/applications', '/usr/share/icons', '/usr/share/metainfo', '/usr/local/bin',
  '/var/lib/velmaro-vpn', '/run/velmaro-vpn'];
export function privateSystemFolders() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmaro-mounts-'));
  const mounted = [];
  // A folder the machine lacks is made inside an overlay of its parent, whose changes go to
  // `scratch`: no mount point is ever left on the machine's own disk.
  const privateFolder = (dir) => {
    if (fs.existsSync(dir)) return;
    const parent = path.dirname(dir);
    privateFolder(parent);
    const tag = parent.replaceAll('/', '_');
    if (!fs.existsSync(path.join(scratch, `${tag}.up`))) {
      for (const d of ['up', 'work']) fs.mkdirSync(path.join(scratch, `${tag}.${d}`));
      mount('-t', 'overlay', 'overlay', '-o', `lowerdir=${parent},upperdir=${scratch}/${tag}.up,workdir=${scratch}/${tag}.work`, parent);
      mounted.push(parent);
    }
    fs.mkdirSync(dir);
  };
  for (const d of SYSTEM_FOLDERS) {
    privateFolder(d);
    mount('-t', 'tmpfs', 'tmpfs', d);
    mounted.push(d);
  }
  return () => {
    for (const d of mounted.reverse()) umount(d);
    fs.rmSync(scratch, { recursive: true, force: true });
  };
}

// The processes whose executable is `file` (same device and inode).
export function pidsOf(file) {
  let want;
  try {
    const s = fs.statSync(file);
    want = `${s.dev}:${s.ino}`;
  } catch {
    return [];
  }
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => {
    try {
      const s = fs.statSync(`/proc/${d}/exe`);
      return `${s.dev}:${s.ino}` === want && !processGone(Number(d));
    } catch {
      return false;
    }
  }).map(Number);
}

// Where the wizard finds pkexec: the first of its system folders that holds one, or else the
// last folder it looks in that precedes no pkexec (this machine may have none).
function pkexecTarget() {
  for (const dir of ['/usr/sbin', '/usr/bin', '/sbin', '/bin', '/usr/local/sbin', '/usr/local/bin']) {
    const p = path.join(dir, 'pkexec');
    if (fs.existsSync(p)) return { file: p };
  }
  return { dir: '/usr/local/sbin' };
}

// The answers of a polkit agent, in pkexec's own exit codes.
export const DISMISSED = 126;
// Granted: the program runs as root. Ungranted: it runs as the caller (to see it fail).
export const GRANT = 'grant';
export const AS_CALLER = 'caller';

// pkexec's stand-in asks this agent, which answers as the user at the prompt would: `answer`
// (replaceable per test) gets the request { argv, uid } and gives an exit code, GRANT or
// AS_CALLER. Like pkexec, the stand-in then becomes the program (it stays the asking
// process's child), with a clean environment, without the caller's display or session, and
// with PKEXEC_UID. Root comes from a set-user-ID copy of setpriv on a tmpfs that only this
// mount namespace sees.
export class ElevationAgent {
  constructor() {
    this.dir = tempDir('velmaro-pkexec-');
    fs.chmodSync(this.dir, 0o755);
    this.socket = path.join(this.dir, 'agent.sock');
    this.requests = [];
    this.answer = () => DISMISSED;
  }

  async start() {
    this.server = net.createServer((sock) => {
      let got = '';
      sock.on('data', async (d) => {
        got += d;
        if (!got.includes('\n')) return;
        const req = JSON.parse(got);
        this.requests.push(req);
        sock.end(String(await this.answer(req)) + '\n');
      });
      sock.on('error', () => {});
    });
    await new Promise((resolve) => this.server.listen(this.socket, resolve));
    fs.chmodSync(this.socket, 0o666);
    this.bin = path.join(this.dir, 'bin');
    fs.mkdirSync(this.bin, { mode: 0o755 });
    mount('-t', 'tmpfs', '-o', 'mode=0755', 'tmpfs', this.bin);
    const elevate = path.join(this.bin, 'elevate');
    fs.copyFileSync('/usr/bin/setpriv', elevate);
    fs.chmodSync(elevate, 0o4755);
    const ask = path.join(this.bin, 'ask');
    fs.writeFileSync(ask, `const s = require('net').connect(${JSON.stringify(this.socket)});
let got = '';
s.on('connect', () => s.write(JSON.stringify({ argv: process.argv.slice(2), uid: process.getuid() }) + '\\n'));
s.on('data', (d) => (got += d));
s.on('end', () => process.stdout.write(got.trim()));
s.on('error', () => process.stdout.write('127'));
`, { mode: 0o644 });
    const standIn = path.join(this.bin, 'pkexec');
    fs.writeFileSync(standIn, `#!/bin/sh
# Stands in for pkexec: asks the test's agent, then runs the program in its place.
answer=$(${process.execPath} ${ask} "$@")
uid=$(id -u)
clean="PATH=/usr/sbin:/usr/bin:/sbin:/bin PKEXEC_UID=$uid SHELL=/bin/sh LANG=C.UTF-8"
case $answer in
${GRANT}) exec /usr/bin/env -i $clean HOME=/root USER=root LOGNAME=root ${elevate} --reuid=0 --regid=0 --clear-groups "$@" ;;
${AS_CALLER}) exec /usr/bin/env -i $clean "$@" ;;
*) exit "$answer" ;;
esac
`, { mode: 0o755 });
    const target = pkexecTarget();
    this.mounts = [this.bin];
    if (target.file) {
      mount('--bind', standIn, target.file);
      this.mounts.unshift(target.file);
    } else {
      mount('--bind', this.bin, target.dir);
      this.mounts.unshift(target.dir);
    }
    return this;
  }

  stop() {
    for (const m of this.mounts ?? []) umount(m);
    this.server?.close();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// A helper that answers "hello" with another version (an older installation's).
export async function helperOfVersion(version) {
  fs.rmSync(helperSocket, { force: true });
  const server = net.createServer((sock) => {
    sock.on('data', () => sock.end(JSON.stringify({ ok: true, err: '', version }) + '\n'));
    sock.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(helperSocket, resolve));
  fs.chmodSync(helperSocket, 0o666);
  return server;
}

// One "hello" over the helper's socket: its reply, or the error's code.
export function helperHello() {
  return new Promise((resolve) => {
    const s = net.connect(helperSocket);
    let out = '';
    const timer = setTimeout(() => { s.destroy(); resolve('timeout'); }, 3000);
    s.on('connect', () => s.write(JSON.stringify({ cmd: 'hello' }) + '\n'));
    s.on('data', (d) => (out += d));
    s.on('end', () => { clearTimeout(timer); resolve(out.trim()); });
    s.on('error', (e) => { clearTimeout(timer); resolve(e.code); });
  });
}

// The folders of the sessions made so far, for removeSessions.
const sessionDirs = [];
export function removeSessions() {
  for (const d of sessionDirs.splice(0)) fs.rmSync(d, { recursive: true, force: true });
}

// A folder of the unprivileged user's own.
function userDir(prefix, mode = 0o700) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  sessionDirs.push(d);
  fs.chownSync(d, UID, UID);
  fs.chmodSync(d, mode);
  return d;
}

// The user's home with a downloaded copy of the build in Downloads, their runtime and data
// folders, and a lingering stand-in browser on their PATH.
export function userSession() {
  const home = userDir('velmaro-home-', 0o755);
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(downloads);
  const download = path.join(downloads, 'velmaro-vpn');
  fs.copyFileSync(linuxExe, download);
  fs.chmodSync(download, 0o755);
  for (const p of [downloads, download]) fs.chownSync(p, UID, UID);
  const browser = new StandInBrowser({ linger: true, owner: UID });
  sessionDirs.push(browser.dir);
  return { home, download, runtime: userDir('velmaro-xdg-'), data: userDir('velmaro-data-'), browser };
}

// Runs `exe` (the download unless told) as the unprivileged user in `session`, with nothing
// of this process's environment but what a desktop session gives.
export function runAsUser(session, exe = session.download, args = []) {
  const env = {
    PATH: `${session.browser.dir}:/usr/bin:/bin`, HOME: session.home, XDG_RUNTIME_DIR: session.runtime,
    VELMARO_DATA: session.data, VELMARO_API: CLOSED_API, DISPLAY: ':987654', DBUS_SESSION_BUS_ADDRESS: '',
    LANG: 'C.UTF-8',
  };
  const pairs = Object.entries(env).map(([k, v]) => `${k}=${v}`);
  const proc = spawn('/usr/sbin/runuser', ['-u', USER, '--', '/usr/bin/env', '-i', ...pairs, exe, ...args],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return { proc, exited, get stderr() { return stderr; } };
}

// Ends what a check left running: the wizard (the stand-in browser's parent) and the
// browser's process group, by their ids.
export function endWizard(run, start) {
  for (const pid of [start?.ppid, run?.proc.pid].filter(Boolean)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  if (start?.pgid) {
    try { process.kill(-start.pgid, 'SIGKILL'); } catch { /* already gone */ }
  }
}

// The user's ui.addr once the application wrote it.
export async function uiAddr(session, timeoutMs = 10000) {
  const file = path.join(session.data, 'ui.addr');
  return waitFor(() => {
    try {
      const t = fs.readFileSync(file, 'utf8');
      return t.endsWith('\n') ? t.trim() : null;
    } catch { return null; }
  }, timeoutMs, 'ui.addr');
}
