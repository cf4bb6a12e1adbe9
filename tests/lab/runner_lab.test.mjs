// The Linux tunnel runner under stress, through the real helper in the lab: a runner killed
// in the middle of its life, another full tunnel beside ours, unusual prefixes, IPv6 switched
// off, long route lists, stop requests while it starts. Run as root, one file at a time, under
// the machine-wide velmarovpn lock (tools/lab/run-tests does all three).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import {
    IP,
    applyAndUp,
    helperLab,
    inNs,
    linkExists,
    params,
    pingIn,
    routingSnapshot,
    sleep,
    suffix,
    tryInNs,
    tunnelServicePids,
    waitFor,
} from './lab_util.mjs';

const SH = '/bin/sh';
const SFX = suffix();
let lab, keys, helper, dir, ns;

const srcValidMark = () => inNs(ns, '/usr/bin/cat', ['/proc/sys/net/ipv4/conf/all/src_valid_mark']);
const resolvConf = () => fs.readFileSync(`/etc/netns/${ns}/resolv.conf`, 'utf8');
const netRecord = () => `${helper.state}/services/WireGuardTunnel$velmarovpn.net`;
const ping = (target) => pingIn(ns, target, 2);
const routeDev = (target) => inNs(ns, IP, ['route', 'get', target]).match(/ dev (\S+)/)?.[1];

// Everything a tunnel may change in the client namespace.
function systemState() {
    return { routing: routingSnapshot(ns), srcValidMark: srcValidMark(), dns: resolvConf() };
}

const upWith = (allowed, extra = {}) => applyAndUp(helper, { ...params(lab, keys, allowed), ...extra });

const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));

let closeLab;
before(async () => {
    ({ lab, keys, helper, dir, close: closeLab } = await helperLab(SFX));
    ns = lab.LAB_CLIENT_NS;
});

after(() => closeLab?.());

describe('a runner that dies', () => {
    const kill = async () => {
        const pids = tunnelServicePids(helper.state);
        assert.equal(pids.length, 1);
        process.kill(pids[0], 'SIGKILL');
        await waitFor(() => !alive(pids[0]), 3000, 'the runner to be gone');
    };
    const recoveries = [
        ['down', async () => assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true })],
        ['remove', async () => assert.deepEqual(await helper.call({ cmd: 'remove' }), { ok: true })],
        [
            'the next up (then down)',
            async () => {
                assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED), { ok: true });
                assert.equal(routeDev('192.0.2.1'), 'velmarovpn');
                assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
            },
        ],
        [
            'the helper at its start',
            async () => {
                await helper.stop();
                await helper.start();
            },
        ],
    ];
    for (const [name, recover] of recoveries) {
        test(`leaves nothing behind after ${name}`, async () => {
            const clean = systemState();
            assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED), { ok: true });
            const up = systemState();
            assert.notEqual(up.srcValidMark, clean.srcValidMark, 'the full tunnel changed it');
            assert.notEqual(up.dns, clean.dns);
            await kill();
            assert.match(inNs(ns, IP, ['rule']), /lookup 51820/, 'its rules outlived it');
            await recover();
            assert.deepEqual(systemState(), clean);
            assert.equal(linkExists(ns, 'velmarovpn'), false);
            assert.equal(fs.existsSync(netRecord()), false);
        });
    }

    const kernelWg = tryInNs(ns, IP, ['link', 'add', 'vlk' + SFX, 'type', 'wireguard']).ok;
    if (kernelWg) tryInNs(ns, IP, ['link', 'del', 'vlk' + SFX]);
    test(
        'its kernel device goes with down',
        { skip: kernelWg ? false : 'no WireGuard kernel module here: the tunnel runs on wireguard-go, whose device ends with its runner' },
        async () => {
            assert.deepEqual(await upWith(lab.LAB_SPLIT_ALLOWED), { ok: true });
            await kill();
            assert.equal(linkExists(ns, 'velmarovpn'), true, 'the kernel device outlived its runner');
            assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
            assert.equal(linkExists(ns, 'velmarovpn'), false);
        },
    );
});

describe('another full tunnel in the namespace', () => {
    const other = 'vlo' + SFX;
    let wgGo;
    before(async () => {
        // Set up as wg-quick does it: table and mark 51820, its two rules, src_valid_mark.
        wgGo = spawn(IP, ['netns', 'exec', ns, '/usr/bin/wireguard-go', '-f', other], { stdio: 'ignore' });
        await waitFor(() => linkExists(ns, other) && fs.existsSync(`/var/run/wireguard/${other}.sock`), 3000, 'the other tunnel');
        const keyFile = `${dir}/other.key`;
        fs.writeFileSync(keyFile, execFileSync('/usr/bin/wg', ['genkey']), { mode: 0o600 });
        inNs(ns, '/usr/bin/wg', ['set', other, 'fwmark', '51820', 'private-key', keyFile]);
        for (const args of [
            ['address', 'add', '10.77.0.2/32', 'dev', other],
            ['link', 'set', 'up', 'dev', other],
            ['route', 'add', 'default', 'dev', other, 'table', '51820'],
            ['rule', 'add', 'not', 'fwmark', '51820', 'table', '51820'],
            ['rule', 'add', 'table', 'main', 'suppress_prefixlength', '0'],
        ])
            inNs(ns, IP, args);
        inNs(ns, SH, ['-c', 'echo 1 > /proc/sys/net/ipv4/conf/all/src_valid_mark']);
    });
    after(() => {
        tryInNs(ns, IP, ['rule', 'del', 'not', 'fwmark', '51820', 'table', '51820']);
        tryInNs(ns, IP, ['rule', 'del', 'table', 'main', 'suppress_prefixlength', '0']);
        tryInNs(ns, IP, ['link', 'del', other]);
        tryInNs(ns, SH, ['-c', 'echo 0 > /proc/sys/net/ipv4/conf/all/src_valid_mark']);
        wgGo?.kill();
    });

    test('keeps its rules and routes while ours goes up and down', async () => {
        const clean = systemState();
        assert.equal(routeDev('192.0.2.1'), other);
        assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED), { ok: true });
        const rules = inNs(ns, IP, ['rule']);
        assert.match(rules, /not from all fwmark 0xca6c lookup 51820/, 'its rule is still there');
        assert.match(rules, /not from all fwmark 0xca6d lookup 51821/, 'ours took the next table');
        assert.match(inNs(ns, IP, ['route', 'show', 'table', '51820']), new RegExp(`dev ${other}`));
        assert.equal(routeDev('192.0.2.1'), 'velmarovpn');
        assert.ok(ping('192.0.2.1').ok, 'ours carries the traffic');
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
        assert.deepEqual(systemState(), clean);
        assert.equal(routeDev('192.0.2.1'), other, 'the other tunnel carries it again, not the veth');
    });
});

describe('routes', () => {
    test('prefixes with host bits are routed by their network part', async () => {
        const clean = systemState();
        assert.deepEqual(await upWith('10.66.0.1/24, fd66::1/64'), { ok: true });
        assert.match(inNs(ns, IP, ['route', 'show', 'dev', 'velmarovpn']), /^10\.66\.0\.0\/24 /m);
        assert.match(inNs(ns, IP, ['-6', 'route', 'show', 'dev', 'velmarovpn']), /^fd66::\/64 /m);
        assert.ok(ping('10.66.0.1').ok);
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
        assert.deepEqual(systemState(), clean);
    });

    test("a prefix routed through another device fails the start with the route code", async () => {
        const clean = systemState();
        inNs(ns, IP, ['route', 'add', '10.78.0.0/24', 'dev', 'vlc' + SFX]);
        try {
            assert.deepEqual(await upWith('10.66.0.0/24, 10.78.0.0/24'), {
                ok: false,
                err: "le tunnel s'est arrêté (code 10). Vérifiez que le pare-feu autorise le trafic UDP sortant.",
            });
            assert.match(inNs(ns, IP, ['route', 'show', '10.78.0.0/24']), new RegExp(`dev vlc${SFX}`));
        } finally {
            inNs(ns, IP, ['route', 'del', '10.78.0.0/24', 'dev', 'vlc' + SFX]);
        }
        assert.deepEqual(systemState(), clean);
        assert.equal(linkExists(ns, 'velmarovpn'), false);
    });

    test('at most 1024 of them, in at most 64 KiB, all routed at once', async () => {
        const hosts = (n) => Array.from({ length: n }, (_, i) => `10.80.${i >> 8}.${i & 255}/32`);
        const refused = { ok: false, err: 'routes invalides' };
        const apply = (allowed) => helper.call({ cmd: 'apply', params: params(lab, keys, allowed) });
        assert.deepEqual(await apply(['10.66.0.0/24', ...hosts(1024)].join(',')), refused);
        assert.deepEqual(await apply(' '.repeat(65536) + '10.66.0.0/24'), refused);
        // 15,000 items fit in the helper's 256 KiB request line and reach the rules; 300,000 do
        // not: the helper drops such a line unanswered, and goes on answering.
        assert.deepEqual(await apply(['10.66.0.0/24', ...Array(15000).fill('10.80.0.1/32')].join(',')), refused);
        await assert.rejects(apply(['10.66.0.0/24', ...Array(300000).fill('10.80.0.1/32')].join(',')));
        assert.equal((await helper.call({ cmd: 'hello' })).ok, true);

        const clean = systemState();
        const t0 = Date.now();
        assert.deepEqual(await upWith(['10.66.0.0/24', ...hosts(1023)].join(', ')), { ok: true });
        const took = Date.now() - t0;
        const routes = inNs(ns, IP, ['route', 'show', 'dev', 'velmarovpn']).trim().split('\n');
        assert.equal(routes.length, 1024);
        assert.ok(ping('10.66.0.1').ok);
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
        assert.deepEqual(systemState(), clean);
        console.log(`# up with 1024 routes: ${took} ms`);
    });
});

describe('signals', () => {
    test('a stop request during the start is honoured at once', async () => {
        const saved = resolvConf();
        // A resolver that never answers: the client's packets to it die on the server side.
        fs.writeFileSync(`/etc/netns/${ns}/resolv.conf`, 'nameserver 10.99.99.99\noptions timeout:30 attempts:1\n');
        try {
            const up = upWith(lab.LAB_SPLIT_ALLOWED, { endpoint: 'slow.velmaro-vpn.fr:51820' });
            await waitFor(() => tunnelServicePids(helper.state).length === 1, 3000, 'the runner');
            const [pid] = tunnelServicePids(helper.state);
            await sleep(300); // inside the name resolution by now
            const t0 = Date.now();
            process.kill(pid, 'SIGTERM');
            await waitFor(() => !alive(pid), 2000, 'the runner to end within 2 s');
            console.log(`# runner stopped ${Date.now() - t0} ms after SIGTERM`);
            assert.deepEqual(await up, {
                ok: false,
                err: "le tunnel s'est arrêté (code 0). Vérifiez que le pare-feu autorise le trafic UDP sortant.",
            });
        } finally {
            fs.writeFileSync(`/etc/netns/${ns}/resolv.conf`, saved);
        }
        assert.equal(linkExists(ns, 'velmarovpn'), false);
        assert.equal(fs.existsSync(netRecord()), false);
    });

    test('SIGPIPE ends neither the runner nor the helper', async () => {
        assert.deepEqual(await upWith(lab.LAB_SPLIT_ALLOWED), { ok: true });
        const [pid] = tunnelServicePids(helper.state);
        process.kill(pid, 'SIGPIPE');
        process.kill(helper.proc.pid, 'SIGPIPE'); // ip netns exec hands over to the helper by exec
        await sleep(300);
        assert.ok(alive(pid), 'the runner lives');
        assert.deepEqual(await helper.call({ cmd: 'hello' }), { ok: true, version: '1.0.8' });
        assert.equal((await helper.call({ cmd: 'stats' })).stats.up, true);
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
    });
});

// Last: switching IPv6 off takes the namespace's IPv6 addresses away for good.
describe('IPv6 disabled by sysctl', () => {
    test('the tunnel comes up for IPv4 only and leaves nothing behind', async () => {
        inNs(ns, SH, ['-c', 'echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6']);
        const clean = systemState();
        assert.deepEqual(await upWith(lab.LAB_FULL_ALLOWED), { ok: true });
        assert.equal(routeDev('192.0.2.1'), 'velmarovpn');
        assert.ok(ping('192.0.2.1').ok);
        assert.doesNotMatch(inNs(ns, IP, ['-6', 'rule']), /51820/, 'no IPv6 rules');
        assert.deepEqual(await helper.call({ cmd: 'down' }), { ok: true });
        assert.deepEqual(systemState(), clean);
    });
});
