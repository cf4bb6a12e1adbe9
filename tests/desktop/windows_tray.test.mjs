// The Windows edition's tray as the whole program shows it, under Wine on a virtual display:
// the installed copy's icon lands in Wine's notification area in the grey of the renderer, a
// left click on it opens the window, a right click opens the menu with the unpaired device's entries, and "Quitter" picked
// with the mouse ends the process and takes the icon away; the end of the session runs the quit
// action. Screenshots of the menu go to build/screenshots/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, waitFor } from '../integration/lib.mjs';
import { missingPrograms, rssKiB, screenshot, startXvfb, xTry } from './desktop_util.mjs';
import { WineDesktop, haveWineDesktop, pixelsOfColour } from './wine_desktop.mjs';

const shots = path.resolve(import.meta.dirname, '../../build/screenshots');
const missing = missingPrograms(['/usr/bin/Xvfb', '/usr/bin/xdotool', '/usr/bin/import']);
const skip = !haveWineDesktop ? 'no Windows build or Wine' : missing.length > 0 && `missing ${missing.join(', ')}`;
const GREY = [140, 132, 139];

describe('the Windows tray of the installed program under Wine', { skip }, () => {
  let xvfb, desk;
  const mouse = (...args) => xTry(desk.display, 'xdotool', ...args);

  before(async () => {
    let display;
    ({ proc: xvfb, display } = await startXvfb('1024x768x24'));
    desk = new WineDesktop(display);
    await desk.start();
  });
  after(() => {
    desk?.stop();
    xvfb?.kill();
  });

  test('the icon shows, a left click opens the window, a right click the menu, and "Quitter" ends the program', async (t) => {
    const tray = await desk.trayWindow();
    t.diagnostic(`icon in the notification area ${Date.now() - desk.startedAt} ms after the start`);
    // The shield's fully covered pixels are the base colour: the icon is the renderer's grey.
    const grey = await waitFor(() => {
      const px = pixelsOfColour(desk.display, tray.id, GREY);
      return px.length > 50 && px;
    }, 5000, 'the grey shield in the notification area');
    const xs = grey.map(([x]) => x), ys = grey.map(([, y]) => y);
    const icon = { x: tray.x + (Math.min(...xs) + Math.max(...xs)) / 2, y: tray.y + (Math.min(...ys) + Math.max(...ys)) / 2 };
    t.diagnostic(`interface resident memory under Wine, idle with the tray: ${(rssKiB(desk.interfacePid()) / 1024).toFixed(1)} MB`);

    // No browser in the prefix: each opening goes through rundll32 to the default handler,
    // the one at start-up and the one of a left click on the icon.
    await waitFor(() => desk.openedUrls().length === 1, 10000, 'the window opened at start-up');
    mouse('mousemove', String(Math.round(icon.x)), String(Math.round(icon.y)));
    await sleep(200);
    mouse('click', '1');
    await waitFor(() => desk.openedUrls().length === 2, 10000, 'the window opened by the left click');
    assert.deepEqual(desk.openedUrls(), [desk.inst.url, desk.inst.url]);

    // After the first refresh (1.2 s), the menu shows the unpaired device.
    await sleep(Math.max(0, desk.startedAt + 2000 - Date.now()));
    // The right button released over the icon opens the menu, a popup of the program's own.
    mouse('mousemove', String(Math.round(icon.x)), String(Math.round(icon.y)));
    await sleep(200);
    mouse('click', '3');
    const menu = await waitFor(() => desk.programWindows().find((w) => w.width > 60 && w.height > 60), 5000, 'the menu');
    // Six entries: four text lines and two separators.
    assert.ok(menu.height >= 70 && menu.height <= 160, `menu ${menu.width}x${menu.height}`);
    await sleep(300); // let it paint
    screenshot(desk.display, path.join(shots, 'windows-tray-menu.png'));
    // Enabled titles are drawn in black, disabled ones in grey: the open entry at the top and
    // "Quitter" at the bottom are black; the connect and change-address entries between the
    // separators are not, the device being unpaired.
    const black = pixelsOfColour(desk.display, menu.id, [0, 0, 0]).filter(([x]) => x > 3 && x < menu.width - 4);
    const band = (from, to) => black.filter(([, y]) => y >= from * menu.height && y < to * menu.height).length;
    assert.ok(band(0, 0.25) > 20, 'the open entry is enabled');
    assert.equal(band(0.3, 0.68), 0, 'the connect and change-address entries are disabled');
    assert.ok(band(0.75, 1) > 20, 'the quit entry is enabled');

    // "Quitter", the last entry, at the menu's bottom.
    mouse('mousemove', String(menu.x + 30), String(menu.y + menu.height - 11));
    await sleep(200);
    mouse('click', '1');
    const clickedAt = Date.now();
    const exit = await Promise.race([desk.inst.exited, sleep(20000).then(() => null)]);
    // Under Wine without a window manager, hiding the emptied notification area waits about
    // 2 s for a window manager's answer that never comes: most of this time is Wine's.
    t.diagnostic(`process ended ${Date.now() - clickedAt} ms after "Quitter"`);
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.equal(fs.existsSync(desk.inst.addrFile), false);
    // With its last icon gone, Wine hides the notification area.
    await waitFor(() => !xTry(desk.display, 'xdotool', 'search', '--onlyvisible', '--name', '^Wine System Tray$').trim(), 5000, 'the icon removed');
  });

  // Logging off: Wine's end of the session sends WM_QUERYENDSESSION, then WM_ENDSESSION, to
  // every top-level window, the tray's hidden one included, as Windows does, and may end the
  // process once they are answered.
  test('the end of the session runs the quit action before the tray window answers', async () => {
    const inst = await desk.startInstalled({ dataDir: desk.inst.dataDir }).ready(30000);
    try {
      await desk.trayWindow();
      desk.wineRun('wineboot', ['--end-session'], { timeout: 60000 });
      const exit = await Promise.race([inst.exited, sleep(20000).then(() => null)]);
      assert.deepEqual(exit, { code: 0, signal: null });
      assert.equal(fs.existsSync(inst.addrFile), false, 'ui.addr removed by the quit action');
    } finally {
      inst.kill();
    }
  });
});
