// Prints the interface process's performance figures: start-up to the first answered
// "/api/state", its latency at 1 and 16 concurrent clients, and idle memory and CPU.
import fs from 'node:fs';
import http from 'node:http';
import { sleep, startInterface } from '../integration/lib.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
const ms = (ns) => Number(ns) / 1e6;

function get(agent, inst) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const req = http.request({ host: '127.0.0.1', port: inst.port, path: '/api/state', agent,
      headers: { Host: inst.addr, Cookie: inst.cookie } }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve(process.hrtime.bigint() - t0) : reject(new Error(`status ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end();
  });
}

async function startupTime() {
  const t0 = process.hrtime.bigint();
  const inst = startInterface();
  try {
    await inst.ready();
    const agent = new http.Agent({ keepAlive: false });
    for (;;) {
      try { await get(agent, inst); break; } catch { await sleep(1); }
    }
    return process.hrtime.bigint() - t0;
  } finally {
    inst.kill();
    await inst.exited;
  }
}

async function latency(inst, clients, perClient) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
  const times = [];
  await Promise.all(Array.from({ length: clients }, async () => {
    for (let i = 0; i < perClient; i++) times.push(await get(agent, inst));
  }));
  agent.destroy();
  return times.map(ms);
}

function procStat(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  return { cpuTicks: Number(fields[11]) + Number(fields[12]), rssKiB: rss };
}

const starts = [];
for (let i = 0; i < 20; i++) starts.push(ms(await startupTime()));
console.log(`start-up to first /api/state: median ${median(starts).toFixed(1)} ms (min ${Math.min(...starts).toFixed(1)}, max ${Math.max(...starts).toFixed(1)}, 20 starts)`);

const inst = await startInterface().ready();
try {
  await latency(inst, 4, 50); // warm-up
  for (const clients of [1, 16]) {
    const t = await latency(inst, clients, clients === 1 ? 2000 : 250);
    console.log(`/api/state latency, ${clients} client(s): p50 ${pct(t, 0.5).toFixed(3)} ms, p99 ${pct(t, 0.99).toFixed(3)} ms (${t.length} requests)`);
  }
  await sleep(1000);
  const idleSeconds = Number(process.env.BENCH_IDLE_SECONDS ?? 30);
  const a = procStat(inst.proc.pid);
  await sleep(idleSeconds * 1000);
  const b = procStat(inst.proc.pid);
  const hz = 100;
  console.log(`idle resident memory: ${(b.rssKiB / 1024).toFixed(1)} MiB`);
  console.log(`idle CPU over ${idleSeconds} s: ${((b.cpuTicks - a.cpuTicks) / hz * 1000).toFixed(0)} ms (${b.cpuTicks - a.cpuTicks} ticks)`);
} finally {
  inst.kill();
}
