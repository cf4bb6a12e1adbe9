// The desktop end to end, as a user sees it: the real interface process in the lab's client
// namespace on a virtual X display (Xvfb with openbox) and a private session bus on which a
// small notification host shows its tray item. The window is Debian's chromium in application
// mode, opened by the interface itself; the tunnel is a real wireguard-go tunnel to the lab's
// server, paired with the account-service simulator. The tray's menu connects, the icon turns
// the renderer's green, a drop and the return are notified to the host's notification server
// while the window is minimised (and not while it has the focus), and "Quitter" takes the
// tunnel down (stay-connected is off) and ends the process. Run as root under the machine-wide velmarovpn lock (tools/lab/run-tests).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    TrayHost,
    killAll,
    missingPrograms,
    pidsWithArg,
    rssKiB,
    screenshot,
    startOpenbox,
    startSessionBus,
    startXvfb,
    trayHostExe,
    xTry,
} from '../desktop/desktop_util.mjs';
import { HelperDaemon, labUp, linkExists, root, sleep, suffix, tempDir, tunnelServicePids, waitFor } from './lab_util.mjs';
import { AccountSide, InterfaceProcess, stateWithin, tearDownSession } from './pairing_util.mjs';

const SHOTS = path.join(root, 'build/screenshots');
const missing = missingPrograms(['/usr/bin/Xvfb', '/usr/bin/openbox', '/usr/bin/dbus-daemon', '/usr/bin/chromium',
    '/usr/bin/xdotool', '/usr/bin/xprop', '/usr/bin/import', trayHostExe]);
const SFX = suffix();
let lab, dir, helper, account, ui, xvfb, display, wm, bus, host, startedAt;

// The entries as a host lists them: (label, enabled), separators as "---".
const menuOf = (view) => view.entries.map((e) => (e.type === 'separator' ? '---' : `${e.label}${e.enabled ? '' : ' (disabled)'}`));
const menuFor = (connect, changeAddress) =>
    ['Ouvrir VELMARO VPN', '---', connect, changeAddress ? "Changer d'IP" : "Changer d'IP (disabled)", '---', 'Quitter'];

// The chromiums on this test's profile folder.
const browserPids = () => pidsWithArg(`--user-data-dir=${dir}/`);
// When the interface started the browser: Debian's chromium, found first on PATH behind a
// line that notes the time (ms since the epoch).
function browserOnPath() {
    const bin = path.join(dir, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'chromium'), `#!/bin/sh\ndate +%s%3N >>'${dir}/browser-starts'\nexec /usr/bin/chromium "$@"\n`, { mode: 0o755 });
    return `${bin}:${process.env.PATH}`;
}
const browserStarts = () => (fs.existsSync(`${dir}/browser-starts`) ? fs.readFileSync(`${dir}/browser-starts`, 'utf8').split('\n').filter(Boolean).map(Number) : []);

before(async () => {
    if (missing.length) return;
    lab = labUp(SFX);
    dir = tempDir('velmaro-desktop-lab-');
    account = new AccountSide(lab, SFX, dir);
    await account.start();
    helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir);
    await helper.start();
    ({ proc: xvfb, display } = await startXvfb());
    wm = await startOpenbox(display);
    bus = await startSessionBus(dir);
    host = await TrayHost.start(bus.address);
    // The display's and the bus's sockets are paths, which the client namespace reaches.
    ui = new InterfaceProcess(lab.LAB_CLIENT_NS, path.join(dir, 'ui'), helper, {
        env: { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus.address, PATH: browserOnPath() },
    });
    startedAt = Date.now();
    await ui.start();
});

after(async () => {
    if (missing.length) return;
    await tearDownSession({ interfaces: [ui], helper, account, suffix: SFX });
    killAll(browserPids());
    host?.stop();
    bus?.proc.kill();
    wm?.kill();
    xvfb?.kill();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

describe('the tray and the window of the interface in the lab', { skip: missing.length > 0 && `missing ${missing.join(', ')}` }, () => {
    test('the window opens about 300 ms after start-up and the tray item registers', async (t) => {
        await host.registration();
        const win = await waitFor(() => xTry(display, 'xdotool', 'search', '--name', '^VELMARO VPN$').trim().split('\n')[0], 20000, 'the window');
        const shownAt = Date.now();
        const starts = browserStarts();
        assert.equal(starts.length, 1, 'one browser start');
        // The delay runs from just after the address file is written, a few ms after the start.
        const delay = starts[0] - startedAt;
        assert.ok(delay >= 300 && delay <= 1000, `browser started ${delay} ms after the interface`);
        t.diagnostic(`browser started ${delay} ms, window titled "VELMARO VPN" shown ${shownAt - startedAt} ms after the interface`);
        assert.match(xTry(display, 'xprop', '-id', win, 'WM_CLASS'), /chromium/i);

        // Unpaired after the first refresh: grey, "à associer", the connect entries disabled.
        const v = await host.viewWithin(3000, (x) => x.tooltip === 'VELMARO VPN : à associer', '"à associer"');
        assert.equal(v.icon, 'grey');
        assert.equal(v.title, v.tooltip);
        assert.deepEqual(menuOf(v), menuFor('Se connecter (disabled)', false));
    });

    test('paired, then connected from the tray menu: green, "protégé", "Se déconnecter"', async (t) => {
        const code = await account.issueCode();
        assert.deepEqual(await ui.api('POST', 'pair', { code }), { ok: true });
        const off = await host.viewWithin(3000, (x) => x.tooltip === 'VELMARO VPN : non connecté', '"non connecté"');
        assert.equal(off.icon, 'grey');
        assert.equal(off.pixel, 'ff8c848b'); // the grey base colour, opaque
        assert.deepEqual(menuOf(off), menuFor('Se connecter', false));
        assert.equal((await ui.state()).settings.stay_connected, false);

        assert.deepEqual(await host.click('Se connecter'), { ok: true });
        const clickedAt = Date.now();
        await stateWithin(ui, 10000, (s) => s.tunnel?.state === 'on', '"on"');
        assert.ok(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), 'the tunnel link is up');
        const on = await host.viewWithin(3000, (x) => x.tooltip === 'VELMARO VPN : protégé', '"protégé"');
        t.diagnostic(`tray green ${Date.now() - clickedAt} ms after the click`);
        // Every size is the renderer's green with its check mark; the base colour where the
        // shield is fully covered.
        assert.equal(on.icon, 'green');
        assert.equal(on.pixel, 'ff2fd18b');
        assert.equal(on.title, 'VELMARO VPN : protégé');
        assert.deepEqual(menuOf(on), menuFor('Se déconnecter', true));

        // The window shows the page's connected state by now; a picture of the desktop.
        await sleep(1500);
        screenshot(display, path.join(SHOTS, 'desktop-lab-connected.png'));
        t.diagnostic(`interface resident memory, connected, tray and window up: ${(rssKiB(ui.proc.pid) / 1024).toFixed(1)} MB`);
    });

    test('"Ouvrir VELMARO VPN" restores the minimised window without a second browser', async () => {
        const win = xTry(display, 'xdotool', 'search', '--name', '^VELMARO VPN$').trim().split('\n')[0];
        const state = () => xTry(display, 'xprop', '-id', win, 'WM_STATE');
        xTry(display, 'xdotool', 'windowminimize', win);
        await waitFor(() => /Iconic/.test(state()), 5000, 'the window minimised');
        assert.deepEqual(await host.click('Ouvrir VELMARO VPN'), { ok: true });
        await waitFor(() => /window state: Normal/.test(state()), 5000, 'the window restored');
        await sleep(500);
        assert.equal(browserStarts().length, 1, 'no second browser');
    });

    test('a drop and the return are notified while the window is minimised; a click on the notification opens it; none while it has the focus', async (t) => {
        const win = xTry(display, 'xdotool', 'search', '--name', '^VELMARO VPN$').trim().split('\n')[0];
        const state = () => xTry(display, 'xprop', '-id', win, 'WM_STATE');
        const notifications = async () => (await host.ask('notifications')).notifications;
        const killTunnelService = async () => {
            const [pid] = tunnelServicePids(helper.state);
            assert.ok(pid, 'the tunnel service runs');
            process.kill(pid, 'SIGKILL');
            await stateWithin(ui, 5000, (s) => s.tunnel?.state !== 'on', 'not "on"');
        };
        xTry(display, 'xdotool', 'windowminimize', win);
        await waitFor(() => /Iconic/.test(state()), 5000, 'the window minimised');
        await sleep(3000); // the window's last focus report has run out
        const before = (await notifications()).length;
        await killTunnelService();
        const droppedAt = Date.now();
        const dropped = await waitFor(async () => (await notifications())[before], 5000, 'the drop notified');
        t.diagnostic(`drop notified ${Date.now() - droppedAt} ms after the tunnel service died`);
        // A full tunnel's leak block holds meanwhile, a split tunnel's does not exist.
        assert.ok(['Trafic bloqué', 'Connexion VPN interrompue'].includes(dropped.summary), dropped.summary);
        t.diagnostic(`drop: "${dropped.summary}: ${dropped.body}"`);
        // The App reconnects by itself; the return comes at least 10 s after the drop's notice.
        await stateWithin(ui, 30000, (s) => s.tunnel?.state === 'on', '"on" again');
        const back = await waitFor(async () => (await notifications())[before + 1], 15000, 'the return notified');
        t.diagnostic(`return notified ${Date.now() - droppedAt} ms after the drop`);
        assert.equal(back.summary, 'Connexion VPN rétablie');
        assert.equal(back.replaces, dropped.id, 'it takes the place of the drop\'s');
        assert.equal((await notifications()).length, before + 2, 'one notice per event');

        assert.deepEqual(await host.ask(`notify-click ${back.id}`), { ok: true });
        await waitFor(() => /window state: Normal/.test(state()), 5000, 'the window restored by the click');
        await sleep(500);
        assert.equal(browserStarts().length, 1, 'no second browser');

        // In front with the input focus, as after the user's click into it, the window says so:
        // the next drop and return are not notified.
        xTry(display, 'xdotool', 'windowactivate', '--sync', win);
        xTry(display, 'xdotool', 'windowfocus', '--sync', win);
        xTry(display, 'xdotool', 'mousemove', '--window', win, '4', '300', 'click', '1');
        await sleep(3000);
        await killTunnelService();
        await stateWithin(ui, 30000, (s) => s.tunnel?.state === 'on', '"on" again');
        await sleep(11000);
        assert.equal((await notifications()).length, before + 2, 'nothing while the window has the focus');
    });

    test('"Quitter" from the menu takes the tunnel down and ends the process', async () => {
        assert.deepEqual(await host.click('Quitter'), { ok: true });
        assert.equal(await ui.exitedWithin(15000), true, 'the process ended');
        assert.equal(ui.proc.exitCode, 0);
        assert.equal(linkExists(lab.LAB_CLIENT_NS, 'velmarovpn'), false, 'the tunnel link is gone');
        assert.equal(ui.addrFileExists(), false);
        assert.deepEqual(await host.ask('owner'), { owner: false }, 'the item left the bus');
        assert.equal((await helper.call({ cmd: 'stats' })).stats.up, false);
        assert.deepEqual(tunnelServicePids(helper.state), []);
    });
});
