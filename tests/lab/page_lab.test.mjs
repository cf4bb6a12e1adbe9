// The window page end to end, driven only as a user would drive it: the system Chromium,
// started inside the lab's client namespace, opens the real interface process's address
// there and clicks its way through pairing (with the simulator's code typed into the field),
// connecting, real traffic through the tunnel, a profile change, an exit-address change, the
// connection test, disconnecting, unpairing and quitting. The simulator behind the account
// host and the real helper with its wireguard-go tunnel do the rest, as in the other lab
// files. The browser lives in the namespace, where every address it could reach is a lab
// address, and its context refuses anything but loopback on top of that. Screenshots of the
// main steps go to build/screenshots/lab-*.png. Run as root under the machine-wide
// velmarovpn lock (tools/lab/run-tests).
//
// The steps share one window and run in order; a step that fails leaves the following ones
// failing too, the first failure is the one to read.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { HelperDaemon, IP, inNs, labUp, root, suffix, tempDir } from './lab_util.mjs';
import { AccountSide, InterfaceProcess, buildSetting, stateWithin, tearDownSession } from './pairing_util.mjs';

// playwright-core is installed with the browser checks; without it (or without Chromium)
// this file is skipped.
let chromium = null;
try {
    ({ chromium } = createRequire(path.join(root, 'tests/browser/package.json'))('playwright-core'));
} catch {}

const CHROMIUM = process.env.VELMARO_CHROMIUM ?? '/usr/bin/chromium';
const SHOTS = path.join(root, 'build/screenshots');
const SFX = suffix();
const NAMES = [
    'Autre tunnel actif',
    'DNS du VPN (10.66.0.1)',
    'Accès Internet par adresse IP',
    `Résolution de ${buildSetting('kAccountHost')}`,
    "Accès à l'espace client (HTTPS)",
];
const UNPAIR_QUESTION = 'Dissocier cet ordinateur ? Il sera supprimé de la liste de vos appareils et le VPN sera désactivé.';
const CLOSED = 'VELMARO VPN est fermé. Vous pouvez fermer cette fenêtre.';

let lab, dir, helper, account, ui, browser, context, page;
const problems = [];
const dialogs = [];
const blocked = [];
const pings = [];

// Waits until `fn` gives something truthy; fails with the last value seen after `ms`.
async function until(ms, fn, what) {
    const end = Date.now() + ms;
    let last;
    for (;;) {
        try {
            last = await fn();
            if (last) return last;
        } catch (e) {
            last = e;
        }
        if (Date.now() > end) throw new Error(`no ${what} within ${ms} ms; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
        await new Promise((r) => setTimeout(r, 100));
    }
}

const text = (id) => page.$eval('#' + id, (e) => e.textContent.trim());
const shown = (id) => page.isVisible('#' + id);
const textWithin = (ms, id, want) =>
    until(ms, async () => {
        const t = await text(id);
        return (want instanceof RegExp ? want.test(t) : t === want) && t;
    }, `#${id} reading ${want}`);

async function shot(name) {
    await page.screenshot({ path: path.join(SHOTS, `lab-${name}.png`), fullPage: true });
}

// A rate as the page writes it ("19,6 Ko/s") in bytes per second.
function rateOf(t) {
    const m = t.match(/^([\d,]+) (o|Ko|Mo|Go|To)\/s$/);
    assert.ok(m, `a rate text: ${t}`);
    return Number(m[1].replace(',', '.')) * 1024 ** ['o', 'Ko', 'Mo', 'Go', 'To'].indexOf(m[2]);
}

// Opaque pixels of the reception curve's colour in the upper half of the chart: zero while
// the rates stay far below the scale's top, many once a real rate has reached it.
const upperCurvePixels = () =>
    page.evaluate(() => {
        const cv = document.getElementById('cv');
        const hex = getComputedStyle(document.documentElement).getPropertyValue('--dn').trim().replace('#', '');
        const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
        // Read from a copy, so that the page's own canvas is never read back.
        const copy = document.createElement('canvas');
        [copy.width, copy.height] = [cv.width, cv.height];
        const ctx = copy.getContext('2d', { willReadFrequently: true });
        ctx.drawImage(cv, 0, 0);
        const { data } = ctx.getImageData(0, 0, cv.width, Math.floor(cv.height / 2));
        let n = 0;
        for (let i = 0; i < data.length; i += 4)
            if (data[i + 3] > 200 && Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 60) n++;
        return n;
    });

// Chromium runs inside the client namespace, where the interface's loopback address is.
function browserLauncher() {
    const file = path.join(dir, 'chromium-in-lab');
    fs.writeFileSync(file, `#!/bin/sh\nexec ${IP} netns exec ${lab.LAB_CLIENT_NS} ${CHROMIUM} "$@"\n`, { mode: 0o700 });
    return file;
}

const isLoopback = (url) => {
    try {
        const u = new URL(url);
        return ['127.0.0.1', '[::1]', 'localhost'].includes(u.hostname) || ['data:', 'about:'].includes(u.protocol);
    } catch {
        return false;
    }
};

const missing = !chromium ? 'playwright-core is not installed in tests/browser' : !fs.existsSync(CHROMIUM) ? `no ${CHROMIUM}` : '';

before(async () => {
    if (missing) return;
    fs.mkdirSync(SHOTS, { recursive: true });
    lab = labUp(SFX);
    dir = tempDir('velmaro-page-');
    // The tunnel carries the lab's public address, as a full tunnel would, for the connection test.
    account = new AccountSide(lab, SFX, dir, { allowed: lab.LAB_PUBLIC_ALLOWED });
    await account.start();
    await account.control('service', { rotate_delay_ms: 2500 });
    helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir);
    await helper.start();
    ui = await new InterfaceProcess(lab.LAB_CLIENT_NS, path.join(dir, 'ui'), helper).start();

    const args = ['--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--no-default-browser-check', '--no-sandbox'];
    browser = await chromium.launch({ executablePath: browserLauncher(), headless: true, args });
    context = await browser.newContext({ viewport: { width: 1100, height: 900 }, colorScheme: 'dark', deviceScaleFactor: 1 });
    await context.route('**/*', (route) => {
        if (isLoopback(route.request().url())) return route.continue();
        blocked.push(route.request().url());
        return route.abort('blockedbyclient');
    });
    context.on('page', (p) => {
        p.on('console', (m) => {
            if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text());
        });
        p.on('pageerror', (e) => problems.push(String(e)));
        p.on('dialog', (d) => {
            dialogs.push(d.message());
            d.accept();
        });
    });
    // The first tab opens the window's address and gets the session; the window the test
    // drives is opened from it by script, because a browser lets a page close its window only
    // then (or when it is its window's only history entry, as in the application window).
    const opener = await context.newPage();
    await opener.goto(ui.url.href);
    [page] = await Promise.all([context.waitForEvent('page'), opener.evaluate(() => void window.open('/', '_blank'))]);
    await opener.close();
    await page.waitForLoadState();
});

after(async () => {
    if (missing) return;
    for (const p of pings) p.kill('SIGKILL');
    await browser?.close().catch(() => {});
    await tearDownSession({ interfaces: [ui], helper, account, suffix: SFX, dir });
});

describe('the window page in the lab, as the user drives it', { skip: missing || false }, () => {
    test('pairing with the code typed into the field', async () => {
        await until(5000, () => shown('vPair'), 'pairing view');
        assert.equal(await shown('vMain'), false);
        assert.equal(await page.title(), 'VELMARO VPN');
        // The page sends the code as the field shows it, hyphen included, and the client passes
        // it on unchanged; the account service reads it without the hyphen.
        const code = await account.issueCode();
        const asShown = code.slice(0, 4) + '-' + code.slice(4);
        // Typed in lower case without the hyphen.
        await page.locator('#code').pressSequentially(code.toLowerCase());
        assert.equal(await page.inputValue('#code'), asShown);
        await shot('pair');
        await page.click('#bPair');

        const outcome = await until(8000, async () => ((await shown('vMain')) ? 'paired' : (await shown('pairErr')) && (await text('pairErr'))), 'main view');
        assert.equal(outcome, 'paired', 'the pairing was refused');
        assert.equal(await shown('vPair'), false);
        const [device] = await account.devices();
        assert.equal((await account.requests()).find((r) => r.json?.a === 'pair')?.json.code, asShown);
        await textWithin(3000, 'devname', device.name);
        assert.equal(await text('stTxt'), 'Non connecté');
        assert.equal(await text('bConn'), 'Se connecter');
        assert.equal(await text('locIp'), '10.66.0.2');
        assert.equal(await text('srv'), account.endpointHost);
        assert.equal(await text('exitIp'), '-');
        assert.equal(await text('exitSub'), 'Non connecté');
        assert.equal(await page.isDisabled('#bRot'), true);
        assert.equal(await shown('timer'), false);
        assert.equal(await shown('pairErr'), false);
    });

    test('connecting: "Protégé", the timer running, the exit address from the service', async () => {
        await page.click('#bConn');
        await textWithin(5000, 'stTxt', 'Protégé');
        assert.equal(await page.$eval('#shield', (e) => e.classList.contains('on')), true);
        assert.equal(await page.$eval('#hero', (e) => e.classList.contains('on')), true);
        assert.equal(await text('bConn'), 'Se déconnecter');
        assert.equal(await page.$eval('#bConn', (e) => e.classList.contains('dis') && !e.disabled), true);
        assert.equal(await text('stSub'), 'Votre trafic transite par un serveur VELMARO en France.');

        await until(3000, () => shown('timer'), 'the timer');
        const first = await text('timer');
        assert.match(first, /^00:00:0\d$/);
        const later = await until(3000, async () => {
            const t = await text('timer');
            return t !== first && t;
        }, 'the timer moving');
        assert.ok(later > first, `${first} then ${later}`);

        const [device] = await account.devices();
        await textWithin(5000, 'exitIp', device.exit_ip);
        assert.equal(await text('exitSub'), 'France, IP partagée VELMARO');
        const s = await ui.state();
        assert.equal(await text('exitIp6'), `IPv6 : ${s.server.exit_ip6}`);
        await until(2000, async () => !(await page.isDisabled('#bRot')), '"Changer d\'IP" enabled');
        assert.equal(await shown('connErr'), false);
        await shot('on');
    });

    test('real traffic through the tunnel moves the rates, the totals and the chart', async () => {
        assert.match(inNs(lab.LAB_CLIENT_NS, IP, ['route', 'get', '10.66.0.1']), /dev velmarovpn/);
        // Only the handshake and keepalives so far: the curve stays in the lower half.
        await until(4000, async () => rateOf(await text('rxRate')) < 2000 && rateOf(await text('txRate')) < 2000, 'quiet rates');
        const quiet = await upperCurvePixels();
        assert.ok(quiet < 5, `${quiet} curve pixels in the upper half before the traffic`);
        const totalsBefore = [await text('rxTot'), await text('txTot')];
        const scaleBefore = await text('ymax');

        // About 20 kB/s each way for 4 s.
        const ping = spawn(IP, ['netns', 'exec', lab.LAB_CLIENT_NS, '/usr/bin/ping', '-q', '-s', '1000', '-c', '80', '-i', '0.05', '10.66.0.1'], {
            stdio: 'ignore',
        });
        pings.push(ping);
        const pinged = new Promise((r) => ping.on('exit', (code) => r(code)));
        const rates = await until(5000, async () => {
            const [rx, tx] = [rateOf(await text('rxRate')), rateOf(await text('txRate'))];
            return rx > 8000 && tx > 8000 && [rx, tx];
        }, 'the rates of the ping');
        assert.ok(rates.every((r) => r < 100000), `rates ${rates}`);
        await until(3000, async () => (await upperCurvePixels()) > 50, 'the curve in the upper half of the chart');
        await shot('traffic');
        assert.equal(await pinged, 0, 'the ping went through the tunnel');

        const totalsAfter = [await text('rxTot'), await text('txTot')];
        for (const t of totalsAfter) assert.match(t, /^\d+,\d+ Ko$/);
        assert.notDeepEqual(totalsAfter, totalsBefore);
        assert.notEqual(await text('ymax'), scaleBefore, 'the scale grew with the traffic');
        assert.ok(rateOf(await text('peak')) > 8000, `peak ${await text('peak')}`);
    });

    test('changing the filtering profile', async () => {
        const options = await page.$$eval('#selProf option', (os) => os.map((o) => [o.value, o.textContent]));
        assert.deepEqual(options, [
            ['standard', 'Standard'],
            ['ads', 'Publicités et traqueurs'],
            ['strict', 'Strict'],
        ]);
        assert.equal(await page.inputValue('#selProf'), 'standard');
        assert.equal(await text('profTxt'), "Bloque les domaines malveillants et l'hameçonnage.");
        await page.selectOption('#selProf', 'strict');
        await textWithin(3000, 'toast', 'Filtrage mis à jour');
        await textWithin(3000, 'profTxt', 'Bloque aussi les réseaux sociaux et les contenus pour adultes.');
        assert.equal(await page.isDisabled('#selProf'), false);
        await stateWithin(ui, 2000, (s) => s.server.profile === 'strict', 'the profile in the snapshot');
        const [device] = await account.devices();
        assert.equal(device.profile, 'strict');
        // A click elsewhere: the list, no longer focused, still reads what the service holds.
        await page.click('#stTxt');
        await until(2000, async () => (await page.inputValue('#selProf')) === 'strict', 'the list on "strict"');
    });

    test('changing the exit address: "Attribution en cours", then the new address', async () => {
        const old = await text('exitIp');
        const requestsBefore = (await account.requests()).length;
        await page.click('#bRot');
        await until(3000, async () => (await text('exitIp')) === 'Attribution en cours', 'the pending indicator');
        assert.equal(await page.$eval('#exitIp', (e) => e.classList.contains('pending') && !!e.querySelector('.spin')), true);
        assert.equal(await shown('exitIp6'), false);
        assert.equal(await page.isDisabled('#bRot'), true);
        assert.equal(await text('exitSub'), 'France');
        await shot('rotating');
        assert.equal((await account.requests()).slice(requestsBefore).filter((r) => r.json?.a === 'rotate').length, 1);

        const now = await until(8000, async () => {
            const t = await text('exitIp');
            return t !== old && /^203\.0\.113\.\d+$/.test(t) && t;
        }, 'the new exit address');
        const [device] = await account.devices();
        assert.equal(now, device.exit_ip);
        assert.equal(await text('exitSub'), 'France, IP partagée VELMARO');
        await until(2000, async () => !(await page.isDisabled('#bRot')) && (await shown('exitIp6')), 'the card back to normal');
        await shot('rotated');
    });

    test('the connection test from the drawer: five lines pass', async () => {
        await page.click('#btnSet');
        await until(2000, () => shown('drawer'), 'the drawer');
        await page.click('#bDiag');
        const lines = await until(15000, async () => {
            const l = await page.$$eval('#diag .dl', (ds) => ds.map((d) => [d.className, d.textContent]));
            return l.length === NAMES.length && l;
        }, 'the five result lines');
        assert.deepEqual(
            lines,
            NAMES.map((n) => ['dl ok', `OK : ${n}`]),
        );
        const details = await page.$$eval('#diag .dd', (ds) => ds.map((d) => d.textContent));
        assert.equal(details.length, NAMES.length);
        assert.equal(details[0], 'Aucun conflit détecté');
        assert.equal(details[3], lab.LAB_ENDPOINT.split(':')[0]);
        await shot('diag');
        await page.click('#bClose');
        await until(2000, async () => !(await shown('drawer')), 'the drawer closed');
    });

    test('disconnecting', async () => {
        await page.click('#bConn');
        await textWithin(5000, 'stTxt', 'Non connecté');
        await textWithin(2000, 'bConn', 'Se connecter');
        assert.equal(await page.$eval('#bConn', (e) => e.classList.contains('pri') && !e.disabled), true);
        assert.equal(await page.$eval('#shield', (e) => e.classList.contains('off')), true);
        assert.equal(await page.$eval('#hero', (e) => e.classList.contains('on')), false);
        assert.equal(await shown('timer'), false);
        assert.equal(await text('exitIp'), '-');
        assert.equal(await text('exitSub'), 'Non connecté');
        assert.equal(await shown('exitIp6'), false);
        assert.equal(await page.isDisabled('#bRot'), true);
        assert.equal((await ui.state()).tunnel.state, 'off');
        await shot('off');
    });

    test('unpairing, once the confirmation is accepted', async () => {
        await page.click('#btnSet');
        await until(2000, () => shown('drawer'), 'the drawer');
        const asked = dialogs.length;
        await page.click('#bUnpair');
        await until(8000, () => shown('vPair'), 'the pairing view');
        assert.deepEqual(dialogs.slice(asked), [UNPAIR_QUESTION]);
        assert.equal(await shown('vMain'), false);
        await until(2000, async () => !(await shown('drawer')), 'the drawer closed');
        assert.equal(await text('devname'), '');
        assert.equal(await page.inputValue('#code'), '');
        assert.equal((await ui.state()).paired, false);
        assert.equal((await account.devices())[0].revoked, true);
        await shot('unpaired');
    });

    test('quitting: the closing text, the process ends and its address file goes', async () => {
        // Nothing so far may have made the page complain or reach past loopback.
        assert.deepEqual(problems, []);
        assert.deepEqual(blocked, []);
        await page.click('#btnSet');
        await until(2000, () => shown('drawer'), 'the drawer in the pairing view');
        const asked = dialogs.length;
        const closed = new Promise((r) => page.once('close', () => r(true)));
        await page.click('#bQuit');
        // Not connected: no confirmation is asked.
        await until(3000, async () => (await page.textContent('body')).trim() === CLOSED, 'the closing text');
        await shot('closed').catch(() => {});
        assert.deepEqual(dialogs.slice(asked), []);
        assert.equal(await ui.exitedWithin(5000), true, 'the interface ended');
        assert.equal(ui.addrFileExists(), false, 'ui.addr is gone');
        // And the page asks the browser to close its window.
        assert.equal(await Promise.race([closed, new Promise((r) => setTimeout(() => r(false), 3000))]), true, 'the window closed');
    });
});
