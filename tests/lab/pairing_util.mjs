// Pieces of the pairing lab: the account-service simulator on the lab's server side behind a
// TLS front for the build's account host, and the real interface process in the client
// namespace, driven over its local web API from inside that namespace.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { IP, exe, labDown, labTool, root, sleep } from './lab_util.mjs';

const CURL = '/usr/bin/curl';
const NODE = '/usr/bin/node';
const WG = '/usr/bin/wg';
const buildDir = path.dirname(exe);
export const simulatorExe =
    process.env.VELMARO_SIMULATOR ?? path.join(buildDir, 'tools/simulator/velmaro-simulator');
export const devsecretExe = process.env.VELMARO_DEVSECRET ?? path.join(buildDir, 'tools/devsecret/devsecret');
const caTool = path.join(root, 'tools/lab/ca/generate');
const frontScript = path.join(root, 'tools/lab/https-front.mjs');

export const UNREACHABLE = 'Impossible de joindre VELMARO. Vérifiez votre connexion.';

// A build-time setting of the executable under test, from the header its build generated.
export function buildSetting(name) {
    const header = fs.readFileSync(path.join(buildDir, 'generated/build_settings.h'), 'utf8');
    const m = header.match(new RegExp(`\\b${name}\\[\\] = "([^"]*)"`));
    if (!m) throw new Error(`no ${name} in build_settings.h`);
    return m[1];
}

// Runs a program to its end and resolves with its standard output; rejects on failure.
export function run(cmd, args, { input, timeoutMs = 40000 } = {}) {
    return new Promise((resolve, reject) => {
        const p = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'] });
        let out = '',
            err = '';
        const timer = setTimeout(() => p.kill('SIGKILL'), timeoutMs);
        p.stdout.on('data', (d) => (out += d));
        p.stderr.on('data', (d) => (err += d));
        p.on('error', reject);
        p.on('close', (code) => {
            clearTimeout(timer);
            if (code === 0) resolve(out);
            else reject(new Error(`${cmd} ${args.join(' ')}: exit ${code}: ${err}`));
        });
        p.stdin.end(input ?? '');
    });
}

// One HTTP exchange made by curl inside the namespace; the body goes through standard input
// so that nothing of it shows on a command line. Resolves with { status, headers, body }.
export async function nsHttp(ns, method, url, { headers = {}, body, insecure = false } = {}) {
    const args = ['netns', 'exec', ns, CURL, '-sS', '--max-time', '30', '-X', method, '-D', '-', '-o', '-'];
    if (insecure) args.push('--insecure');
    for (const [k, v] of Object.entries(headers)) args.push('-H', `${k}: ${v}`);
    if (body !== undefined) args.push('--data-binary', '@-');
    args.push(url);
    const out = await run(IP, args, { input: body });
    const split = out.indexOf('\r\n\r\n');
    const [statusLine, ...lines] = out.slice(0, split).split('\r\n');
    const h = {};
    for (const l of lines) {
        const i = l.indexOf(':');
        if (i > 0) h[l.slice(0, i).toLowerCase()] = l.slice(i + 1).trim();
    }
    return { status: Number(statusLine.split(' ')[1]), headers: h, body: out.slice(split + 4) };
}

// Starts a long-running program in a namespace; its standard error is kept for diagnosis.
function spawnInNs(ns, cmd, args, env = process.env) {
    const proc = spawn(IP, ['netns', 'exec', ns, cmd, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    proc.output = '';
    proc.stdout.on('data', (d) => (proc.output += d));
    proc.stderr.on('data', (d) => (proc.output += d));
    proc.exited = new Promise((r) => proc.on('exit', () => r()));
    return proc;
}

async function stopProc(proc) {
    if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
    proc.kill('SIGTERM');
    await Promise.race([proc.exited, sleep(3000)]);
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    await proc.exited;
}

export function pubkeyOf(privateKey) {
    return execFileSync(WG, ['pubkey'], { input: privateKey + '\n', encoding: 'utf8' }).trim();
}

// The account side of the lab: the simulator on the server's veth address (port 80), a TLS
// front on port 443 with a certificate of a CA made for this run, the client namespace's
// hosts file naming the account host (and the VPN endpoint) and its CA bundle with that CA.
// The simulator's hooks add and remove each paired device's peer on the lab's WireGuard
// server, and the tunnel it hands out is the lab server's.
//
// `allowed` is the tunnel's allowed addresses as handed out (default: the lab's split list).
export class AccountSide {
    constructor(lab, suffix, dir, { allowed } = {}) {
        this.lab = lab;
        this.suffix = suffix;
        this.dir = dir;
        this.allowed = allowed ?? lab.LAB_SPLIT_ALLOWED;
        this.address = lab.LAB_ENDPOINT.split(':')[0];
        this.host = buildSetting('kAccountHost');
        this.endpointHost = 'vpn-lab' + buildSetting('kDomainSuffix');
        this.certs = path.join(dir, 'certs');
        this.plainUrl = `http://${this.address}/api/vpn_app.php`;
    }

    async start() {
        execFileSync(caTool, [this.certs, this.host]);
        execFileSync(labTool, ['hosts', this.suffix, this.address, this.host, this.endpointHost]);
        execFileSync(labTool, ['trust', this.suffix, path.join(this.certs, 'ca.pem')]);
        this.psk = execFileSync(WG, ['genpsk'], { encoding: 'utf8' }).trim();
        const pskFile = (this.pskFile = path.join(this.dir, 'server.psk'));
        fs.writeFileSync(pskFile, this.psk + '\n', { mode: 0o600 });
        const hook = ['--pair-hook', labTool, '--pair-hook-arg', 'pair-hook', '--pair-hook-arg', this.suffix];
        hook.push('--pair-hook-arg', pskFile);
        hook.push('--unpair-hook', labTool, '--unpair-hook-arg', 'unpair-hook', '--unpair-hook-arg', this.suffix);
        this.sim = spawnInNs(this.lab.LAB_SERVER_NS, simulatorExe, ['--listen', this.address, '--port', '80', ...hook]);
        for (let i = 0; ; i++) {
            try {
                await this.control('reset', {});
                break;
            } catch (e) {
                if (i > 100 || this.sim.exitCode !== null) throw new Error(`simulator: ${this.sim.output} ${e}`);
                await sleep(50);
            }
        }
        const [, port] = this.lab.LAB_ENDPOINT.split(':');
        await this.control('tunnel', {
            server_pub: this.lab.LAB_SERVER_PUB,
            psk: this.psk,
            endpoint: `${this.endpointHost}:${port}`,
            address: '10.66.0.2/32',
            address6: 'fd66::2/128',
            allowed: this.allowed,
            dns: this.lab.LAB_DNS,
            keepalive: 25,
        });
        await this.front('front');
    }

    // (Re)starts the TLS front with one of the generated certificates: "front" (the account
    // host, lab CA), "wrong-host" (lab CA, another name), "rogue" (an untrusted CA).
    async front(cert) {
        await stopProc(this.tls);
        const files = [`${cert}.pem`, `${cert}.key`].map((f) => path.join(this.certs, f));
        this.tls = spawnInNs(this.lab.LAB_SERVER_NS, NODE, [frontScript, this.address, '443', ...files, this.address, '80']);
        for (let i = 0; !this.tls.output.includes('listening'); i++) {
            if (i > 200 || this.tls.exitCode !== null) throw new Error(`TLS front: ${this.tls.output}`);
            await sleep(25);
        }
    }

    async control(route, body) {
        const r = await nsHttp(this.lab.LAB_SERVER_NS, 'POST', `http://${this.address}/control/${route}`, {
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(body),
        });
        if (r.status !== 200) throw new Error(`control/${route}: ${r.status} ${r.body}`);
        return JSON.parse(r.body);
    }

    async issueCode() {
        return (await this.control('code', {})).code;
    }

    // Every account request the simulator received, with its body decoded when it is JSON and
    // its headers as an object of lower-case names.
    async requests() {
        const list = (await this.control('requests', {})).requests;
        return list.map((r) => {
            let json = null;
            try {
                json = JSON.parse(r.body);
            } catch {}
            return { ...r, json, headerMap: Object.fromEntries(r.headers.map(([k, v]) => [k.toLowerCase(), v])) };
        });
    }

    async devices() {
        return (await this.control('devices', {})).devices;
    }

    serverPeers() {
        const out = execFileSync(IP, ['netns', 'exec', this.lab.LAB_SERVER_NS, WG, 'show', this.lab.LAB_SERVER_WG, 'dump'], {
            encoding: 'utf8',
        });
        // The first line is the interface; then public key, psk, endpoint, allowed ips, handshake...
        return out
            .trim()
            .split('\n')
            .slice(1)
            .map((l) => l.split('\t'))
            .map(([pub, , endpoint, allowed, handshake]) => ({ pub, endpoint, allowed, handshake: Number(handshake) }));
    }

    // The lab server forgets a device's peer, or takes it back, as the hooks do: a tunnel
    // whose packets the server drops, without the client noticing anything at first.
    removePeer(device) {
        execFileSync(labTool, ['unpair-hook', this.suffix, device.pub, device.address, device.address6]);
    }
    restorePeer(device) {
        execFileSync(labTool, ['pair-hook', this.suffix, this.pskFile, device.pub, device.address, device.address6]);
    }

    async stop() {
        await stopProc(this.tls);
        await stopProc(this.sim);
    }
}

// The interface process in the client namespace with fresh per-user folders, talking to the
// given helper. `api` is the account endpoint override (none: the built-in endpoint); `env`
// adds variables last (a display and a session bus of the test's own).
export class InterfaceProcess {
    constructor(ns, dir, helper, { api, env: extra = {} } = {}) {
        this.ns = ns;
        this.data = path.join(dir, 'data');
        this.runtime = path.join(dir, 'xdg');
        fs.mkdirSync(this.data, { recursive: true, mode: 0o700 });
        fs.mkdirSync(this.runtime, { recursive: true, mode: 0o700 });
        // The build runs as the installed copy (its folder is the install prefix) with the lab's
        // real helper, so it starts the application rather than the setup wizard.
        const env = { ...process.env, VELMARO_DATA: this.data, XDG_RUNTIME_DIR: this.runtime, VELMARO_RUN: helper.run, VELMARO_PREFIX: buildDir };
        // No session bus: the secret's key stays in the data folder, never in a keyring.
        env.DBUS_SESSION_BUS_ADDRESS = '';
        // No display: the window it opens at start-up stays unopened.
        env.DISPLAY = '';
        env.WAYLAND_DISPLAY = '';
        for (const k of ['VELMARO_API', 'http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy'])
            delete env[k];
        if (api) env.VELMARO_API = api;
        this.env = { ...env, ...extra };
        this.secretFile = path.join(this.data, 'device.bin');
    }

    async start() {
        this.proc = spawnInNs(this.ns, exe, [], this.env);
        const addrFile = path.join(this.data, 'ui.addr');
        for (let i = 0; ; i++) {
            const text = fs.existsSync(addrFile) ? fs.readFileSync(addrFile, 'utf8') : '';
            if (text.endsWith('\n')) {
                this.url = new URL(text.trim());
                break;
            }
            if (i > 400 || this.proc.exitCode !== null) throw new Error(`interface did not start: ${this.proc.output}`);
            await sleep(25);
        }
        // The session the window gets: the token in the open address becomes a cookie.
        const open = await nsHttp(this.ns, 'GET', this.url.href);
        if (open.status !== 302) throw new Error(`open: ${open.status}`);
        this.cookie = open.headers['set-cookie'].split(';')[0];
        return this;
    }

    async api(method, name, body) {
        const headers = { Cookie: this.cookie };
        if (method === 'POST') headers['Content-Type'] = 'application/json';
        const r = await nsHttp(this.ns, method, `http://${this.url.host}/api/${name}`, {
            headers,
            body: method === 'POST' ? JSON.stringify(body ?? {}) : undefined,
        });
        if (r.status !== 200) throw new Error(`/api/${name}: ${r.status} ${r.body}`);
        return JSON.parse(r.body);
    }

    state() {
        return this.api('GET', 'state');
    }

    // What pairing stored, read back through the Store by the developer tool.
    async storedSecret() {
        const out = await run(devsecretExe, ['--dir', this.data, '--show']);
        return JSON.parse(out);
    }

    // Ends of the process that the test itself causes (a quit request, a signal): resolves
    // true once it has exited, false when it still runs after `ms`.
    async exitedWithin(ms) {
        if (this.proc.exitCode !== null || this.proc.signalCode !== null) return true;
        return Promise.race([this.proc.exited.then(() => true), sleep(ms).then(() => false)]);
    }

    addrFileExists() {
        return fs.existsSync(path.join(this.data, 'ui.addr'));
    }

    savedSettings() {
        return JSON.parse(fs.readFileSync(path.join(this.data, 'settings.json'), 'utf8'));
    }

    async stop() {
        await stopProc(this.proc);
    }
}

// Polls the snapshot until `pred` holds; fails with the last snapshot seen when `ms` runs out.
export async function stateWithin(ui, ms, pred, what = 'the expected state') {
    const end = Date.now() + ms;
    let s;
    for (;;) {
        s = await ui.state();
        if (pred(s)) return s;
        if (Date.now() > end) throw new Error(`no ${what} within ${ms} ms; last snapshot: ${JSON.stringify(s)}`);
        await sleep(100);
    }
}

// Everything a lab test file brought up, taken down in order: the interfaces, the tunnel (as
// unpairing would, through the helper), the helper, the account side, the lab and the folder.
// Each part may be missing, when the set-up stopped half-way.
export async function tearDownSession({ interfaces = [], helper, account, suffix, dir }) {
    for (const inst of interfaces) await inst?.stop().catch(() => {});
    try {
        await helper?.call({ cmd: 'remove' });
    } catch {}
    await helper?.stop();
    await account?.stop();
    labDown(suffix);
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
}
