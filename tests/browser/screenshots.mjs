// Takes screenshots of the window page for a visual check: the real pairing view, and the
// main view from crafted snapshots, in both themes and narrow widths. Writes build/screenshots/.
//   node tests/browser/screenshots.mjs
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, pairedSnapshot, startUnpaired } from './lib.mjs';

const out = path.resolve(import.meta.dirname, '../../build/screenshots');
fs.mkdirSync(out, { recursive: true });

// A connection test as a lab run with the server's peer removed answers it: the DNS and the
// direct address fail, the rest passes.
const RECORDED_DIAG = [
  { name: 'Autre tunnel actif', ok: true, detail: 'Aucun conflit détecté' },
  { name: 'DNS du VPN (10.66.0.1)', ok: false, detail: "Pas de réponse. Le tunnel ne transporte pas le trafic jusqu'au serveur." },
  { name: 'Accès Internet par adresse IP', ok: false, detail: "Connexion impossible. Le trafic ne ressort pas du serveur ou n'y arrive pas." },
  { name: 'Résolution de espace.velmaro-vpn.fr', ok: true, detail: '198.18.0.1' },
  { name: "Accès à l'espace client (HTTPS)", ok: true, detail: '53ms' },
];

const inst = await startUnpaired();
const browser = await launchBrowser();
const problems = [];
try {
  const shot = async (name, { snap = null, width = 1100, height = 940, colorScheme = 'dark', before, fullPage = true } = {}) => {
    const api = snap ? { state: () => snap, action: () => ({ ok: true, results: RECORDED_DIAG }) } : null;
    const { context, page, problems: p } = await openPage(browser, inst, { api, width, height, colorScheme });
    await page.waitForFunction(() => !document.getElementById('vPair').hidden || !document.getElementById('vMain').hidden);
    if (before) await before(page);
    // Every image and font in place; animations are stopped at their end for the shot.
    await page.waitForFunction(() => [...document.images].every((i) => i.complete) && document.fonts.status === 'loaded');
    await page.screenshot({ path: path.join(out, name + '.png'), fullPage, animations: 'disabled' });
    problems.push(...p.map((x) => `${name}: ${x}`));
    await context.close();
  };
  await shot('pair-dark');
  await shot('pair-light', { colorScheme: 'light' });
  await shot('pair-520', { width: 520, height: 900 });
  await shot('main-on-dark', { snap: pairedSnapshot() });
  await shot('main-on-light', { snap: pairedSnapshot(), colorScheme: 'light' });
  await shot('main-on-520', { snap: pairedSnapshot(), width: 520, height: 1500 });
  await shot('main-on-860', { snap: pairedSnapshot({ settings: { theme: 'light' } }), width: 860, height: 1200 });
  await shot('main-connecting', { snap: pairedSnapshot({ tunnel: { state: 'connecting', since: undefined }, server: { rotating: false },
    status_error: 'Le service VELMARO ne répond pas.' }) });
  await shot('main-off-update', { snap: pairedSnapshot({ tunnel: { state: 'off', samples: null, rx_rate: undefined, tx_rate: undefined,
    engine_error: 'Le service VELMARO VPN ne répond pas.' }, update: { latest: '1.1.0', available: true } }), colorScheme: 'light' });
  // The tunnel died under the leak block: counters stopped, no exit address.
  const blocked = (over = {}) => pairedSnapshot({ blocked: true, block_notice: 'Trafic bloqué : la connexion VPN est interrompue.',
    tunnel: { state: 'off', since: undefined, handshake: undefined, rx_rate: 0, tx_rate: 0, samples: null }, ...over });
  await shot('main-blocked-dark', { snap: blocked() });
  await shot('main-blocked-light', { snap: blocked({ settings: { theme: 'light' } }), colorScheme: 'light' });
  await shot('main-blocked-520', { snap: blocked({ settings: { theme: 'light' } }), width: 520, height: 1500 });
  await shot('pair-blocked', { snap: { version: '1.0.8', settings: { theme: 'dark' }, notice: '', paired: false, blocked: true,
    block_notice: 'Trafic bloqué : la connexion VPN est interrompue.' } });
  await shot('main-rotating', { snap: pairedSnapshot({ server: { rotating: true, dedicated: false }, status_error: 'injoignable' }) });
  await shot('drawer-dark', { snap: pairedSnapshot(), before: async (page) => {
    await page.click('#btnSet');
    await page.click('#bDiag');
    await page.waitForSelector('#diag .dd');
  }, fullPage: false });
  await shot('drawer-light-520', { snap: pairedSnapshot({ settings: { theme: 'light' } }), width: 520, height: 900, before: (page) => page.click('#btnSet'), fullPage: false });
} finally {
  await browser.close();
  inst.kill();
}
if (problems.length) {
  console.log('page problems:\n' + problems.join('\n'));
  process.exitCode = 1;
}
console.log('screenshots in', out);
