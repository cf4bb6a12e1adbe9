// The interface process at work, in the lab (run as root under the velmarovpn lock, see
// tools/lab/run-bench): a device paired with the simulator behind the account host's TLS
// front, its tunnel up and the background loops running. Prints click-to-"on" (the connect
// request until the snapshot says "on"), the CPU time and resident memory of the interface,
// the helper and the tunnel over a minute with the page's once-a-second poll, and the latency
// of "/api/state" (which lists the other tunnels each time) as the page sees it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { HelperDaemon, labUp, sleep, suffix, tempDir, tunnelServicePids, wireguardGoPids } from '../lab/lab_util.mjs';
import { AccountSide, InterfaceProcess, tearDownSession } from '../lab/pairing_util.mjs';

const IP = fs.existsSync('/usr/sbin/ip') ? '/usr/sbin/ip' : '/usr/bin/ip';
const here = path.dirname(fileURLToPath(import.meta.url));
const CYCLES = 5;
const WINDOW_S = Number(process.env.BENCH_LOOPS_SECONDS ?? 60);
const HZ = Number(execFileSync('/usr/bin/getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const pct = (a, p) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * p))];
const median = (a) => pct(a, 0.5);

function usage(pid) {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (re, text) => Number(re.exec(text)[1]) / 1024;
    // Resident in all, then the part of its own (heap, stacks) and its share of the mapped
    // libraries' pages, which other processes using the same libraries pay for too.
    return {
        cpuS: (Number(f[11]) + Number(f[12])) / HZ,
        rssMiB: kib(/VmRSS:\s+(\d+)/, status),
        anonMiB: kib(/RssAnon:\s+(\d+)/, status),
        pssMiB: kib(/^Pss:\s+(\d+)/m, fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')),
    };
}

async function waitState(ui, pred, ms) {
    const end = Date.now() + ms;
    for (;;) {
        const s = await ui.state();
        if (pred(s)) return s;
        if (Date.now() > end) throw new Error(`state not reached: ${JSON.stringify(s.tunnel)}`);
        await sleep(10);
    }
}

const SFX = suffix();
const dir = tempDir('velmaro-loops-bench-');
const lab = labUp(SFX);
const account = new AccountSide(lab, SFX, dir, { allowed: lab.LAB_PUBLIC_ALLOWED });
const helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir);
let ui;
try {
    await account.start();
    await helper.start();
    ui = await new InterfaceProcess(lab.LAB_CLIENT_NS, path.join(dir, 'ui'), helper).start();
    const paired = await ui.api('POST', 'pair', { code: await account.issueCode() });
    if (!paired.ok) throw new Error(paired.error);

    // The same paired device with its tunnel down first: the loops' cost without traffic
    // to count or exit address to ask for.
    await sleep(2000);
    const offWindow = Math.min(30, WINDOW_S);
    const off0 = usage(ui.proc.pid);
    for (const end = Date.now() + offWindow * 1000; Date.now() < end; await sleep(1000)) await ui.state();
    const off1 = usage(ui.proc.pid);

    const clickToOn = [];
    for (let i = 0; i < CYCLES; i++) {
        const t0 = performance.now();
        const r = await ui.api('POST', 'connect');
        if (!r.ok) throw new Error(r.error);
        await waitState(ui, (s) => s.tunnel.state === 'on', 10000);
        clickToOn.push(performance.now() - t0);
        if (i < CYCLES - 1) {
            await ui.api('POST', 'disconnect');
            await waitState(ui, (s) => s.tunnel.state === 'off', 10000);
        }
    }

    // A minute of a connected device with its window open: one snapshot a second.
    await sleep(2000);
    const procs = {
        interface: ui.proc.pid,
        helper: helper.proc.pid,
        'tunnel service': tunnelServicePids(helper.state)[0],
        'wireguard-go': wireguardGoPids('velmarovpn')[0],
    };
    const before = Object.fromEntries(Object.entries(procs).map(([k, pid]) => [k, usage(pid)]));
    const end = Date.now() + WINDOW_S * 1000;
    let rssPeak = 0;
    while (Date.now() < end) {
        await ui.state();
        rssPeak = Math.max(rssPeak, usage(procs.interface).rssMiB);
        await sleep(1000);
    }
    const after = Object.fromEntries(Object.entries(procs).map(([k, pid]) => [k, usage(pid)]));

    const cookie = ui.cookie;
    const times = JSON.parse(
        execFileSync(IP, ['netns', 'exec', lab.LAB_CLIENT_NS, '/usr/bin/node', path.join(here, 'state_client.mjs'), ui.url.host, '2000'], {
            encoding: 'utf8',
            env: { ...process.env, VELMARO_COOKIE: cookie },
        }),
    );

    const f = (x, d = 1) => x.toFixed(d);
    console.log(`interface with the loops running (lab, paired, tunnel up)`);
    console.log(`  click to "on":                 median ${f(median(clickToOn), 0)} ms, max ${f(Math.max(...clickToOn), 0)} ms (${CYCLES} connects; goal < 1500 ms)`);
    for (const k of Object.keys(procs)) {
        const cpu = after[k].cpuS - before[k].cpuS;
        console.log(
            `  ${(k + ':').padEnd(31)}CPU ${f(cpu * 1000, 0)} ms in ${WINDOW_S} s (${f((100 * cpu) / WINDOW_S, 2)} % of one core), resident ${f(after[k].rssMiB)} MiB (own ${f(after[k].anonMiB)}, proportional ${f(after[k].pssMiB)})`,
        );
    }
    const offCpu = off1.cpuS - off0.cpuS;
    console.log(`  interface, tunnel down:        CPU ${f(offCpu * 1000, 0)} ms in ${offWindow} s (${f((100 * offCpu) / offWindow, 2)} % of one core), resident ${f(off1.rssMiB)} MiB`);
    console.log(`  interface resident peak:       ${f(rssPeak)} MiB (goals: < 1 % of one core, < 15 MB)`);
    console.log(`  /api/state latency:            p50 ${f(pct(times, 0.5), 2)} ms, p99 ${f(pct(times, 0.99), 2)} ms (${times.length} requests, tunnel listing included; goal p99 < 5 ms)`);
} finally {
    await tearDownSession({ interfaces: [ui], helper, account, suffix: SFX, dir });
}
