// Helper figures in the lab (run as root under the velmarovpn lock, see tools/lab/run-bench):
// "up" to Running and to the first handshake, the "stats" round trip, the helper's idle
// memory, and TCP throughput through our tunnel against the same wireguard-go set up by hand.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {
    HelperDaemon,
    addPeer,
    exe,
    inNs,
    labDown,
    labUp,
    params,
    sleep,
    suffix,
    tempDir,
    wgKeys,
} from '../lab/lab_util.mjs';

const tempDirFor = (parent) => fs.mkdtempSync(path.join(parent, 'block-'));
const IP = fs.existsSync('/usr/sbin/ip') ? '/usr/sbin/ip' : '/usr/bin/ip';
const CYCLES = 10;
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const pct = (a, p) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * p))];
const ms = (ns) => Number(ns) / 1e6;

async function iperf(lab, seconds = 5) {
    const server = spawn(IP, ['netns', 'exec', lab.LAB_SERVER_NS, '/usr/bin/iperf3', '-s', '-1', '-B', '10.66.0.1'], {
        stdio: 'ignore',
    });
    await sleep(300);
    try {
        const out = inNs(lab.LAB_CLIENT_NS, '/usr/bin/iperf3', ['-c', '10.66.0.1', '-t', String(seconds), '-J']);
        return JSON.parse(out).end.sum_received.bits_per_second / 1e6;
    } finally {
        server.kill();
    }
}

function handTunnel(lab, keys, up) {
    const ns = lab.LAB_CLIENT_NS;
    if (!up) {
        try {
            inNs(ns, IP, ['link', 'del', 'velmarovpn']);
        } catch {}
        return;
    }
    const goProc = spawn(IP, ['netns', 'exec', ns, '/usr/bin/wireguard-go', '-f', 'velmarovpn'], { stdio: 'ignore' });
    for (let i = 0; i < 100 && !fs.existsSync('/var/run/wireguard/velmarovpn.sock'); i++)
        execFileSync('/usr/bin/sleep', ['0.05']);
    const conf = `[Interface]\nPrivateKey = ${keys.priv}\n\n[Peer]\nPublicKey = ${lab.LAB_SERVER_PUB}\n` +
        `PresharedKey = ${keys.psk}\nEndpoint = ${lab.LAB_ENDPOINT}\nAllowedIPs = 10.66.0.0/24\nPersistentKeepalive = 25\n`;
    // Node's stdin pipes are sockets, which wg cannot open as /dev/stdin: a private file of
    // throwaway bench keys instead.
    const file = `${dir}/hand.conf`;
    fs.writeFileSync(file, conf, { mode: 0o600 });
    inNs(ns, '/usr/bin/wg', ['setconf', 'velmarovpn', file]);
    fs.rmSync(file);
    inNs(ns, IP, ['address', 'add', '10.66.0.2/32', 'dev', 'velmarovpn']);
    inNs(ns, IP, ['link', 'set', 'mtu', '1420', 'up', 'dev', 'velmarovpn']);
    inNs(ns, IP, ['route', 'add', '10.66.0.0/24', 'dev', 'velmarovpn']);
    return goProc;
}

const SFX = suffix();
const dir = tempDir('velmaro-bench-');
const lab = labUp(SFX);
const keys = wgKeys();
addPeer(SFX, keys.pub, keys.psk);
const helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir);
try {
    await helper.start();
    await sleep(500);
    const rssKb = Number(fs.readFileSync(`/proc/${helper.proc.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);

    // "up" to Running and to the first handshake, for a split tunnel and for a full one, which
    // starts behind the leak block.
    async function upCycles(allowed) {
        const ok = await helper.call({ cmd: 'apply', params: params(lab, keys, allowed) });
        if (!ok.ok) throw new Error(ok.err);
        const toRunning = [];
        const toHandshake = [];
        for (let i = 0; i < CYCLES; i++) {
            const t0 = process.hrtime.bigint();
            const r = await helper.call({ cmd: 'up' });
            if (!r.ok) throw new Error(r.err);
            toRunning.push(ms(process.hrtime.bigint() - t0));
            for (;;) {
                const s = (await helper.call({ cmd: 'stats' })).stats;
                if (s.last_handshake > 0) break;
                await sleep(5);
            }
            toHandshake.push(ms(process.hrtime.bigint() - t0));
            await helper.call({ cmd: 'down' });
        }
        return { toRunning, toHandshake };
    }
    const full = await upCycles(lab.LAB_FULL_ALLOWED);
    const { toRunning, toHandshake } = await upCycles('10.66.0.0/24, fd66::/64');

    await helper.call({ cmd: 'up' });
    const rtt = [];
    for (let i = 0; i < 1000; i++) {
        const t0 = process.hrtime.bigint();
        await helper.call({ cmd: 'stats' });
        rtt.push(ms(process.hrtime.bigint() - t0));
    }
    const ours = await iperf(lab);
    await helper.call({ cmd: 'down' });

    const goProc = handTunnel(lab, keys, true);
    await sleep(300);
    const byHand = await iperf(lab);
    handTunnel(lab, keys, false);
    goProc?.kill();

    const f = (x) => x.toFixed(1);
    console.log(`helper bench (lab, wireguard-go, ${CYCLES} cycles)`);
    console.log(`  up request to Running:        median ${f(median(toRunning))} ms`);
    console.log(`  up request to first handshake: median ${f(median(toHandshake))} ms`);
    console.log(`  full tunnel, behind the leak block: to Running median ${f(median(full.toRunning))} ms, to first handshake median ${f(median(full.toHandshake))} ms`);
    console.log(`  stats round trip:              p50 ${f(pct(rtt, 0.5))} ms, p99 ${f(pct(rtt, 0.99))} ms (1000 calls, tunnel up)`);
    console.log(`  helper idle resident memory:   ${(rssKb / 1024).toFixed(1)} MiB`);
    console.log(`  TCP throughput (iperf3, 5 s):  our tunnel ${f(ours)} Mbit/s, same wireguard-go by hand ${f(byHand)} Mbit/s`);
    // The block's own cost, through the helper's firewall layer, in a namespace of its own.
    const benchNs = `vl-b-${SFX}`;
    execFileSync(IP, ['netns', 'add', benchNs]);
    try {
        process.stdout.write(
            execFileSync(IP, ['netns', 'exec', benchNs, `${path.dirname(exe)}/tests/velmaro_block_bench`], {
                encoding: 'utf8',
                env: { ...process.env, VELMARO_STATE: tempDirFor(dir) },
            }),
        );
    } finally {
        execFileSync(IP, ['netns', 'del', benchNs]);
    }
} finally {
    try {
        await helper.call({ cmd: 'remove' });
    } catch {}
    await helper.stop();
    labDown(SFX);
    fs.rmSync(dir, { recursive: true, force: true });
}
