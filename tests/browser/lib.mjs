// Shared helpers of the browser checks: the real interface process (started with private
// folders, unpaired, or paired beside a stand-in helper) shown in the system Chromium. Every
// context refuses any request that
// does not go to the loopback address, and a test may answer the page's API calls itself
// (a crafted state snapshot, canned action replies) so that no action ever reaches the real
// process's account service, helper or connection test.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { linuxExe, startInterface, tempDir, writeDeviceSecret } from '../integration/lib.mjs';
export { startHelperStandIn, waitFor } from '../integration/lib.mjs';

export const chromiumPath = process.env.VELMARO_CHROMIUM ?? '/usr/bin/chromium';

// The account service's host written into the page at build time, as the build under test
// was configured.
export function accountHost() {
  const cache = path.join(path.dirname(linuxExe), 'CMakeCache.txt');
  const line = fs.readFileSync(cache, 'utf8').match(/^VELMARO_ACCOUNT_HOST:STRING=(.*)$/m);
  if (!line) throw new Error('no VELMARO_ACCOUNT_HOST in ' + cache);
  return line[1];
}

export async function launchBrowser() {
  // The browser's own traffic is not seen by the contexts' routes: it is switched off, and
  // no address but the loopback one resolves for it anyway.
  const args = ['--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-default-browser-check', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1'];
  // Chromium refuses to start its sandbox as root (a container's usual user).
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

const quietEnv = { DBUS_SESSION_BUS_ADDRESS: '', BROWSER: 'true', DISPLAY: '' };

export async function startUnpaired() {
  const inst = startInterface({ args: ['--background'], env: quietEnv });
  await inst.ready();
  return inst;
}

// The interface on a paired device beside the stand-in helper of `helperRun` (its VELMARO_RUN);
// its account service is a closed loopback port, so its requests fail where they start.
export async function startPaired(helperRun) {
  const env = { ...quietEnv, VELMARO_API: 'http://127.0.0.1:9/api/vpn_app.php', VELMARO_RUN: helperRun };
  const dataDir = tempDir();
  writeDeviceSecret(dataDir, {
    token: 'tok-browser-1',
    name: 'PC-Bureau',
    params: {
      private_key: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=', address: '10.66.0.7/32', dns: '10.66.0.1',
      server_pub: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', psk: '', endpoint: 'par1.velmaro-vpn.fr:51820',
      allowed: '0.0.0.0/0, ::/0', keepalive: 25,
    },
  }, env);
  const inst = startInterface({ args: ['--background'], dataDir, env });
  await inst.ready();
  return inst;
}

export const isLoopback = (url) => {
  try {
    const u = new URL(url);
    return ['127.0.0.1', '[::1]', 'localhost'].includes(u.hostname) || u.protocol === 'data:' || u.protocol === 'about:';
  } catch { return false; }
};

// A context on the interface. `api` (optional) answers the page's API calls:
// api.state() gives the snapshot to serve (or null to let the request through, or
// 'fail' to answer 503); api.action(name, body) gives the reply of a POST ('fail' for a
// plain-text 503). Requests without an answer go to the real process, which only ever
// receives GETs then, and the POSTs named in `through` (for a process whose helper and
// account service are stand-ins). `polls` counts the state requests seen, `posts` records
// every POST.
export async function openPage(browser, inst, { api = null, through = [], width = 1100, height = 900, colorScheme = 'dark' } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme, deviceScaleFactor: 1 });
  const problems = [];
  const posts = [];
  const seen = { polls: 0 };
  await context.route('**/*', async (route) => {
    const req = route.request();
    const url = req.url();
    if (!isLoopback(url)) return route.abort('blockedbyclient');
    const path = new URL(url).pathname;
    if (path === '/api/state') seen.polls++;
    if (api && path === '/api/state') {
      const snap = api.state();
      if (snap === 'fail') return route.fulfill({ status: 503, contentType: 'text/plain', body: 'down\n' });
      if (snap) return route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(snap) });
    }
    if (path.startsWith('/api/') && req.method() === 'POST') {
      const name = path.slice(5);
      let body = {};
      try { body = JSON.parse(req.postData() || '{}'); } catch {}
      posts.push({ name, body, contentType: req.headers()['content-type'] });
      if (through.includes(name)) return route.continue();
      const reply = api?.action ? await api.action(name, body) : { ok: true };
      if (reply === 'fail') return route.fulfill({ status: 503, contentType: 'text/plain', body: 'down\n' });
      return route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(reply) });
    }
    return route.continue();
  });
  const page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(inst.url);
  return { context, page, problems, posts, polls: () => seen.polls };
}


// A paired snapshot with everything the page reads; `over` replaces parts of it.
export function pairedSnapshot(over = {}) {
  const now = Math.floor(Date.now() / 1000);
  const samples = Array.from({ length: 90 }, (_, i) => ({
    rx: Math.round(180000 + 160000 * Math.sin(i / 7) ** 2 + (i % 11) * 9000),
    tx: Math.round(24000 + 18000 * Math.cos(i / 9) ** 2 + (i % 5) * 2500),
  }));
  const base = {
    version: '1.0.8',
    settings: { start_with_windows: true, auto_connect: false, stay_connected: true, was_connected: true, theme: 'auto' },
    notice: '',
    paired: true,
    tunnel: { state: 'on', rx: 734003200, tx: 51380224, error: '', engine_error: '', since: now - 3725, handshake: now - 20,
      rx_rate: samples.at(-1).rx, tx_rate: samples.at(-1).tx, samples },
    device: { name: 'PC-Bureau', ip: '10.66.0.7', server: 'par1.velmaro-vpn.fr', dns: '10.66.0.1' },
    server: { profile: 'std', profile_label: 'Standard', exit_ip: '185.12.34.56', exit_ip6: '2a01:e0a:12:3456::1', rotating: false,
      dedicated: false, active: true, label: 'Premium', visited: 1234567, blocked: 4821,
      profiles: [
        { id: 'off', label: 'Aucun', text: 'Aucun filtrage : toutes les requêtes passent.' },
        { id: 'std', label: 'Standard', text: 'Bloque les publicités, les traqueurs et les sites malveillants.' },
        { id: 'fam', label: 'Famille', text: 'Standard, plus les contenus réservés aux adultes.' },
      ] },
    update: { latest: '1.0.8', url: 'https://espace.velmaro-vpn.fr/telecharger', available: false },
  };
  return merge(base, over);
}

function merge(a, b) {
  if (!b || typeof b !== 'object' || Array.isArray(b)) return b;
  const out = { ...a };
  for (const [k, v] of Object.entries(b)) {
    if (v === undefined) delete out[k];
    else out[k] = a && typeof a[k] === 'object' && a[k] && !Array.isArray(a[k]) && v && typeof v === 'object' && !Array.isArray(v) ? merge(a[k], v) : v;
  }
  return out;
}
