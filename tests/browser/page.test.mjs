// The window page in the system Chromium, served by the real interface process (unpaired).
// Snapshots and action replies are answered by the test (see lib.mjs), so no action ever
// reaches the process; every request that is not for the loopback address is refused.
//   node --test tests/browser/
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import fs from 'node:fs';
import { accountHost, launchBrowser, openPage, pairedSnapshot, startHelperStandIn, startPaired, startUnpaired, waitFor } from './lib.mjs';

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

// Once a request the test makes from the page has been answered, every POST the page had
// started before it has reached the route handler: what a declined action did not send.
async function settle(page) {
  await page.evaluate(() => fetch('/api/settle', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }));
}
const sentNames = (posts) => posts.map((p) => p.name).filter((n) => n !== 'settle');
const CLOSED = 'VELMARO VPN est fermé. Vous pouvez fermer cette fenêtre.';

const text = (page, id) => page.$eval('#' + id, (e) => e.textContent);
const BLOCKED = 'Trafic bloqué : la connexion VPN est interrompue.';
const blockedOver = (over = {}) => ({ blocked: true, block_notice: BLOCKED, ...over });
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
    // The leak block without a running tunnel: never "off and harmless", and the way out is
    // the main button; the disconnect that lifts it shows as such.
    { state: 'off', blocked: true, title: 'Trafic bloqué', button: 'Se déconnecter', cls: 'dis', enabled: true, shield: 'blocked', heroOn: false },
    { state: 'connecting', blocked: true, title: 'Trafic bloqué', button: 'Se déconnecter', cls: 'dis', enabled: true, shield: 'blocked', heroOn: false },
    { state: 'disconnecting', blocked: true, title: 'Déconnexion en cours', button: 'Veuillez patienter', cls: 'pri', enabled: false, shield: 'wait', heroOn: false },
  ];
  for (const c of heroCases) {
    test(`hero while ${c.blocked ? 'blocked and ' : ''}${c.state}`, async () => {
      await withSnapshot(pairedSnapshot({ tunnel: { state: c.state }, ...(c.blocked ? blockedOver() : {}) }), async ({ page, problems }) => {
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
    { name: 'the block wins over everything, in the alert style', over: blockedOver({ notice: 'Appareil retiré.', conflict: 'wg0',
      status_error: 'injoignable', tunnel: { state: 'off' }, update: { available: true, latest: '1.1.0' } }), text: BLOCKED, alert: true },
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
        assert.equal(await page.$eval('#banner', (e) => e.classList.contains('alert')), !!c.alert);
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
      // Well before the 4 s of silence that later failures are allowed.
      await page.waitForFunction(() => !document.getElementById('banner').hidden, null, { timeout: 3000 });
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
      { name: 'off', over: { tunnel: { state: 'off' }, settings: { stay_connected: false } }, asks: false },
      { name: 'blocked, not staying', over: blockedOver({ tunnel: { state: 'off' }, settings: { stay_connected: false } }), asks: true },
      { name: 'blocked, staying', over: blockedOver({ tunnel: { state: 'off' }, settings: { stay_connected: true } }), asks: false },
      { name: 'disconnecting', over: { tunnel: { state: 'disconnecting' }, settings: { stay_connected: false } }, asks: false },
    ];
    for (const c of cases) {
      await t.test(c.name, () => withSnapshot(pairedSnapshot(c.over), async ({ page, posts }) => {
        let asked = false;
        page.once('dialog', (d) => { asked = true; d.dismiss(); });
        await page.click('#btnSet');
        await page.click('#bQuit');
        if (c.asks) await settle(page);
        else await page.waitForFunction((closed) => document.body.textContent === closed, CLOSED);
        assert.equal(asked, c.asks);
        assert.deepEqual(sentNames(posts), c.asks ? [] : ['quit']);
      }, { action: () => c.reply ?? { ok: true } }));
    }
  });

  test('the window gives up its title once its process ends or stops answering', async (t) => {
    const LIVE = 'VELMARO VPN', CLOSED_TITLE = 'VELMARO VPN (fermé)', STALE = 'VELMARO VPN (ne répond plus)';
    const paragraphs = (page) => page.$$eval('body > p', (ps) => ps.map((p) => p.textContent));
    await t.test('a poll answered with the closing marker', async () => {
      let snap = pairedSnapshot();
      await withPage({ api: { state: () => snap } }, async ({ page }) => {
        await page.waitForFunction(() => !document.getElementById('vMain').hidden);
        assert.equal(await page.title(), LIVE);
        snap = pairedSnapshot({ closing: true });
        await page.waitForFunction((closed) => document.body.textContent === closed, CLOSED);
        assert.equal(await page.title(), CLOSED_TITLE);
      });
    });
    await t.test('polls that fail for a while, then answer again', async () => {
      let snap = pairedSnapshot();
      await withPage({ api: { state: () => snap } }, async ({ page }) => {
        await page.waitForFunction(() => !document.getElementById('vMain').hidden);
        snap = 'fail';
        await page.waitForFunction((stale) => document.title === stale, STALE, { timeout: 8000 });
        snap = pairedSnapshot();
        await page.waitForFunction((live) => document.title === live, LIVE, { timeout: 3000 });
      });
    });
    const quits = [
      { name: 'a quit that could not disconnect', reply: { ok: false, error: "Le VPN n'a pas pu être déconnecté : X", closing: true },
        closed: [CLOSED, "Le VPN n'a pas pu être déconnecté : X"] },
      { name: 'a refused quit', reply: { ok: false, error: 'occupé' }, toast: 'occupé' },
      { name: 'a quit with no answer', reply: 'fail', toast: "L'application ne répond plus." },
    ];
    for (const c of quits) {
      await t.test(c.name, () => withSnapshot(pairedSnapshot({ settings: { stay_connected: true } }), async ({ page }) => {
        await page.click('#btnSet');
        await page.click('#bQuit');
        if (c.closed) {
          await page.waitForFunction(() => document.title !== 'VELMARO VPN');
          assert.deepEqual(await paragraphs(page), c.closed);
          assert.equal(await page.title(), CLOSED_TITLE);
        } else {
          await page.waitForFunction(() => !document.getElementById('toast').hidden);
          assert.equal(await text(page, 'toast'), c.toast);
          assert.equal(await page.title(), LIVE);
          assert.equal(await hidden(page, 'vMain'), false);
        }
      }, { action: () => c.reply }));
    }
  });

  test('unpaired under a block: the banner carries the disconnect', async () => {
    const snap = { version: '1.0.8', settings: { theme: 'dark' }, notice: '', paired: false, blocked: true, block_notice: BLOCKED };
    await withSnapshot(snap, async ({ page, posts }) => {
      assert.equal(await hidden(page, 'vPair'), false);
      assert.equal(await text(page, 'bannerTxt'), BLOCKED);
      assert.equal(await text(page, 'bannerLink'), 'Se déconnecter');
      await page.click('#bannerLink');
      await settle(page);
      assert.deepEqual(sentNames(posts), ['disconnect']);
    });
  });

  test('the header theme button goes to dark from auto, and to light from dark', async () => {
    for (const [saved, sent] of [['auto', 'dark'], ['dark', 'light'], ['light', 'dark']]) {
      await withSnapshot(pairedSnapshot({ settings: { theme: saved } }), async ({ page, posts }) => {
        await page.click('#btnTheme');
        await waitFor(() => posts.length > 0, 15000, 'the settings request');
        await settle(page);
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
    await withPage({ api: { state: () => snap } }, async ({ page, polls }) => {
      await page.waitForSelector('#vMain:not([hidden])');
      snap = pairedSnapshot({ server: { profiles: snap.server.profiles.map((p) => ({ ...p, label: p.label + ' (nouveau)' })) } });
      // The first poll after the change serves the new labels; the one after it starts only
      // once that one has been rendered.
      const seen = polls();
      await waitFor(() => polls() >= seen + 2, 15000, 'two polls');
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

// For each column of the chart, the topmost row holding an opaque pixel of the colour
// (-1 when none): where the user sees that series' line.
async function lineTops(page, rgb) {
  return page.$eval('#cv', (cv, [r, g, b]) => {
    const { data, width, height } = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height);
    const tops = [];
    for (let x = 0; x < width; x++) {
      let top = -1;
      for (let y = 0; y < height && top < 0; y++) {
        const i = (y * width + x) * 4;
        if (data[i + 3] > 200 && Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 40) top = y;
      }
      tops.push(top);
    }
    return { tops, w: cv.clientWidth, h: cv.clientHeight };
  }, rgb);
}

const zeros = (n) => Array.from({ length: n }, () => ({ rx: 0, tx: 0 }));

describe('traffic chart', () => {
  test('the scale label is the first step above the largest of the last 120 points', async (t) => {
    const cases = [
      { name: 'just under a step', samples: [{ rx: 8695, tx: 0 }], label: '9,77 Ko/s' },
      { name: 'just over a step', samples: [{ rx: 8696, tx: 0 }], label: '24,4 Ko/s' },
      { name: 'sending is the larger', samples: [{ rx: 10, tx: 2_000_000 }], label: '2,38 Mo/s' },
      { name: 'hundreds of megabytes', samples: [{ rx: 4e8, tx: 0 }], label: '477 Mo/s' },
      { name: 'beyond the last step', samples: [{ rx: 9e8, tx: 0 }], label: '954 Mo/s' },
      { name: 'older points do not count', samples: [...Array.from({ length: 10 }, () => ({ rx: 1e9, tx: 1e9 })),
        ...Array.from({ length: 120 }, () => ({ rx: 50_000, tx: 0 }))], label: '97,7 Ko/s' },
    ];
    for (const c of cases) {
      await t.test(c.name, () => withSnapshot(pairedSnapshot({ tunnel: { samples: c.samples } }), async ({ page }) => {
        assert.equal(await text(page, 'ymax'), c.label);
      }));
    }
  });

  test('points run from the oldest at the left to the newest at the right edge', async (t) => {
    // Plot area: 14 px free at the top, 18 px at the bottom of the 130 px canvas. The line
    // is 2.2 px wide, so its topmost opaque row is about one above the point's height.
    const h = 130;
    const yOf = (fraction) => h - 18 - (h - 32) * fraction;
    const cases = [
      { name: 'three samples, the newest high', samples: [...zeros(2), { rx: 20_000, tx: 0 }], left: yOf(0), right: yOf(0.8) },
      { name: '120 samples, the oldest high', samples: [{ rx: 20_000, tx: 0 }, ...zeros(119)], left: yOf(0.8), right: yOf(0) },
      { name: 'beyond the last step, drawn at the top', samples: [...zeros(5), { rx: 5e9, tx: 0 }], left: yOf(0), right: yOf(1) },
    ];
    for (const c of cases) {
      await t.test(c.name, () => withSnapshot(pairedSnapshot({ settings: { theme: 'dark' }, tunnel: { samples: c.samples } }), async ({ page }) => {
        const { tops, w, h: shown } = await lineTops(page, [0xff, 0x4f, 0x8f]);
        assert.equal(shown, h);
        const near = (got, want, where) => assert.ok(Math.abs(got - (want - 1)) <= 2, `${where}: line at ${got}, expected about ${want}`);
        near(tops[0], c.left, 'left edge');
        near(tops[w - 1], c.right, 'right edge');
        near(tops[Math.round(w / 2)], yOf(0), 'middle');
      }));
    }
  });
});

const PALETTES = {
  dark: { vars: { '--bg': '#0d090c', '--card': '#17121a', '--ink': '#f3eef1', '--acc2': '#ff4f8f', '--ok': '#2fd18b', '--dn': '#ff4f8f', '--up': '#6aa8ff' },
    body: 'rgb(13, 9, 12)', logo: 'logo-blanc.png', logoSize: [900, 155], dn: [0xff, 0x4f, 0x8f] },
  light: { vars: { '--bg': '#f6f4f7', '--card': '#fff', '--ink': '#1b1420', '--acc2': '#b8064a', '--ok': '#0f9e66', '--dn': '#e8085a', '--up': '#2f6fe0' },
    body: 'rgb(246, 244, 247)', logo: 'logo-noir.png', logoSize: [900, 180], dn: [0xe8, 0x08, 0x5a] },
};

// What the user sees of the theme: the palette, the page background, the header logo (and
// that its image loaded), the tag, and the colour of the chart's reception line (flat at zero).
async function themeSeen(page) {
  const seen = await page.evaluate((names) => {
    // Where the opaque part of a shown image lies across the page, from its pixels.
    const drawnSpan = (img) => {
      const c = document.createElement('canvas');
      [c.width, c.height] = [img.naturalWidth, img.naturalHeight];
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const px = g.getImageData(0, 0, c.width, c.height).data;
      let first = c.width, last = -1;
      for (let y = 0; y < c.height; y++)
        for (let x = 0; x < c.width; x++)
          if (px[(y * c.width + x) * 4 + 3] > 64) [first, last] = [Math.min(first, x), Math.max(last, x)];
      const box = img.getBoundingClientRect();
      const scale = box.height / img.naturalHeight; // the box cuts the image at its right only
      return { left: box.left + first * scale, right: Math.min(box.right, box.left + (last + 1) * scale) };
    };
    const css = getComputedStyle(document.documentElement);
    const logos = [...document.querySelectorAll('.brand img')].filter((e) => getComputedStyle(e).display !== 'none');
    const tag = getComputedStyle(document.querySelector('.brand .tag'));
    return {
      theme: document.documentElement.dataset.theme,
      vars: Object.fromEntries(names.map((n) => [n, css.getPropertyValue(n).trim()])),
      body: getComputedStyle(document.body).backgroundColor,
      logos: logos.map((e) => ({ file: e.getAttribute('src'), size: [e.naturalWidth, e.naturalHeight], height: e.getBoundingClientRect().height, alt: e.alt })),
      tag: [document.querySelector('.brand .tag').textContent, tag.color, tag.backgroundColor],
      wordmark: logos.length === 1 ? drawnSpan(logos[0]) : null,
      tagLeft: document.querySelector('.brand .tag').getBoundingClientRect().left,
      cardLeft: document.querySelector('.cards .card').getBoundingClientRect().left,
      pressed: document.querySelector('#sTheme button.on')?.dataset.v,
    };
  }, Object.keys(PALETTES.dark.vars));
  return seen;
}

describe('themes', () => {
  test('the saved choice and the system preference give the palette, logo and chart colours', async (t) => {
    const cases = [
      { saved: 'dark', system: 'light', effective: 'dark' },
      { saved: 'light', system: 'dark', effective: 'light' },
      { saved: 'auto', system: 'light', effective: 'light' },
      { saved: 'auto', system: 'dark', effective: 'dark' },
      { saved: '', system: 'light', effective: 'light', pressed: 'auto' },
    ];
    for (const c of cases) {
      await t.test(`${c.saved || 'none'} with a ${c.system} system`, () => withSnapshot(pairedSnapshot({ settings: { theme: c.saved }, tunnel: { samples: null } }), async ({ page, problems }) => {
        const want = PALETTES[c.effective];
        await page.waitForFunction(() => [...document.images].every((i) => i.complete));
        const seen = await themeSeen(page);
        assert.equal(seen.theme, c.effective);
        assert.deepEqual(seen.vars, want.vars);
        assert.equal(seen.body, want.body);
        assert.deepEqual(seen.logos, [{ file: want.logo, size: want.logoSize, height: 22, alt: 'VELMARO' }]);
        assert.deepEqual(seen.tag, ['VPN', 'rgb(255, 255, 255)', 'rgb(232, 8, 90)']);
        // The wordmark starts where the cards start, and the tag follows its last letter.
        assert.ok(Math.abs(seen.wordmark.left - seen.cardLeft) <= 3, `wordmark at ${seen.wordmark.left}, cards at ${seen.cardLeft}`);
        const gap = seen.tagLeft - seen.wordmark.right;
        assert.ok(gap >= 8 && gap <= 16, `tag ${gap} px after the wordmark`);
        assert.equal(seen.pressed, c.pressed ?? c.saved);
        const { tops, w, h } = await lineTops(page, want.dn);
        assert.ok(Math.abs(tops[Math.round(w / 2)] - (h - 19)) <= 2, `reception line in ${c.effective} colour at ${tops[Math.round(w / 2)]}`);
        assert.deepEqual(realProblems(problems), []);
      }, { colorScheme: c.system }));
    }
  });

  test('a change of the system preference is followed at once only under "auto"', async (t) => {
    for (const [saved, after] of [['auto', 'light'], ['dark', 'dark']]) {
      await t.test(saved, async () => {
        // One snapshot, then silence: what changes afterwards is not a render's doing.
        let served = false;
        const api = { state: () => (served ? 'fail' : ((served = true), pairedSnapshot({ settings: { theme: saved }, tunnel: { samples: null } }))) };
        await withPage({ api, colorScheme: 'dark' }, async ({ page }) => {
          await page.waitForSelector('#vMain:not([hidden])');
          assert.equal(await page.$eval('html', (e) => e.dataset.theme), 'dark');
          await page.emulateMedia({ colorScheme: 'light' });
          // Media query changes are delivered before the next frame's callbacks.
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          assert.equal(await page.$eval('html', (e) => e.dataset.theme), after);
          const { tops, w, h } = await lineTops(page, PALETTES[after].dn);
          assert.ok(Math.abs(tops[Math.round(w / 2)] - (h - 19)) <= 2, 'chart redrawn in the new palette');
        });
      });
    }
  });
});

describe('narrow windows', () => {
  // Columns are counted from the distinct left edges of a row's cards; the hero is a "row"
  // when the button sits right of the texts, "stacked" when under them and left-aligned.
  const measure = (page) => page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const columns = (sel) => new Set([...document.querySelectorAll(sel)].map((e) => Math.round(box(e).left))).size;
    const texts = box(document.querySelector('.hero-l'));
    const button = box(document.getElementById('bConn'));
    const hero = button.left >= texts.right ? 'row' : button.top >= texts.bottom - 1 && Math.abs(button.left - texts.left) <= 1 ? 'stacked' : 'other';
    return {
      cards: columns('.cards > .card'),
      minis: columns('.minis > .card'),
      hero,
      title: getComputedStyle(document.getElementById('stTxt')).fontSize,
      devname: getComputedStyle(document.getElementById('devname')).display !== 'none',
      margin: Math.round(box(document.querySelector('.cards')).left),
      overflow: document.documentElement.scrollWidth > document.documentElement.clientWidth,
    };
  });
  const cases = [
    { width: 1100, cards: 4, minis: 3, hero: 'row', title: '28px', devname: true, margin: 52, drawer: 380 },
    { width: 861, cards: 4, minis: 3, hero: 'row', title: '28px', devname: true, margin: 22, drawer: 380 },
    { width: 860, cards: 2, minis: 1, hero: 'stacked', title: '28px', devname: true, margin: 22, drawer: 380 },
    { width: 521, cards: 2, minis: 1, hero: 'stacked', title: '28px', devname: true, margin: 22, drawer: 380 },
    { width: 520, cards: 1, minis: 1, hero: 'stacked', title: '24px', devname: false, margin: 22, drawer: 380 },
    { width: 360, cards: 1, minis: 1, hero: 'stacked', title: '24px', devname: false, margin: 22, drawer: 360 },
  ];
  test('cards, hero, title, device name and drawer by window width', async (t) => {
    for (const c of cases) {
      await t.test(`${c.width} px`, () => withSnapshot(pairedSnapshot(), async ({ page }) => {
        const { drawer, width, ...want } = c;
        assert.deepEqual(await measure(page), { ...want, overflow: false });
        await page.click('#btnSet');
        assert.equal(await page.$eval('.dpanel', (e) => Math.round(e.getBoundingClientRect().width)), drawer);
      }, { width: c.width, height: 900 }));
    }
  });
});

describe('confirmations and links', () => {
  const UNPAIR_Q = 'Dissocier cet ordinateur ? Il sera supprimé de la liste de vos appareils et le VPN sera désactivé.';
  const QUIT_Q = 'Le VPN sera déconnecté. Quitter ?';
  test('unpair and quit ask first; only an accepted question sends the request', async (t) => {
    const cases = [
      { button: 'bUnpair', accept: true, question: UNPAIR_Q, sent: ['unpair'], after: 'drawer closed' },
      { button: 'bUnpair', accept: true, question: UNPAIR_Q, sent: ['unpair'], reply: { ok: false, error: 'Appareil introuvable.' },
        after: 'toast', toast: 'Appareil introuvable.' },
      { button: 'bUnpair', accept: false, question: UNPAIR_Q, sent: [], after: 'drawer open' },
      { button: 'bQuit', accept: true, question: QUIT_Q, sent: ['quit'], after: 'closed' },
      { button: 'bQuit', accept: false, question: QUIT_Q, sent: [], after: 'drawer open' },
    ];
    for (const c of cases) {
      const name = `${c.button}, ${c.accept ? 'accepted' : 'declined'}${c.reply ? ', refused' : ''}`;
      await t.test(name, () => withSnapshot(pairedSnapshot({ tunnel: { state: 'on' }, settings: { stay_connected: false } }), async ({ page, posts }) => {
        const dialogs = [];
        page.on('dialog', (d) => {
          dialogs.push([d.type(), d.message()]);
          return c.accept ? d.accept() : d.dismiss();
        });
        await page.click('#btnSet');
        await page.click('#' + c.button);
        const outcome = {
          'drawer closed': () => page.waitForSelector('#drawer', { state: 'hidden' }),
          'drawer open': () => settle(page),
          closed: () => page.waitForFunction((closed) => document.body.textContent === closed, CLOSED),
          toast: () => page.waitForFunction((t) => !document.getElementById('toast').hidden && document.getElementById('toast').textContent === t, c.toast),
        }[c.after];
        await outcome();
        assert.deepEqual(dialogs, [['confirm', c.question]]);
        assert.deepEqual(sentNames(posts), c.sent);
        if (c.after !== 'closed') assert.equal(await hidden(page, 'drawer'), c.after === 'drawer closed', 'drawer hidden');
      }, { action: () => c.reply ?? { ok: true } }));
    }
  });

  test('outside links open a new window without a handle on the page (never followed here)', async (t) => {
    const portal = `https://${accountHost()}/vpn.php`;
    const update = (url) => pairedSnapshot({ update: { available: true, latest: '1.1.0', url } });
    const cases = [
      { name: 'pairing card', snap: null, sel: '#vPair a.link', text: 'Ouvrir mon espace client', href: portal },
      { name: 'history card', snap: pairedSnapshot(), sel: '.minis a.linkcard', text: 'Historique et appareilsOuvrir mon espace client', href: portal },
      { name: 'update banner', snap: update('https://telechargement.example/velmaro-1.1.0.exe'), sel: '#bannerLink', text: 'Télécharger',
        href: 'https://telechargement.example/velmaro-1.1.0.exe' },
      { name: 'update banner with a script address', snap: update('javascript:alert(1)'), sel: '#bannerLink', text: 'Télécharger', href: '#', inert: true },
    ];
    for (const c of cases) {
      await t.test(c.name, () => withSnapshot(c.snap, async ({ page }) => {
        const got = await page.$eval(c.sel, (a) => ({ text: a.textContent.replace(/\s+/g, ''), href: a.getAttribute('href'),
          target: a.getAttribute('target'), rel: (a.getAttribute('rel') ?? '').split(/\s+/).filter(Boolean), shown: a.checkVisibility() }));
        assert.equal(got.text, c.text.replace(/\s+/g, ''));
        assert.equal(got.href, c.href);
        assert.equal(got.shown, true);
        // A refused address leaves a link to nowhere (its click is cancelled by the page).
        if (c.inert) return;
        assert.equal(got.target, '_blank');
        assert.ok(got.rel.includes('noopener'), `rel "${got.rel.join(' ')}"`);
      }));
    }
  });
});

// The real App between the page and a stand-in helper whose "stats" say that the block holds
// and the tunnel is down, until a "down" lifts it as the helper does.
describe('the leak block, through the real interface', () => {
  test('the page shows the block and its disconnect; the "down" it sends lifts it', async (t) => {
    let blocked = true;
    const commands = [];
    const helper = startHelperStandIn((cmd) => {
      if (cmd !== 'stats') commands.push(cmd);
      if (cmd === 'down') blocked = false;
      if (cmd !== 'stats') return { ok: true, err: '' };
      return { ok: true, err: '', stats: { up: false, starting: false, rx: 0, tx: 0, last_handshake: 0, ...(blocked ? { blocked: true } : {}) } };
    });
    const paired = await startPaired(helper.run);
    t.after(async () => {
      paired.kill();
      await paired.exited;
      helper.server.close();
      for (const dir of [paired.dataDir, paired.runtimeDir, helper.run]) fs.rmSync(dir, { recursive: true, force: true });
    });
    const { context, page, posts, problems } = await openPage(browser, paired, { through: ['disconnect'] });
    t.after(() => context.close());

    await page.waitForFunction((line) => document.getElementById('bannerTxt').textContent === line
      && !document.getElementById('banner').hidden, BLOCKED, { timeout: 5000 });
    assert.equal(await page.$eval('#banner', (e) => e.classList.contains('alert')), true);
    assert.equal(await hidden(page, 'vMain'), false);
    assert.equal(await text(page, 'stTxt'), 'Trafic bloqué');
    assert.equal(await text(page, 'bConn'), 'Se déconnecter');
    assert.deepEqual(commands, [], 'nothing sent to the helper before the click');

    await page.click('#bConn');
    await waitFor(() => commands.includes('down'), 5000, 'the "down" at the stand-in helper');
    assert.deepEqual(commands, ['down']);
    assert.deepEqual(posts.map((p) => p.name), ['disconnect']);

    // Back to the normal "off" view, and it stays so over the next statistics rounds. (After
    // 10 s the unreachable account service may show its own banner: not the block's.)
    const blockGone = () => page.evaluate(() => document.getElementById('banner').hidden
      || !document.getElementById('banner').classList.contains('alert'));
    await page.waitForFunction(() => document.getElementById('bConn').textContent === 'Se connecter', null, { timeout: 5000 });
    for (let round = 0; round < 3; round++) {
      assert.equal(await blockGone(), true, `round ${round}`);
      assert.equal(await text(page, 'stTxt'), 'Non connecté');
      assert.equal(await text(page, 'bConn'), 'Se connecter');
      await page.waitForTimeout(1000);
    }
    assert.equal((await (await page.request.get(new URL('/api/state', paired.url).href)).json()).blocked, false);
    assert.deepEqual(realProblems(problems), []);
  });
});
