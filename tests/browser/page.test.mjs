// The window page in the system Chromium, served by the real interface process (unpaired).
// Snapshots and action replies are answered by the test (see lib.mjs), so no action ever
// reaches the process; every request that is not for the loopback address is refused.
//   node --test tests/browser/
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, pairedSnapshot, startUnpaired } from './lib.mjs';

let inst, browser;
before(async () => {
  inst = await startUnpaired();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  inst?.kill();
});

// Missing artwork is not the page's fault; anything else in the console is.
const realProblems = (problems) => problems.filter((p) => !/status of 404/.test(p));

async function withPage(options, fn) {
  const opened = await openPage(browser, inst, options);
  try {
    return await fn(opened);
  } finally {
    await opened.context.close();
  }
}

// A page fed with one fixed snapshot, once it has rendered it.
async function withSnapshot(snap, fn, options = {}) {
  return withPage({ ...options, api: { state: () => snap, action: options.action } }, async (opened) => {
    await opened.page.waitForFunction(() => !document.getElementById('vMain').hidden || !document.getElementById('vPair').hidden);
    return fn(opened);
  });
}

const text = (page, id) => page.$eval('#' + id, (e) => e.textContent);
const hidden = (page, id) => page.$eval('#' + id, (e) => e.hidden || getComputedStyle(e).display === 'none');

describe('formatters', () => {
  test('bytes, rates and durations read as the user expects', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => ({
        b: [0, 1023, 1536, 15 * 1024, 100 * 1024, 1048576, 'x', null, NaN].map(fmtB),
        r: [0, 1536].map(fmtR),
        t: [0, 59.9, 61, 3600, 3725, 100 * 3600 + 1, -5, 'x'].map(fmtT),
      }));
      assert.deepEqual(got.b, ['0 o', '1023 o', '1,50 Ko', '15,0 Ko', '100 Ko', '1,00 Mo', '0 o', '0 o', '0 o']);
      assert.deepEqual(got.r, ['0 o/s', '1,50 Ko/s']);
      assert.deepEqual(got.t, ['00:00:00', '00:00:59', '00:01:01', '01:00:00', '01:02:05', '100:00:01', '00:00:00', '00:00:00']);
    });
  });

  test('the chart scale reads in sixteen steps of 1024-based labels', async () => {
    await withPage({}, async ({ page }) => {
      const labels = await page.evaluate(() => SCALE_STEPS.map((s) => fmtR(scaleTop(s / 1.2))));
      assert.deepEqual(labels, ['9,77 Ko/s', '24,4 Ko/s', '48,8 Ko/s', '97,7 Ko/s', '244 Ko/s', '488 Ko/s', '977 Ko/s',
        '2,38 Mo/s', '4,77 Mo/s', '9,54 Mo/s', '23,8 Mo/s', '47,7 Mo/s', '95,4 Mo/s', '238 Mo/s', '477 Mo/s', '954 Mo/s']);
    });
  });
});

describe('main view from a snapshot', () => {
  const heroCases = [
    { state: 'on', title: 'Protégé', button: 'Se déconnecter', cls: 'dis', enabled: true, shield: 'on', heroOn: true },
    { state: 'off', title: 'Non connecté', button: 'Se connecter', cls: 'pri', enabled: true, shield: 'off', heroOn: false },
    { state: 'connecting', title: 'Connexion en cours', button: 'Annuler', cls: 'dis', enabled: true, shield: 'wait', heroOn: false },
    { state: 'disconnecting', title: 'Déconnexion en cours', button: 'Veuillez patienter', cls: 'pri', enabled: false, shield: 'wait', heroOn: false },
  ];
  for (const c of heroCases) {
    test(`hero while ${c.state}`, async () => {
      await withSnapshot(pairedSnapshot({ tunnel: { state: c.state } }), async ({ page, problems }) => {
        assert.equal(await text(page, 'stTxt'), c.title);
        assert.equal(await text(page, 'bConn'), c.button);
        assert.equal(await page.$eval('#bConn', (e) => e.classList.contains('pri') ? 'pri' : e.classList.contains('dis') ? 'dis' : ''), c.cls);
        assert.equal(await page.$eval('#bConn', (e) => !e.disabled), c.enabled);
        assert.equal(await page.$eval('#shield', (e) => e.className), 'shield ' + c.shield);
        assert.equal(await page.$eval('#hero', (e) => e.classList.contains('on')), c.heroOn);
        assert.equal(await hidden(page, 'timer'), c.state !== 'on');
        assert.equal(await text(page, 'exitIp'), c.state === 'on' ? '185.12.34.56' : '-');
        assert.deepEqual(realProblems(problems), []);
      });
    });
  }

  const markup = '<img src=x onerror=alert(1)>';
  const bannerCases = [
    { name: 'notice wins over a conflict', over: { notice: 'Appareil retiré.', conflict: 'wg0' }, text: 'Appareil retiré.' },
    { name: 'conflict', over: { conflict: 'wg0, maison' },
      text: 'Un autre tunnel WireGuard est actif (wg0, maison). Désactivez-le, sinon VELMARO VPN ne pourra pas fonctionner.' },
    { name: 'status error while on offers the test', over: { status_error: 'injoignable' },
      text: 'Tunnel établi, mais VELMARO est injoignable depuis le VPN. Aucun trafic ne semble passer.', link: 'Tester la connexion' },
    { name: 'status error while off is shown raw', over: { status_error: 'Service injoignable.', tunnel: { state: 'off' } }, text: 'Service injoignable.' },
    { name: 'inactive subscription', over: { server: { active: false }, update: { available: true, latest: '2.0' } },
      text: "Votre abonnement VELMARO VPN n'est pas actif." },
    { name: 'update, with the accent edge', over: { update: { available: true, latest: '1.1.0' } },
      text: 'La version 1.1.0 est disponible.', link: 'Télécharger', info: true },
    { name: 'nothing to say', over: {}, text: null },
    { name: 'snapshot text stays text', over: { notice: markup }, text: markup },
  ];
  for (const c of bannerCases) {
    test(`banner: ${c.name}`, async () => {
      await withSnapshot(pairedSnapshot(c.over), async ({ page }) => {
        if (c.text === null) {
          assert.equal(await hidden(page, 'banner'), true);
          return;
        }
        assert.equal(await hidden(page, 'banner'), false);
        assert.equal(await text(page, 'bannerTxt'), c.text);
        assert.equal(await page.$eval('#bannerTxt', (e) => e.children.length), 0);
        assert.equal(await hidden(page, 'bannerLink'), !c.link);
        if (c.link) assert.equal(await text(page, 'bannerLink'), c.link);
        assert.equal(await page.$eval('#banner', (e) => e.classList.contains('info')), !!c.info);
      });
    });
  }

  test('exit-address card', async (t) => {
    const cases = [
      { name: 'dedicated', over: { server: { dedicated: true, exit_ip6: '' } }, ip: '185.12.34.56', sub: 'France, IP dédiée VELMARO', rot: 'absent' },
      { name: 'shared', over: {}, ip: '185.12.34.56', sub: 'France, IP partagée VELMARO', rot: 'enabled', ip6: 'IPv6 : 2a01:e0a:12:3456::1' },
      { name: 'rotating', over: { server: { rotating: true } }, ip: 'Attribution en cours', sub: 'France', rot: 'disabled' },
      { name: 'no IPv4 address yet', over: { server: { exit_ip: '' } }, ip: 'Chargement', sub: 'France', rot: 'disabled', ip6: 'IPv6 : 2a01:e0a:12:3456::1' },
      { name: 'no server record', over: { server: undefined }, ip: 'Chargement', sub: 'France', rot: 'disabled' },
      { name: 'off', over: { tunnel: { state: 'off' } }, ip: '-', sub: 'Non connecté', rot: 'disabled' },
    ];
    for (const c of cases) {
      await t.test(c.name, () => withSnapshot(pairedSnapshot(c.over), async ({ page }) => {
        assert.equal(await text(page, 'exitIp'), c.ip);
        assert.equal(await text(page, 'exitSub'), c.sub);
        assert.equal(await hidden(page, 'exitIp6'), !c.ip6);
        if (c.ip6) assert.equal(await text(page, 'exitIp6'), c.ip6);
        const rot = await page.$eval('#bRot', (e) => (e.hidden ? 'absent' : e.disabled ? 'disabled' : 'enabled'));
        assert.equal(rot, c.rot);
      }));
    }
  });

  test('counters use French grouping and show "-" before the first status', async () => {
    await withSnapshot(pairedSnapshot(), async ({ page }) => {
      assert.equal(await text(page, 'nVis'), '1\u202f234\u202f567');
      assert.equal(await text(page, 'nBlk'), '4\u202f821');
    });
    await withSnapshot(pairedSnapshot({ server: undefined }), async ({ page }) => {
      assert.equal(await text(page, 'nVis'), '-');
      assert.equal(await page.$eval('#selProf', (e) => e.disabled), true);
    });
  });

  test('chart scale: all zero gives the first step, 100 000 gives 250 000', async () => {
    const flat = pairedSnapshot({ tunnel: { samples: null } });
    await withSnapshot(flat, async ({ page }) => assert.equal(await text(page, 'ymax'), '9,77 Ko/s'));
    const peak = pairedSnapshot({ tunnel: { samples: [{ rx: 100000, tx: 5 }] } });
    await withSnapshot(peak, async ({ page }) => {
      assert.equal(await text(page, 'ymax'), '244 Ko/s');
      assert.equal(await text(page, 'peak'), '97,7 Ko/s');
    });
  });

  test('a timer that starts in the future reads zero', async () => {
    const snap = pairedSnapshot({ tunnel: { since: Math.floor(Date.now() / 1000) + 3600 } });
    await withSnapshot(snap, async ({ page }) => assert.equal(await text(page, 'timer'), '00:00:00'));
  });
});

describe('behaviour', () => {
  test('the first failed fetch shows the unresponsive banner at once', async () => {
    await withPage({ api: { state: () => 'fail' } }, async ({ page }) => {
      await page.waitForFunction(() => !document.getElementById('banner').hidden, null, { timeout: 1500 });
      assert.match(await text(page, 'bannerTxt'), /^L'application VELMARO VPN ne répond plus\. Relancez-la depuis le menu /);
      assert.equal(await hidden(page, 'vPair'), true);
      assert.equal(await hidden(page, 'vMain'), true);
    });
  });

  test('the code field keeps letters and digits, upper case, hyphen after four', async () => {
    await withPage({}, async ({ page, problems }) => {
      await page.waitForSelector('#vPair:not([hidden])');
      for (const [typed, shown] of [['ab-cd 12_34', 'ABCD-1234'], ['abcde', 'ABCD-E'], ['abcd12345', 'ABCD-1234']]) {
        await page.fill('#code', '');
        await page.type('#code', typed);
        assert.equal(await page.inputValue('#code'), shown, typed);
      }
      assert.deepEqual(realProblems(problems), []);
    });
  });

  test('quit asks only when leaving would drop a protected tunnel; declining sends nothing', async (t) => {
    const cases = [
      { name: 'on, not staying', over: { tunnel: { state: 'on' }, settings: { stay_connected: false } }, asks: true },
      { name: 'on, staying', over: { tunnel: { state: 'on' }, settings: { stay_connected: true } }, asks: false },
      { name: 'connecting', over: { tunnel: { state: 'connecting' }, settings: { stay_connected: false } }, asks: false },
    ];
    for (const c of cases) {
      await t.test(c.name, () => withSnapshot(pairedSnapshot(c.over), async ({ page, posts }) => {
        let asked = false;
        page.once('dialog', (d) => { asked = true; d.dismiss(); });
        await page.click('#btnSet');
        await page.click('#bQuit');
        await page.waitForTimeout(200);
        assert.equal(asked, c.asks);
        assert.equal(posts.some((p) => p.name === 'quit'), !c.asks);
        if (!c.asks) assert.equal(await page.textContent('body'), 'VELMARO VPN est fermé. Vous pouvez fermer cette fenêtre.');
      }));
    }
  });

  test('the header theme button goes to dark from auto, and to light from dark', async () => {
    for (const [saved, sent] of [['auto', 'dark'], ['dark', 'light'], ['light', 'dark']]) {
      await withSnapshot(pairedSnapshot({ settings: { theme: saved } }), async ({ page, posts }) => {
        await page.click('#btnTheme');
        await page.waitForTimeout(100);
        assert.deepEqual(posts.filter((p) => p.name === 'settings').map((p) => p.body), [{ theme: sent }], saved);
        assert.equal(posts[0].contentType, 'application/json');
      }, { colorScheme: 'light' });
    }
  });

  test('auto follows the system: light palette, dark-lettered logo, Auto highlighted', async () => {
    await withSnapshot(pairedSnapshot({ settings: { theme: 'auto' } }), async ({ page }) => {
      assert.equal(await page.$eval('html', (e) => e.dataset.theme), 'light');
      assert.equal(await page.$eval('.logo-light', (e) => getComputedStyle(e).display !== 'none'), true);
      assert.equal(await page.$eval('.logo-dark', (e) => getComputedStyle(e).display), 'none');
      assert.equal(await page.$eval('#sTheme button.on', (e) => e.dataset.v), 'auto');
    }, { colorScheme: 'light' });
  });

  test('the profile list is not rebuilt when only its labels change', async () => {
    let snap = pairedSnapshot();
    await withPage({ api: { state: () => snap } }, async ({ page }) => {
      await page.waitForSelector('#vMain:not([hidden])');
      snap = pairedSnapshot({ server: { profiles: snap.server.profiles.map((p) => ({ ...p, label: p.label + ' (nouveau)' })) } });
      await page.waitForTimeout(1300);
      assert.deepEqual(await page.$$eval('#selProf option', (os) => os.map((o) => o.textContent)), ['Aucun', 'Standard', 'Famille']);
      snap = pairedSnapshot({ server: { profiles: [...snap.server.profiles, { id: 'max', label: 'Strict', text: '' }] } });
      await page.waitForFunction(() => document.querySelectorAll('#selProf option').length === 4);
      assert.equal(await page.$eval('#selProf option', (o) => o.textContent), 'Aucun (nouveau)');
    });
  });

  test('Escape closes the drawer and gives focus back to the gear button', async () => {
    await withSnapshot(pairedSnapshot(), async ({ page }) => {
      await page.focus('#btnSet');
      await page.keyboard.press('Enter');
      assert.equal(await hidden(page, 'drawer'), false);
      await page.keyboard.press('Escape');
      assert.equal(await hidden(page, 'drawer'), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'btnSet');
    });
  });
});
