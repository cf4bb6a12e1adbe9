// The connection test end to end: POST /api/diag of the real interface process in the lab's
// client namespace, where every address it probes has a home: the tunnel's DNS server and
// 1.1.1.1:443 on the lab server, answering only what reaches them through the tunnel, the
// account host in the namespace's hosts file with the TLS front and the lab CA. The tunnel
// handed out carries 1.1.1.1, as a full tunnel would. Run as root under the machine-wide
// velmarovpn lock (tools/lab/run-tests).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { HelperDaemon, IP, inNs, labUp, sleep, suffix, tempDir, tryInNs } from './lab_util.mjs';
import { AccountSide, InterfaceProcess, buildSetting, stateWithin, tearDownSession } from './pairing_util.mjs';

const NODE = '/usr/bin/node';
const SFX = suffix();
const ACCOUNT_HOST = buildSetting('kAccountHost');
const NO_DNS = "Pas de réponse. Le tunnel ne transporte pas le trafic jusqu'au serveur.";
const NO_IP = "Connexion impossible. Le trafic ne ressort pas du serveur ou n'y arrive pas.";
let lab, dir, helper, account, ui;
const extraTunnels = [];

const NAMES = [
    'Autre tunnel actif',
    'DNS du VPN (10.66.0.1)',
    'Accès Internet par adresse IP',
    `Résolution de ${ACCOUNT_HOST}`,
    "Accès à l'espace client (HTTPS)",
];
const TIME = /^(\d+ms|\d+(\.\d{1,3})?s)$/;

async function diag() {
    const r = await ui.api('POST', 'diag');
    assert.equal(r.ok, true);
    assert.deepEqual(
        r.results.map((x) => x.name),
        NAMES,
    );
    return r.results;
}

function logLines(file) {
    return fs.readFileSync(file, 'utf8').split('\n');
}

// One DNS query from inside the client namespace; resolves with the reply's identifier and
// answer count, or null when none came within a second.
function dnsQuery(name, id) {
    const script = `
        const s = require('node:dgram').createSocket('udp4');
        const labels = ${JSON.stringify(name)}.split('.').map((l) => Buffer.concat([Buffer.from([l.length]), Buffer.from(l)]));
        const q = Buffer.concat([Buffer.from([${id >> 8}, ${id & 0xff}, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0]), ...labels, Buffer.from([0, 0, 1, 0, 1])]);
        s.on('message', (m) => { console.log(JSON.stringify({ id: m.readUInt16BE(0), answers: m.readUInt16BE(6) })); process.exit(0); });
        s.send(q, 53, '10.66.0.1');
        setTimeout(() => { console.log('null'); process.exit(0); }, 1000);`;
    return JSON.parse(inNs(lab.LAB_CLIENT_NS, NODE, ['-e', script]));
}

// A userspace WireGuard interface of another program in the client namespace.
async function otherTunnel(name, up) {
    const proc = spawn(IP, ['netns', 'exec', lab.LAB_CLIENT_NS, '/usr/bin/wireguard-go', '-f', name], {
        stdio: 'ignore',
        env: { ...process.env, LOG_LEVEL: 'error' },
    });
    extraTunnels.push(proc);
    for (let i = 0; i < 100 && !tryInNs(lab.LAB_CLIENT_NS, IP, ['link', 'show', name]).ok; i++) await sleep(50);
    if (up) inNs(lab.LAB_CLIENT_NS, IP, ['link', 'set', name, 'up']);
    return proc;
}

before(async () => {
    for (const name of ['office', 'home'])
        assert.ok(!fs.existsSync(`/var/run/wireguard/${name}.sock`), `a WireGuard interface "${name}" already runs here`);
    lab = labUp(SFX);
    dir = tempDir('velmaro-diag-');
    account = new AccountSide(lab, SFX, dir, { allowed: lab.LAB_PUBLIC_ALLOWED });
    await account.start();
    helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir);
    await helper.start();
    ui = await new InterfaceProcess(lab.LAB_CLIENT_NS, path.join(dir, 'ui'), helper).start();
    const code = await account.issueCode();
    assert.deepEqual(await ui.api('POST', 'pair', { code }), { ok: true });
    assert.deepEqual(await ui.api('POST', 'connect'), { ok: true });
    await stateWithin(ui, 5000, (s) => s.tunnel.state === 'on', '"on"');
});

after(async () => {
    for (const p of extraTunnels) p.kill('SIGTERM');
    await tearDownSession({ interfaces: [ui], helper, account, suffix: SFX, dir });
});

describe('the lab gives the probed addresses a home reached only through the tunnel', () => {
    test('1.1.1.1 and the tunnel DNS address are routed into the tunnel', () => {
        for (const target of ['1.1.1.1', '10.66.0.1'])
            assert.match(inNs(lab.LAB_CLIENT_NS, IP, ['route', 'get', target]), /dev velmarovpn/, target);
    });

    test("the DNS responder answers the build's test name, echoing the identifier", () => {
        const name = buildSetting('kDnsTestName');
        assert.deepEqual(dnsQuery(name, 0xbeef), { id: 0xbeef, answers: 1 });
        assert.ok(logLines(lab.LAB_DNS_LOG).includes(`query ${name} from 10.66.0.2`));
    });
});

describe('POST /api/diag', () => {
    test('with the tunnel up, the five lines pass, the probes travelling through the tunnel', async () => {
        const dnsBefore = logLines(lab.LAB_DNS_LOG).length;
        const ipBefore = logLines(lab.LAB_PUBLIC_LOG).length;
        const lines = await diag();
        for (const l of lines) assert.equal(l.ok, true, `${l.name}: ${l.detail}`);
        assert.equal(lines[0].detail, 'Aucun conflit détecté');
        for (const i of [1, 2, 4]) assert.match(lines[i].detail, TIME, lines[i].name);
        assert.equal(lines[3].detail, lab.LAB_ENDPOINT.split(':')[0]);
        // Both probes reached their homes from the client's tunnel address.
        const dnsNew = logLines(lab.LAB_DNS_LOG).slice(dnsBefore - 1);
        assert.ok(dnsNew.includes(`query ${buildSetting('kDnsTestName')} from 10.66.0.2`), dnsNew.join('|'));
        assert.ok(logLines(lab.LAB_PUBLIC_LOG).slice(ipBefore - 1).includes('connection from 10.66.0.2'));
        // And the HTTPS exchange was a HEAD of the account host's root.
        const heads = (await account.requests()).filter((r) => r.method === 'HEAD');
        assert.deepEqual(heads.map((r) => [r.target, r.headerMap.host]), [['/', ACCOUNT_HOST]]);
    });

    test('other WireGuard tunnels that are up: the snapshot names them and line 1 fails', async () => {
        await otherTunnel('office', true);
        await otherTunnel('home', false); // down: not a running tunnel
        const s = await stateWithin(ui, 3000, (x) => x.conflict !== undefined, 'a conflict');
        assert.equal(s.conflict, 'office');
        const lines = await diag();
        assert.deepEqual(lines[0], {
            name: 'Autre tunnel actif',
            ok: false,
            detail: "Un autre tunnel WireGuard est actif (office). Désactivez-le avant d'utiliser VELMARO VPN.",
        });
        assert.ok(lines.slice(1).every((l) => l.ok));

        inNs(lab.LAB_CLIENT_NS, IP, ['link', 'set', 'home', 'up']);
        await stateWithin(ui, 3000, (x) => x.conflict === 'office, home' || x.conflict === 'home, office', 'both');
        for (const name of ['office', 'home']) inNs(lab.LAB_CLIENT_NS, IP, ['link', 'del', name]);
        const clear = await stateWithin(ui, 3000, (x) => !('conflict' in x), 'no conflict');
        assert.equal(clear.tunnel.state, 'on');
    });

    test("with the server's peer removed, the DNS and the 1.1.1.1 lines fail with their texts", async () => {
        const [device] = await account.devices();
        account.removePeer(device);
        try {
            const lines = await diag();
            assert.deepEqual(
                lines.map((l) => [l.ok, l.ok ? '' : l.detail]),
                [
                    [true, ''],
                    [false, NO_DNS],
                    [false, NO_IP],
                    [true, ''],
                    [true, ''],
                ],
            );
        } finally {
            account.restorePeer(device);
        }
        // Traffic flows again once the server knows the peer.
        let ok = false;
        for (let i = 0; i < 20 && !ok; i++) ok = tryInNs(lab.LAB_CLIENT_NS, '/usr/bin/ping', ['-c', '1', '-W', '1', '10.66.0.1']).ok;
        assert.ok(ok, 'the tunnel carries traffic again');
    });
});
