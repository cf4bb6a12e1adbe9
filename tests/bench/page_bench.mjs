// The window page at work, in the lab (run as root under the velmarovpn lock, see
// tools/lab/run-bench): a paired, connected device, the page open in the system Chromium
// inside the lab's client namespace and polling once a second. Prints the time from a click on
// the main button to "Protégé" on the page (median and worst of 10 connects), the page's
// script time per second from the browser's own performance metrics, and the interface
// process's CPU time per minute while the page polls.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { HelperDaemon, labUp, root, sleep, suffix, tempDir } from '../lab/lab_util.mjs';
import { AccountSide, InterfaceProcess, tearDownSession } from '../lab/pairing_util.mjs';

const { chromium } = createRequire(path.join(root, 'tests/browser/package.json'))('playwright-core');
const IP = fs.existsSync('/usr/sbin/ip') ? '/usr/sbin/ip' : '/usr/bin/ip';
const CHROMIUM = process.env.VELMARO_CHROMIUM ?? '/usr/bin/chromium';
const WINDOW_S = Number(process.env.BENCH_PAGE_SECONDS ?? 60);
const HZ = 100; // clock ticks per second of /proc/<pid>/stat on Linux
const CONNECTS = 10;

function cpuSeconds(pid) {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / HZ;
}

const SFX = suffix();
const dir = tempDir('velmaro-page-bench-');
const lab = labUp(SFX);
const account = new AccountSide(lab, SFX, dir, { allowed: lab.LAB_PUBLIC_ALLOWED });
const helper = new HelperDaemon(lab.LAB_CLIENT_NS, dir);
let ui, browser;
try {
    await account.start();
    await helper.start();
    ui = await new InterfaceProcess(lab.LAB_CLIENT_NS, path.join(dir, 'ui'), helper).start();
    const paired = await ui.api('POST', 'pair', { code: await account.issueCode() });
    if (!paired.ok) throw new Error(paired.error);
    const connected = await ui.api('POST', 'connect');
    if (!connected.ok) throw new Error(connected.error);

    // The browser lives in the client namespace, where the interface's address is, and its
    // context reaches nothing but loopback.
    const launcher = path.join(dir, 'chromium-in-lab');
    fs.writeFileSync(launcher, `#!/bin/sh\nexec ${IP} netns exec ${lab.LAB_CLIENT_NS} ${CHROMIUM} "$@"\n`, { mode: 0o700 });
    browser = await chromium.launch({ executablePath: launcher, headless: true, args: ['--no-sandbox', '--disable-background-networking'] });
    const context = await browser.newContext({ viewport: { width: 1100, height: 900 }, colorScheme: 'dark' });
    await context.route('**/*', (route) => {
        const host = new URL(route.request().url()).hostname;
        return host === '127.0.0.1' ? route.continue() : route.abort('blockedbyclient');
    });
    const page = await context.newPage();
    await page.goto(ui.url.href);
    await page.waitForFunction(() => document.body.textContent.includes('Protégé'), null, { timeout: 15000 });

    // Click to "Protégé": the main button clicked in the page, until the title says so and
    // the next frame is drawn; the disconnect between two connects is not counted.
    const clickToProtected = [];
    for (let i = 0; i < CONNECTS; i++) {
        await page.click('#bConn');
        await page.waitForFunction(() => document.getElementById('stTxt').textContent === 'Non connecté' && !document.getElementById('bConn').disabled, null, { timeout: 15000 });
        // A random pause, so that the clicks do not all fall at one point of the loops' pace.
        await sleep(500 + Math.random() * 1000);
        clickToProtected.push(
            await page.evaluate(
                () =>
                    new Promise((resolve, reject) => {
                        const title = document.getElementById('stTxt');
                        const t0 = performance.now();
                        const shown = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
                        const watch = new MutationObserver(() => {
                            if (title.textContent !== 'Protégé') return;
                            watch.disconnect();
                            shown();
                        });
                        watch.observe(title, { childList: true, characterData: true, subtree: true });
                        setTimeout(() => reject(new Error('no "Protégé" within 15 s')), 15000);
                        document.getElementById('bConn').click();
                    }),
            ),
        );
    }
    await sleep(3000);

    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
    const script0 = await metric('ScriptDuration');
    const task0 = await metric('TaskDuration');
    const cpu0 = cpuSeconds(ui.proc.pid);
    await sleep(WINDOW_S * 1000);
    const script1 = await metric('ScriptDuration');
    const task1 = await metric('TaskDuration');
    const cpu1 = cpuSeconds(ui.proc.pid);

    const f = (x, d = 1) => x.toFixed(d);
    const sorted = [...clickToProtected].sort((x, y) => x - y);
    console.log(`window page, click to "Protégé" (lab, ${CONNECTS} connects, page included)`);
    console.log(`  median ${f(sorted[Math.floor(sorted.length / 2)], 0)} ms, worst ${f(sorted[sorted.length - 1], 0)} ms (goal < 500 ms)`);
    console.log(`window page open, paired and connected (lab, ${WINDOW_S} s)`);
    console.log(`  page script time:              ${f(((script1 - script0) * 1000) / WINDOW_S, 2)} ms per second (all main-thread tasks: ${f(((task1 - task0) * 1000) / WINDOW_S, 2)} ms per second)`);
    const cpu = cpu1 - cpu0;
    console.log(`  interface CPU while it polls:  ${f((cpu * 1000 * 60) / WINDOW_S, 0)} ms per minute (${f((100 * cpu) / WINDOW_S, 2)} % of one core; goal < 1 %)`);
} finally {
    await browser?.close().catch(() => {});
    await tearDownSession({ interfaces: [ui], helper, account, suffix: SFX, dir });
}
