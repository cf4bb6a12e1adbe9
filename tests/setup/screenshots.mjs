// Screenshots of the Linux setup wizard as its 900 x 720 window shows it, for a look by eye:
// each step, the installation waiting for the prompt, the error and the end, in both themes.
// Writes build/screenshots/setup-*.png. The prompt is answered by the elevation agent without
// running anything; run through tests/setup/linux.sh (a private mount namespace, as root).
import { ElevationAgent, DISMISSED, endWizard, inPrivateMountNamespace, privateSystemFolders, removeSessions, runAsUser, userSession } from './linux_lab.mjs';
import { launchBrowser, openWizard, screenshot, screenshotDir, waitFor, waitForTitle } from './lib.mjs';

if (!inPrivateMountNamespace()) {
  console.error('run through tests/setup/linux.sh');
  process.exit(1);
}
const undoFolders = privateSystemFolders();
const agent = await new ElevationAgent().start();
const browser = await launchBrowser();
const problems = [];
try {
  for (const theme of ['dark', 'light']) {
    const session = userSession();
    const run = runAsUser(session);
    const start = await session.browser.next(1, 10000);
    const { context, page, problems: p } = await openWizard(browser, start.args[0].slice('--app='.length), { colorScheme: theme });
    try {
      const shot = (name) => screenshot(page, `setup-${name}-${theme}`);
      await shot('1-welcome');
      await page.click('#n1');
      await shot('2-service');
      await page.click('#n2');
      await page.check('#acc');
      await shot('3-licence');
      let release;
      agent.answer = () => new Promise((resolve) => (release = resolve));
      await page.click('#n3');
      await waitFor(() => release, 5000, 'the elevation request');
      await shot('4-installing');
      release(DISMISSED);
      await waitForTitle(page, "L'installation a échoué");
      await shot('4-error');
      agent.answer = () => 0;
      await page.click('#r3');
      await waitForTitle(page, 'VELMARO VPN est installé');
      await shot('4-done');
      problems.push(...p.map((x) => `${theme}: ${x}`));
    } finally {
      await context.close();
      endWizard(run, start);
    }
  }
} finally {
  await browser.close();
  agent.stop();
  undoFolders();
  removeSessions();
}
if (problems.length) {
  console.log('page problems:\n' + problems.join('\n'));
  process.exitCode = 1;
}
console.log('wizard screenshots in', screenshotDir);
