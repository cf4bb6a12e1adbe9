// Shared helpers of the setup wizard's end-to-end checks on both editions: the wizard's page
// in the system Chromium (opened on the address its stand-in browser was given), what the
// page shows, and its screenshots.
import fs from 'node:fs';
import path from 'node:path';
import { isLoopback, launchBrowser } from '../browser/lib.mjs';
export { launchBrowser };
export { sleep, waitFor } from '../integration/lib.mjs';

export const screenshotDir = path.resolve(import.meta.dirname, '../../build/screenshots');

// A context on the wizard as its window would show it (900 x 720). Requests go to the real
// wizard; none may leave the loopback address. `problems` collects console errors.
export async function openWizard(browser, url, { colorScheme = 'dark', width = 900, height = 720 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme, deviceScaleFactor: 1 });
  const problems = [];
  const polls = { count: 0 };
  await context.route('**/*', (route) => {
    const u = route.request().url();
    if (!isLoopback(u)) {
      problems.push('outside request: ' + u);
      return route.abort('blockedbyclient');
    }
    if (new URL(u).pathname === '/api/state') polls.count++;
    return route.continue();
  });
  // Opened from a script, as the window's only page would be, so that the page may close
  // itself (a tab the user opened keeps its history and refuses); the script runs on the
  // wizard's own origin (a refused page there), for the session cookie is a same-site one.
  const opener = await context.newPage();
  await opener.goto(new URL('/opener', url).href);
  const [page] = await Promise.all([context.waitForEvent('page'), opener.evaluate((u) => { window.open(u); }, url)]);
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  const closed = new Promise((resolve) => page.on('close', resolve));
  await page.waitForURL(new URL('/', url).href);
  // The page's own content (licence, operator's texts) is in before anything is looked at.
  await page.waitForFunction(() => document.getElementById('lic').children.length > 0 && document.getElementById('lead').textContent !== '');
  return { context, page, problems, closed, polls: () => polls.count };
}

// A POST as the page sends it, with the page's cookie, origin and content type.
export async function post(page, name) {
  return page.evaluate(async (n) => {
    const r = await fetch('/api/' + n, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    return { status: r.status, type: r.headers.get('content-type'), body: await r.text() };
  }, name);
}
export async function get(page, target) {
  return page.evaluate(async (t) => {
    const r = await fetch(t, { cache: 'no-store' });
    return { status: r.status, type: r.headers.get('content-type'), body: await r.text() };
  }, target);
}

// What the page shows: the visible step, the lit bars and step 4's parts.
export async function view(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden && getComputedStyle($(id)).display !== 'none';
    return {
      steps: [1, 2, 3, 4].filter((n) => shown('s' + n)),
      lit: document.querySelectorAll('.bars span.lit').length,
      mode: $('mode').textContent,
      install: !$('n3').disabled,
      shield: $('sh').className,
      title: $('t3').textContent,
      text: $('p3').textContent,
      error: shown('e3') ? $('e3').textContent : null,
      retry: shown('r3'),
      launch: shown('l3'),
    };
  });
}

export async function waitForTitle(page, title, timeoutMs = 20000) {
  await page.waitForFunction((t) => document.getElementById('t3').textContent === t, title, { timeout: timeoutMs });
}

// Steps 1 to 3 with the licence ticked, then "Installer".
export async function stepToInstall(page) {
  await page.click('#n1');
  await page.click('#n2');
  await page.check('#acc');
  await page.click('#n3');
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.waitForFunction(() => [...document.images].every((i) => i.complete) && document.fonts.status === 'loaded');
  await page.screenshot({ path: path.join(screenshotDir, name + '.png'), animations: 'disabled' });
}

// The promise's value, or null once `ms` have passed (no timer is left behind).
export async function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Whether a process is gone (or a zombie nobody has reaped yet).
export function processGone(pid) {
  try {
    return /^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return true;
  }
}
