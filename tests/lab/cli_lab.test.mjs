// The "velmaro" command line in the lab's client namespace with the real helper and a real
// tunnel: no interface runs at first, so the first command starts one in the background;
// pairing, connecting, the status and the connection test then go through it. The tunnel
// handed out carries 1.1.1.1, so that every probe of the test has a home on the lab server.
// Run as root under the machine-wide velmarovpn lock (tools/lab/run-tests).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { HelperDaemon, IP, exe, labUp, sleep, suffix, tempDir } from './lab_util.mjs';
import { AccountSide, InterfaceProcess, buildSetting, tearDownSession } from './pairing_util.mjs';

const cliExe = path.join(path.dirname(exe), 'velmaro');
const SFX = suffix();
let lab, dir, helper, account, ui;

function cli(...args) {
    return new Promise((resolve) => {
        const p = spawn(IP, ['netns', 'exec', lab.LAB_CLIENT_NS, cliExe, ...args], { env: ui.env, stdio: ['ignore', 'pipe', 'pipe'] });
        let out = '', err = '';
        p.stdout.on('data', (d) => (out += d));
        p.stderr.on('data', (d) => (err += d));
        p.on('exit', (code) => resolve({ code, out, err }));
    });
}

// The interfaces of this test's user, found by their data folder (the command line starts
// them detached, so they are nobody's children here).
function interfacePids() {
    const want = `VELMARO_DATA=${ui.data}`;
    return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
        try {
            return fs.readlinkSync(`/proc/${p}/exe`) === exe && fs.readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').includes(want);
        } catch { return false; }
    });
}

before(async () => {
    lab = labUp(SFX);
    dir = tempDir('velmaro-cli-');
    account = new AccountSide(lab, SFX, dir, { allowed: lab.LAB_PUBLIC_ALLOWED });
    await account.start();
    helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir);
    await helper.start();
    // Its folders and environment only: the command line starts the process.
    ui = new InterfaceProcess(lab.LAB_CLIENT_NS, path.join(dir, 'ui'), helper);
});

after(async () => {
    await cli('quit').catch(() => {});
    for (const pid of interfacePids()) process.kill(Number(pid), 'SIGKILL');
    await tearDownSession({ helper, account, suffix: SFX, dir });
});

test('pair, connect, status, test, disconnect and unpair from the terminal, over a real tunnel', async () => {
    assert.deepEqual(interfacePids(), []);
    const code = await account.issueCode();
    const pair = await cli('pair', code);
    assert.equal(pair.code, 0, pair.err);
    assert.match(pair.out, /^Appareil associé/);
    assert.equal(interfacePids().length, 1, 'pairing started one interface');

    const connect = await cli('connect');
    assert.equal(connect.code, 0, connect.err);
    assert.match(connect.out, /^VELMARO VPN : Protégé\n/);
    assert.match(connect.out, /^Appareil : .+ \(10\.66\.0\.2\)$/m);

    const json = await cli('status', '--json');
    assert.equal(json.code, 0);
    const snapshot = JSON.parse(json.out);
    assert.equal(snapshot.tunnel.state, 'on');
    assert.equal(snapshot.device.ip, '10.66.0.2');
    assert.ok(snapshot.tunnel.handshake > 0);
    const text = await cli('status');
    assert.equal(text.code, 0);
    assert.match(text.out, /^VELMARO VPN : Protégé\n/);
    assert.match(text.out, /^Reçu : \d/m);

    const diag = await cli('test');
    assert.equal(diag.code, 0, diag.out + diag.err);
    const names = ['Autre tunnel actif', 'DNS du VPN (10.66.0.1)', 'Accès Internet par adresse IP',
        `Résolution de ${buildSetting('kAccountHost')}`, "Accès à l'espace client (HTTPS)"];
    assert.deepEqual([...diag.out.matchAll(/^(OK|Échec) : (.+)$/gm)].map((m) => [m[1], m[2]]), names.map((n) => ['OK', n]));
    assert.equal(diag.out.split('\n').filter((l) => l.startsWith('    ')).length, 5, 'each line with its detail');

    // The filtering profiles the service listed, the chosen one marked; choosing another.
    const profiles = JSON.parse((await cli('profile', '--json')).out);
    assert.ok(profiles.length >= 2, JSON.stringify(profiles));
    const listed = await cli('profile');
    assert.equal(listed.code, 0);
    assert.match(listed.out, new RegExp(`^\\* ${snapshot.server.profile} : `, 'm'));
    const other = profiles.find((p) => p.id !== snapshot.server.profile);
    const chosen = await cli('profile', other.id);
    assert.equal(chosen.code, 0, chosen.err);
    assert.equal((await cli('profile', 'no-such-profile')).code, 2);

    const again = await cli('connect');
    assert.equal(again.code, 0);
    assert.match(again.out, /Déjà protégé/);

    const down = await cli('disconnect');
    assert.equal(down.code, 0, down.err);
    assert.match((await cli('status')).out, /^VELMARO VPN : Non connecté\n/);
    const failedTest = await cli('test', '--json');
    assert.equal(failedTest.code, 1, 'without the tunnel the probes have no home');
    assert.equal(JSON.parse(failedTest.out).length, 5);

    const unpair = await cli('unpair');
    assert.equal(unpair.code, 0, unpair.err);
    assert.equal((await cli('status')).code, 3);

    const quit = await cli('quit');
    assert.equal(quit.code, 0, quit.err);
    for (let i = 0; i < 50 && interfacePids().length; i++) await sleep(100);
    assert.deepEqual(interfacePids(), []);
});
