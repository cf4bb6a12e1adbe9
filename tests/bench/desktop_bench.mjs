// Prints the interface's idle resident memory with its tray running, on each edition:
//   Linux: the process on a private session bus where a notification host shows its item
//   (and, for comparison, the same process without a bus, so without a tray);
//   Windows: the installed copy under Wine on a virtual display, its icon in Wine's notification
//   area; the figure is the resident memory of the Wine process that runs it, Wine's own
//   libraries included, so only a rough stand-in for the working set on Windows.
// Both unpaired, with no window open. BENCH_IDLE_SECONDS sets the idle time (default 10).
import fs from 'node:fs';
import { sleep, startInterface, tempDir } from '../integration/lib.mjs';
import { TrayHost, rssKiB, startSessionBus, startXvfb, trayHostExe } from '../desktop/desktop_util.mjs';
import { WineDesktop, haveWineDesktop } from '../desktop/wine_desktop.mjs';

const idleMs = Number(process.env.BENCH_IDLE_SECONDS ?? 10) * 1000;
const mb = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

// Private and shared parts of a resident set, from the kernel's summary.
function rssParts(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)[1]);
  return { privateKiB: field('Private_Clean') + field('Private_Dirty'), sharedKiB: field('Shared_Clean') + field('Shared_Dirty') };
}

async function linuxIdle(env, ready = async () => {}) {
  const inst = await startInterface({ env }).ready();
  try {
    await ready();
    await sleep(idleMs);
    return { rss: rssKiB(inst.proc.pid), ...rssParts(inst.proc.pid) };
  } finally {
    inst.kill();
    await inst.exited;
  }
}

async function linux() {
  if (!fs.existsSync(trayHostExe)) return console.log(`Linux: no ${trayHostExe}; build the Linux edition first`);
  const dir = tempDir('velmaro-bench-bus-');
  const bus = await startSessionBus(dir);
  const host = await TrayHost.start(bus.address);
  try {
    const bare = await linuxIdle({ DBUS_SESSION_BUS_ADDRESS: '' });
    const tray = await linuxIdle({ DBUS_SESSION_BUS_ADDRESS: bus.address }, () => host.registration());
    console.log(`Linux idle resident memory with the tray: ${mb(tray.rss)} (private ${mb(tray.privateKiB)}, shared libraries and files ${mb(tray.sharedKiB)})`);
    console.log(`Linux idle resident memory without a session bus (no tray): ${mb(bare.rss)} (private ${mb(bare.privateKiB)})`);
  } finally {
    host.stop();
    bus.proc.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function windows() {
  if (!haveWineDesktop) return console.log('Windows: no Windows build or Wine');
  const { proc: xvfb, display } = await startXvfb('1024x768x24');
  const desk = new WineDesktop(display);
  try {
    await desk.start();
    await desk.trayWindow();
    await sleep(idleMs);
    const pid = desk.interfacePid();
    console.log(`Windows (Wine) idle resident memory with the tray: ${mb(rssKiB(pid))} (private ${mb(rssParts(pid).privateKiB)}; Wine's process, its DLLs included)`);
  } finally {
    desk.stop();
    xvfb.kill();
  }
}

await linux();
await windows();
