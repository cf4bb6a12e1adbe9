// Shared pieces of the lab tests: the namespace lab, a helper daemon inside the client
// namespace with its own run and state folders, and a raw client of the helper socket.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { sleep } from '../integration/lib.mjs';

export { procStatusKiB, sleep, waitFor } from '../integration/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const labTool = path.join(root, 'tools/lab/lab');
export const exe = process.env.VELMARO_LINUX_EXE ?? path.join(root, 'build/linux/velmaro-vpn');
export const IP = fs.existsSync('/usr/sbin/ip') ? '/usr/sbin/ip' : '/usr/bin/ip';
const WG = '/usr/bin/wg';

// Creates the lab; its teardown is registered by the caller (after(), always run).
export function labUp(suffix) {
    let out;
    try {
        out = execFileSync(labTool, ['up', suffix], { encoding: 'utf8' });
    } catch (e) {
        // What a half-made lab created goes too: its caller has no teardown for it yet.
        labDown(suffix);
        throw e;
    }
    const vars = {};
    for (const line of out.split('\n')) {
        const m = line.match(/^(\w+)=(.*)$/);
        if (m) vars[m[1]] = m[2].replace(/^'(.*)'$/, '$1');
    }
    return vars;
}
export function labDown(suffix) {
    try {
        execFileSync(labTool, ['down', suffix], { stdio: 'ignore' });
    } catch {}
}

export function inNs(ns, cmd, args, opts = {}) {
    return execFileSync(IP, ['netns', 'exec', ns, cmd, ...args], { encoding: 'utf8', ...opts });
}
export function tryInNs(ns, cmd, args) {
    try {
        return { ok: true, out: inNs(ns, cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] }) };
    } catch (e) {
        return { ok: false, out: String(e.stdout ?? '') + String(e.stderr ?? '') };
    }
}
// Every route, rule and address of the namespace, to compare before and after.
export function routingSnapshot(ns) {
    return ['route show table all', '-6 route show table all', 'rule', '-6 rule', 'address']
        .map((a) => inNs(ns, IP, a.split(' ')).replace(/ +$/gm, ''))
        .join('\n---\n');
}
export function linkExists(ns, name) {
    return tryInNs(ns, IP, ['link', 'show', 'dev', name]).ok;
}
export function pingIn(ns, target, count) {
    const family = target.includes(':') ? ['-6'] : [];
    return tryInNs(ns, '/usr/bin/ping', [...family, '-c', String(count), '-i', '0.2', '-W', '1', target]);
}

export function wgKeys() {
    const priv = execFileSync(WG, ['genkey'], { encoding: 'utf8' }).trim();
    const pub = execFileSync(WG, ['pubkey'], { input: priv + '\n', encoding: 'utf8' }).trim();
    const psk = execFileSync(WG, ['genpsk'], { encoding: 'utf8' }).trim();
    return { priv, pub, psk };
}
export function addPeer(suffix, pub, psk) {
    execFileSync(labTool, ['add-peer', suffix, pub, psk]);
}
export function serverPeerTransfer(lab) {
    const out = inNs(lab.LAB_SERVER_NS, WG, ['show', lab.LAB_SERVER_WG, 'transfer']);
    const [, rx, tx] = out.trim().split('\t');
    return { rx: Number(rx ?? 0), tx: Number(tx ?? 0) };
}

export function params(lab, keys, allowed, keepalive = 25) {
    return {
        private_key: keys.priv,
        address: lab.LAB_CLIENT_ADDRESS,
        dns: lab.LAB_DNS,
        server_pub: lab.LAB_SERVER_PUB,
        psk: keys.psk,
        endpoint: lab.LAB_ENDPOINT,
        allowed,
        keepalive,
    };
}

// Applies `tunnelParams` (which must be taken) and resolves with the helper's answer to `up`.
export async function applyAndUp(helper, tunnelParams, upRequest = { cmd: 'up' }) {
    assert.deepEqual(await helper.call({ cmd: 'apply', params: tunnelParams }), { ok: true });
    return helper.call(upRequest);
}

// A helper daemon in the client namespace. `wrap(argv)` gives the command that runs the helper's
// own argv instead (a sandbox around it).
export class HelperDaemon {
    constructor(ns, dir, wrap = (argv) => argv) {
        this.ns = ns;
        this.wrap = wrap;
        this.run = path.join(dir, 'run');
        this.state = path.join(dir, 'state');
        this.sock = path.join(this.run, 'helper.sock');
    }
    async start() {
        this.proc = spawn(IP, ['netns', 'exec', this.ns, ...this.wrap([exe, '--helper'])], {
            env: { ...process.env, VELMARO_RUN: this.run, VELMARO_STATE: this.state },
            stdio: 'ignore',
        });
        this.exited = new Promise((r) => this.proc.on('exit', (code) => r(code)));
        for (let i = 0; i < 200; i++) {
            if (fs.existsSync(this.sock)) {
                try {
                    await this.call({ cmd: 'hello' });
                    return;
                } catch {}
            }
            await sleep(25);
        }
        throw new Error('helper did not start');
    }
    async stop() {
        if (!this.proc || this.proc.exitCode !== null) return this.proc?.exitCode;
        this.proc.kill('SIGTERM');
        return this.exited;
    }
    call(obj) {
        return this.raw(JSON.stringify(obj) + '\n').then((line) => JSON.parse(line));
    }
    // Sends `data` (then ends our side when `end`) and resolves with the reply line, '' when
    // the helper closed without one.
    raw(data, { end = false, timeoutMs = 65000 } = {}) {
        return new Promise((resolve, reject) => {
            const c = net.createConnection(this.sock);
            let got = '';
            const timer = setTimeout(() => {
                c.destroy();
                reject(new Error('no reply'));
            }, timeoutMs);
            c.on('connect', () => (end ? c.end(data) : c.write(data)));
            c.on('data', (d) => (got += d));
            c.on('error', (e) => {
                clearTimeout(timer);
                reject(e);
            });
            c.on('close', () => {
                clearTimeout(timer);
                resolve(got.split('\n')[0]);
            });
        });
    }
}

// A lab with the client's keys let in on the server and a helper in the client namespace;
// `close` (for after()) removes the tunnel, stops the helper and takes everything down.
// `ready(dir)` runs on the helper's folder before it starts.
export async function helperLab(sfx, { dirPrefix = 'velmaro-lab-', ready = () => {}, wrap } = {}) {
    const lab = labUp(sfx);
    const keys = wgKeys();
    addPeer(sfx, keys.pub, keys.psk);
    const dir = tempDir(dirPrefix);
    ready(dir);
    const helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir, wrap);
    const close = async () => {
        try {
            await helper.call({ cmd: 'remove' });
        } catch {}
        await helper.stop();
        labDown(sfx);
        fs.rmSync(dir, { recursive: true, force: true });
    };
    try {
        await helper.start();
    } catch (e) {
        await close();
        throw e;
    }
    return { lab, keys, dir, helper, close };
}

// A HelperDaemon command: the helper in a mount namespace of its own (private: nothing
// propagates to the host's, and its mounts vanish with it) where each [source, target] of
// `binds` is bound over its target. A target must already exist and be no symbolic link, and
// is checked to be a mount point before the helper starts: the folders around it are still
// the host's, so a program that replaced the target by a rename would change the host's file.
export function privateMounts(binds) {
    const script =
        'set -e; while [ "$1" != -- ]; do test ! -L "$2"; mount --bind "$1" "$2"; mountpoint -q "$2"; shift 2; done; shift; exec "$@"';
    return (argv) => [
        '/usr/bin/unshare', '--mount', '--propagation', 'private',
        '/bin/sh', '-c', script, 'sh', ...binds.flat(), '--', ...argv,
    ];
}

export function tempDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function suffix() {
    return Math.random().toString(36).slice(2, 8).replace(/[^a-z0-9]/g, 'x');
}

function cmdlineOf(pid) {
    try {
        return fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').slice(0, -1);
    } catch {
        return null;
    }
}
function parentOf(pid) {
    try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
        return 0;
    }
}
function allPids() {
    return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number);
}

// The tunnel service processes of the given state folder. The programs a tunnel service
// starts (wireguard-go, ip, wg) show its command line between their fork and their exec, so a
// match whose parent matches too is one of those, not a second tunnel service.
export function tunnelServicePids(stateDir) {
    const isService = (p) => {
        const argv = cmdlineOf(p);
        return argv?.[1] === '--tunnelservice' && argv[2]?.startsWith(stateDir + '/');
    };
    return allPids().filter((p) => isService(p) && !isService(parentOf(p)));
}

// The wireguard-go process that serves the userspace tunnel `name`.
export function wireguardGoPids(name) {
    return allPids().filter((p) => {
        const argv = cmdlineOf(p);
        return argv?.length > 1 && path.basename(argv[0]) === 'wireguard-go' && argv.at(-1) === name;
    });
}

// Tunnel processes of ours for the given state folder.
export function runnerPids(stateDir) {
    const needle = `--tunnelservice\0${stateDir}/`;
    const pids = [];
    for (const p of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(p)) continue;
        try {
            if (fs.readFileSync(`/proc/${p}/cmdline`, 'latin1').includes(needle)) pids.push(p);
        } catch {}
    }
    return pids;
}


// Every packet that leaves the client namespace on its uplink, but those a full tunnel may
// send: its own UDP to the endpoint, ARP, and IPv6 router and neighbour discovery. Taken with
// tcpdump in the namespace; `stop` resolves with the packets seen, one line each.
export class UplinkCapture {
    constructor(lab, endpoint = lab.LAB_ENDPOINT) {
        const [host, port] = [endpoint.slice(0, endpoint.lastIndexOf(':')), endpoint.slice(endpoint.lastIndexOf(':') + 1)];
        this.filter =
            `not (udp and dst host ${host} and dst port ${port}) and not arp and ` +
            'not (icmp6 and ip6[40] >= 133 and ip6[40] <= 136)';
        this.ns = lab.LAB_CLIENT_NS;
        this.uplink = lab.LAB_UPLINK;
    }
    async start() {
        this.proc = spawn(IP, ['netns', 'exec', this.ns, TCPDUMP, '-i', this.uplink, '-n', '-l', '-Q', 'out', '-p', this.filter], {
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        this.lines = [];
        let err = '';
        this.proc.stdout.on('data', (d) => this.lines.push(...String(d).split('\n').filter(Boolean)));
        this.proc.stderr.on('data', (d) => (err += d));
        this.done = new Promise((r) => this.proc.on('exit', r));
        for (let i = 0; i < 200 && !/listening on/.test(err); i++) await sleep(25);
        if (!/listening on/.test(err)) throw new Error(`tcpdump did not start: ${err}`);
    }
    async stop() {
        await sleep(300); // what was sent last reaches the capture
        this.proc.kill('SIGINT');
        await this.done;
        return this.lines;
    }
}
const TCPDUMP = fs.existsSync('/usr/bin/tcpdump') ? '/usr/bin/tcpdump' : '/usr/sbin/tcpdump';
