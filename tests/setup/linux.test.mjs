// The Linux edition's setup wizard end to end: run by an unprivileged user from a Downloads
// folder, its window's address taken from a stand-in browser, its page driven in the system
// Chromium, the elevation answered by a stand-in pkexec (dismissed, failed, granted with the
// real installation into empty system folders). Run as root in a mount namespace of its own:
//   tests/setup/linux.sh
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { request, sleep } from '../integration/lib.mjs';
import {
  AS_CALLER, ElevationAgent, DISMISSED, GRANT, UID, endWizard, helperHello, helperOfVersion, inPrivateMountNamespace, installedExe,
  pidsOf, privateSystemFolders, removeSessions, runAsUser, uiAddr, userSession,
} from './linux_lab.mjs';
import { get, launchBrowser, openWizard, post, processGone, screenshot, stepToInstall, view, waitFor, waitForTitle, within } from './lib.mjs';

const OK = '{"ok":true}';
const NEEDS_ADMIN = "L'installation nécessite l'autorisation administrateur.";
const WAIT_TEXT = "Validez la demande d'autorisation du système pour continuer.";

describe('the setup wizard on Linux', { skip: !inPrivateMountNamespace() && 'needs root in a mount namespace of its own (tests/setup/linux.sh)' }, () => {
  let undoFolders, agent, browser;
  const cleanups = [];
  before(async () => {
    undoFolders = privateSystemFolders();
    agent = await new ElevationAgent().start();
    browser = await launchBrowser();
  });
  after(async () => {
    for (const c of cleanups.reverse()) c();
    await browser?.close();
    for (const pid of pidsOf(installedExe)) process.kill(pid, 'SIGKILL');
    agent?.stop();
    undoFolders?.();
    removeSessions();
  });

  // A wizard started from the user's download, with its window's start as recorded.
  async function startWizard(session = userSession(), exe = session.download) {
    const run = runAsUser(session, exe);
    const start = await session.browser.next(1, 10000);
    cleanups.push(() => endWizard(run, start));
    return { session, run, start, url: start.args[0].slice('--app='.length) };
  }
  const exitOf = (run, ms = 5000) => within(run.exited, ms);

  describe('a download on a machine without an installation', () => {
    let w, opened;
    let release; // ends an elevation request the test holds
    before(async () => {
      w = await startWizard();
      opened = await openWizard(browser, w.url);
    });
    after(() => opened?.context.close());

    test('opens its window in a browser of its own, on a single-use address', async () => {
      const { start, session, url } = w;
      assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/open\?c=[0-9a-f]+$/);
      assert.deepEqual(start.args.slice(1), ['--window-size=900,720', `--user-data-dir=${session.runtime}/velmaro-vpn-setup`,
        '--no-first-run', '--no-default-browser-check', '--disable-sync', '--disable-extensions', '--disable-features=Translate']);
      assert.equal(start.pgid, start.pid, 'the browser leads a process group of its own');
      const wizardGroup = Number(fs.readFileSync(`/proc/${start.ppid}/stat`, 'utf8').split(') ')[1].split(' ')[2]);
      assert.notEqual(wizardGroup, start.pgid);
      assert.equal(fs.statSync(`/proc/${start.ppid}`).uid, UID, 'the wizard runs as the user');
      assert.equal(opened.page.url(), new URL('/', url).href, 'the address opened the page');
      // The address is spent: a second opening is refused.
      const again = await opened.context.request.get(url, { maxRedirects: 0 });
      assert.equal(again.status(), 403);
    });

    test('shows step 1 in mode "Installation", titled as the wizard', async () => {
      const { page } = opened;
      assert.equal(await page.title(), 'VELMARO - Installation VPN');
      assert.deepEqual(await view(page).then((v) => [v.steps, v.lit, v.mode]), [[1], 1, 'Installation']);
      assert.equal(await page.$$eval('#lic h4', (h) => h.length), 17);
      assert.deepEqual(await get(page, '/api/state'),
        { status: 200, type: 'application/json', body: '{"phase":"","error":"","mode":"Installation"}\n' });
    });

    test('the steps and the licence box', async () => {
      const { page } = opened;
      const moves = [['#n1', 2], ['#b2', 1], ['#n1', 2], ['#n2', 3], ['#b3', 2], ['#n2', 3]];
      for (const [button, step] of moves) {
        await page.click(button);
        const v = await view(page);
        assert.deepEqual([v.steps, v.lit], [[step], step], `after ${button}`);
      }
      const ticks = [[true, true], [false, false], [true, true]];
      for (const [checked, enabled] of ticks) {
        await page.setChecked('#acc', checked);
        assert.equal((await view(page)).install, enabled, `box ${checked ? 'ticked' : 'unticked'}`);
      }
    });

    test('other paths under /api/ are not found; a launch before "done" starts nothing', async () => {
      const { page } = opened;
      for (const p of ['/api/nope', '/api/', '/api/state/x', '/api/quit', '/api/launch-url']) {
        assert.deepEqual(await post(page, p.slice(5)).then((r) => [r.status, r.body]), [404, '404 page not found\n'], p);
      }
      assert.deepEqual(await post(page, 'launch').then((r) => [r.status, r.body]), [200, OK]);
      await sleep(300);
      assert.equal(w.session.browser.list().length, 1, 'no application started');
      assert.equal(processGone(w.start.pid), false, 'the window is still open');
    });

    test('"Installer" asks for elevation; a second request gets an empty reply; launch waits', async () => {
      const { page } = opened;
      agent.requests.length = 0;
      agent.answer = () => new Promise((resolve) => (release = resolve));
      await page.click('#n3');
      await waitFor(() => agent.requests.length === 1, 5000, 'the elevation request');
      assert.deepEqual(agent.requests[0], { argv: [w.session.download, '--install'], uid: UID });
      const v = await view(page);
      assert.deepEqual(v, { ...v, steps: [4], lit: 4, shield: 'shield wait', title: 'Installation en cours', text: WAIT_TEXT,
        error: null, retry: false, launch: false });
      assert.deepEqual(await post(page, 'install').then((r) => [r.status, r.body]), [200, '']);
      assert.deepEqual(await post(page, 'launch').then((r) => [r.status, r.body]), [200, OK]);
      await sleep(300);
      assert.equal(agent.requests.length, 1, 'one installation');
      assert.equal(processGone(w.start.pid), false);
    });

    test('a dismissed prompt shows the error and "Réessayer"; polling stops', async () => {
      const { page } = opened;
      release(DISMISSED);
      await waitForTitle(page, "L'installation a échoué");
      const v = await view(page);
      assert.deepEqual(v, { ...v, shield: 'shield off', text: '', error: NEEDS_ADMIN, retry: true, launch: false });
      const polls = opened.polls();
      await sleep(1600);
      assert.equal(opened.polls(), polls, 'no poll after the error');
      assert.deepEqual(JSON.parse((await get(page, '/api/state')).body), { phase: 'error', error: NEEDS_ADMIN, mode: 'Installation' });
      assert.deepEqual(await post(page, 'launch').then((r) => r.body), OK);
    });

    test('"Réessayer" with an elevated program that fails shows its exit code', async () => {
      const { page } = opened;
      // The program run without the rights it was asked with refuses, with its own code.
      agent.answer = () => AS_CALLER;
      await page.click('#r3');
      await waitFor(async () => (await view(page)).error === "L'installation a échoué (code 1).", 10000, 'the failure');
      assert.equal(agent.requests.length, 2);
      assert.equal(fs.existsSync(installedExe), false);
    });

    test('pkexec without an authentication agent reads as a refusal', async () => {
      const { page } = opened;
      agent.answer = () => 127;
      await page.click('#r3');
      await waitFor(async () => (await view(page)).error === NEEDS_ADMIN, 10000, 'the refusal');
      assert.equal(agent.requests.length, 3);
    });

    test('closing the window before a launch ends the wizard', async () => {
      process.kill(w.start.pid, 'SIGTERM');
      assert.deepEqual(await exitOf(w.run), { code: 0, signal: null });
    });
  });

  test('a window closed during an installation ends the wizard once the installation ends', async () => {
    let release;
    agent.answer = () => new Promise((resolve) => (release = resolve));
    const w = await startWizard();
    const opened = await openWizard(browser, w.url);
    await stepToInstall(opened.page);
    await waitFor(() => release, 5000, 'the elevation request');
    await opened.context.close();
    process.kill(w.start.pid, 'SIGTERM');
    assert.equal(await exitOf(w.run, 1000), null, 'the wizard waits for the installation');
    release(DISMISSED);
    assert.deepEqual(await exitOf(w.run), { code: 0, signal: null });
  });

  describe('installation and launch', () => {
    let w, opened;
    before(async () => {
      agent.answer = () => GRANT;
      w = await startWizard();
      opened = await openWizard(browser, w.url);
    });
    after(() => opened?.context.close());

    test('installs through the granted elevation, from the elevated copy\'s exit status', async () => {
      const { page } = opened;
      await stepToInstall(page);
      await waitForTitle(page, 'VELMARO VPN est installé', 30000);
      const v = await view(page);
      assert.deepEqual(v, { ...v, shield: 'shield on', text: 'Associez ensuite l\'application avec un code généré dans votre espace client.',
        error: null, retry: false, launch: true });
      assert.deepEqual(fs.readdirSync('/opt/velmaro-vpn').sort(), ['LICENCE-VELMARO-VPN.txt', 'velmaro', 'velmaro-vpn']);
      assert.ok(fs.readFileSync(installedExe).equals(fs.readFileSync(w.session.download)));
      assert.equal(await helperHello(), '{"ok":true,"version":"1.0.8"}');
    });

    test('"Lancer VELMARO VPN" starts the installed copy as a first instance and ends the wizard', async () => {
      const { page } = opened;
      const { start } = w;
      await page.click('#l3');
      // The browser's whole process group goes, its child with it.
      await waitFor(() => processGone(start.pid) && processGone(start.child), 5000, 'the window\'s process group to end');
      assert.deepEqual(await exitOf(w.run), { code: 0, signal: null });
      const app = await uiAddr(w.session);
      const appWindow = await w.session.browser.next(2, 10000);
      assert.match(appWindow.args[0], /^--app=http:\/\/127\.0\.0\.1:\d+\/open\?c=/);
      assert.equal(fs.realpathSync(`/proc/${appWindow.ppid}/exe`), installedExe);
      // The page closes itself once the launch is answered.
      assert.notEqual(await within(opened.closed, 3000), null, 'the page closes itself');
      const u = new URL(app);
      const inst = { addr: u.host, port: Number(u.port), cookie: `vvpn=${u.searchParams.get('t')}` };
      const st = JSON.parse((await request(inst, 'GET', '/api/state')).body);
      assert.equal(st.paired, false);
      await request(inst, 'POST', '/api/quit');
      await waitFor(() => processGone(appWindow.ppid), 10000, 'the application to quit');
      endWizard(null, appWindow);
    });
  });

  // The text of an element when it is shown, else null.
  const shownText = (page, id) => page.evaluate((i) => {
    const e = document.getElementById(i);
    return !e.hidden && getComputedStyle(e).display !== 'none' ? e.textContent : null;
  }, id);

  describe('an installation whose helper answers another version', () => {
    let helper;
    before(async () => {
      for (const pid of pidsOf(installedExe)) process.kill(pid, 'SIGKILL');
      await waitFor(() => pidsOf(installedExe).length === 0, 5000, 'the helper to end');
      helper = await helperOfVersion('1.0.7');
    });
    after(() => helper?.close());

    const cases = [
      { name: 'a download', exe: (s) => s.download },
      { name: 'the installed copy', exe: () => installedExe },
    ];
    for (const c of cases) {
      test(`${c.name} runs the wizard in mode "Mise à jour"`, async () => {
        const session = userSession();
        const w = await startWizard(session, c.exe(session));
        const opened = await openWizard(browser, w.url);
        try {
          await opened.page.waitForFunction(() => document.getElementById('mode').textContent === 'Mise à jour');
          const state = JSON.parse((await get(opened.page, '/api/state')).body);
          assert.deepEqual([state.mode, state.warning], ['Mise à jour', undefined], 'an older helper: no warning');
          assert.equal(await shownText(opened.page, 'w1'), null);
        } finally {
          await opened.context.close();
        }
        process.kill(w.start.pid, 'SIGTERM');
        assert.deepEqual(await exitOf(w.run), { code: 0, signal: null });
      });
    }

    test('a download on a package installation: the wizard says so and installs nothing', async () => {
      const marker = path.join(path.dirname(installedExe), 'package-managed');
      fs.writeFileSync(marker, 'velmaro-vpn\n');
      const before = fs.readFileSync(installedExe);
      let asked = false;
      const previous = agent.answer;
      agent.answer = (...a) => { asked = true; return previous(...a); };
      const w = await startWizard(userSession());
      const opened = await openWizard(browser, w.url);
      try {
        await opened.page.waitForFunction(() => document.getElementById('mode').textContent === 'Géré par le gestionnaire de paquets');
        await stepToInstall(opened.page);
        await waitForTitle(opened.page, "L'installation a échoué", 10000);
        const st = JSON.parse((await get(opened.page, '/api/state')).body);
        assert.equal(st.error, 'VELMARO VPN est installé par le gestionnaire de paquets du système. Mettez-le à jour avec celui-ci : sudo apt update && sudo apt install velmaro-vpn');
        assert.equal(asked, false, 'no elevation was asked for');
        assert.ok(fs.readFileSync(installedExe).equals(before), 'the installed program is untouched');
      } finally {
        await opened.context.close();
        agent.answer = previous;
        fs.rmSync(marker);
      }
      process.kill(w.start.pid, 'SIGTERM');
      assert.deepEqual(await exitOf(w.run), { code: 0, signal: null });
    });

    test('the installed copy repairs itself through the wizard, which runs on to the end', async () => {
      const w = await startWizard(userSession(), installedExe);
      const opened = await openWizard(browser, w.url);
      try {
        await opened.page.waitForFunction(() => document.getElementById('mode').textContent === 'Mise à jour');
        // The helper that the repair starts takes the socket over.
        await new Promise((resolve) => helper.close(resolve));
        helper = null;
        agent.answer = () => GRANT;
        await stepToInstall(opened.page);
        await waitForTitle(opened.page, 'VELMARO VPN est installé', 15000);
        assert.equal(processGone(w.start.ppid), false, 'the wizard runs on');
        assert.equal(await helperHello(), '{"ok":true,"version":"1.0.8"}');
      } finally {
        await opened.context.close();
      }
      process.kill(w.start.pid, 'SIGTERM');
      assert.deepEqual(await exitOf(w.run), { code: 0, signal: null });
    });
  });
  describe('a download older than the installation', () => {
    let helper;
    before(async () => {
      for (const pid of pidsOf(installedExe)) process.kill(pid, 'SIGKILL');
      await waitFor(() => pidsOf(installedExe).length === 0, 5000, 'the helper to end');
      helper = await helperOfVersion('1.0.10');
    });
    after(() => helper?.close());

    test('says that an older version would replace it and asks for a confirmation', async () => {
      const mode = 'Installer une version plus ancienne';
      const warning = 'Une version plus récente de VELMARO VPN (1.0.10) est déjà installée sur cet ordinateur. '
        + 'Cette copie est la version 1.0.8 : si vous continuez, elle remplacera la version installée.';
      const w = await startWizard();
      const opened = await openWizard(browser, w.url);
      const { page } = opened;
      try {
        await page.waitForFunction((m) => document.getElementById('mode').textContent === m, mode);
        assert.deepEqual(JSON.parse((await get(page, '/api/state')).body), { phase: '', error: '', mode, warning });
        assert.equal(await shownText(page, 'w1'), warning, 'said on the first step');
        await screenshot(page, 'setup-1-downgrade-dark');
        await page.click('#n1');
        await page.click('#n2');
        assert.equal(await shownText(page, 'w3'), warning, 'and again beside the button');
        assert.equal(await page.textContent('#n3'), 'Installer quand même');
        await page.check('#acc');
        await screenshot(page, 'setup-3-downgrade-dark');
        // Everything stays within the window, whose page does not scroll.
        const bottom = await page.evaluate(() => document.querySelector('#s3 .acts').getBoundingClientRect().bottom);
        assert.ok(bottom <= 720, `the buttons end at ${bottom} px`);
        assert.deepEqual(opened.problems, []);
      } finally {
        await opened.context.close();
      }
      process.kill(w.start.pid, 'SIGTERM');
      assert.deepEqual(await exitOf(w.run), { code: 0, signal: null });
    });
  });
});
