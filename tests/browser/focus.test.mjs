// The window tells the interface whether it has the focus with each state poll, and at once
// when the focus changes: the interface shows no desktop notification while it has.
//   node --test tests/browser/
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startUnpaired, waitFor } from './lib.mjs';

let inst, browser;
before(async () => {
  inst = await startUnpaired();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  inst?.kill();
});

test('each state poll carries the focus, and a focus change polls at once', async () => {
  const opened = await openPage(browser, inst);
  try {
    const { page } = opened;
    const polls = [];
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.pathname === '/api/state') polls.push({ focus: u.searchParams.get('focus'), at: Date.now() });
    });
    await waitFor(() => polls.length >= 2, 5000, 'two polls');
    const focused = (await page.evaluate(() => document.hasFocus())) ? '1' : '0';
    assert.ok(polls.every((p) => p.focus === focused), JSON.stringify(polls));

    const before = polls.length;
    const sentAt = Date.now();
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await waitFor(() => polls.length > before, 2000, 'a poll after the blur');
    assert.ok(polls[before].at - sentAt < 500, `polled ${polls[before].at - sentAt} ms after the blur`);
  } finally {
    await opened.context.close();
  }
});
