// The Linux interface process, black box: start-up, the open entry, the guard, the API,
// the second instance, quitting, and robustness against slow or idle clients.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { spawnSync } from 'node:child_process';
import { firstResponse, linuxExe, procStatusKiB, quit, rawRequest, request, sleep, StandInBrowser, startInterface, waitFor } from './lib.mjs';

const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'";

describe('a running interface process', () => {
  let inst;
  before(async () => { inst = await startInterface().ready(); });
  after(() => inst.kill());

  test('writes ui.addr with its open URL, owner-only', () => {
    const st = fs.statSync(inst.addrFile);
    assert.equal(st.mode & 0o777, 0o600);
    assert.match(fs.readFileSync(inst.addrFile, 'utf8'), /^http:\/\/127\.0\.0\.1:\d+\/open\?t=[0-9a-f]{48}\n$/);
  });

  test('"/open" with the token sets the session cookie and redirects', async () => {
    const r = await rawRequest(inst.port, `GET /open?t=${inst.token} HTTP/1.1\r\nHost: ${inst.addr}\r\nConnection: close\r\n\r\n`);
    assert.equal(r.status, 302);
    assert.equal(r.headers.location, '/');
    assert.equal(r.headers['set-cookie'], `vvpn=${inst.token}; Path=/; HttpOnly; SameSite=Strict`);
  });

  test('"/open" refuses a wrong or empty token and a foreign host', async () => {
    for (const [host, t] of [[inst.addr, ''], [inst.addr, 'x'.repeat(48)], [`localhost:${inst.port}`, inst.token]]) {
      const r = await rawRequest(inst.port, `GET /open?t=${t} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`);
      assert.equal(r.status, 403, `${host} ${t}`);
      assert.equal(r.body, 'forbidden\n');
      assert.equal(r.headers['set-cookie'], undefined);
    }
  });

  test('the main page needs the cookie', async () => {
    const without = await request(inst, 'GET', '/', { headers: { Cookie: undefined } });
    assert.equal(without.status, 403);
    const withCookie = await request(inst, 'GET', '/');
    assert.equal(withCookie.status, 200);
    assert.match(withCookie.body, /<title>VELMARO VPN<\/title>/);
    assert.equal(withCookie.headers['content-type'], 'text/html; charset=utf-8');
  });

  test('GET /api/state of an unpaired device has exactly five keys', async () => {
    const r = await request(inst, 'GET', '/api/state');
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-type'], 'application/json; charset=utf-8');
    const s = JSON.parse(r.body);
    assert.deepEqual(Object.keys(s).sort(), ['blocked', 'notice', 'paired', 'settings', 'version']);
    assert.equal(s.paired, false);
    assert.equal(s.blocked, false);
    assert.equal(s.version, '1.0.8');
  });

  test('guard refusals over the wire', async () => {
    const cases = [
      ['localhost host', 'GET', '/api/state', { headers: { Host: `localhost:${inst.port}` } }],
      ['no host', 'GET', '/api/state', { headers: { Host: '' } }],
      ['wrong cookie', 'GET', '/api/state', { headers: { Cookie: 'vvpn=' + '0'.repeat(48) } }],
      ['other origin', 'POST', '/api/connect', { headers: { Origin: 'http://evil.example' } }],
      ['text/plain', 'POST', '/api/connect', { headers: { 'Content-Type': 'text/plain' } }],
      ['form post', 'POST', '/api/quit', { headers: { 'Content-Type': 'application/x-www-form-urlencoded' } }],
    ];
    for (const [what, method, target, opts] of cases) {
      const r = await request(inst, method, target, opts);
      assert.equal(r.status, 403, what);
      assert.equal(r.body, 'forbidden\n', what);
      assert.equal(r.headers['cache-control'], undefined, what);
    }
  });

  test('a same-origin JSON POST passes with the security headers', async () => {
    const r = await request(inst, 'POST', '/api/connect', {
      body: '{}', headers: { Origin: `http://${inst.addr}`, 'Content-Type': 'application/json; charset=utf-8' },
    });
    assert.equal(r.status, 200);
    assert.deepEqual(JSON.parse(r.body), { ok: false, error: "Cet appareil n'est pas encore associé." });
    assert.equal(r.headers['cache-control'], 'no-store');
    assert.equal(r.headers['x-content-type-options'], 'nosniff');
    assert.equal(r.headers['content-security-policy'], CSP);
  });

  test('methods and names', async () => {
    const cases = [
      ['GET', '/api/connect', 405, 'méthode'],
      ['POST', '/api/state', 404, 'inconnu'],
      ['POST', '/api/whatever', 404, 'inconnu'],
      ['PUT', '/api/state', 405, 'méthode'],
    ];
    for (const [method, target, status, error] of cases) {
      const r = await request(inst, method, target, { body: method === 'PUT' ? '{}' : '' });
      assert.equal(r.status, status, `${method} ${target}`);
      assert.deepEqual(JSON.parse(r.body), { ok: false, error });
      assert.equal(r.headers['content-security-policy'], CSP);
    }
  });

  test('a pairing body over 8192 bytes counts as empty', async () => {
    const body = JSON.stringify({ code: 'ABCDEFGH', pad: 'x'.repeat(9000) });
    const r = await request(inst, 'POST', '/api/pair', { body });
    assert.deepEqual(JSON.parse(r.body), { ok: false, error: 'Saisissez le code à 8 caractères affiché dans votre espace client.' });
  });

  test('a refused request has its 403 on its headers alone, before any body is sent', async () => {
    for (const host of [`localhost:${inst.port}`, inst.addr]) {
      const cookie = host === inst.addr ? '' : `Cookie: ${inst.cookie}\r\n`;
      const r = await firstResponse(inst.port,
        `POST /api/pair HTTP/1.1\r\nHost: ${host}\r\n${cookie}Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n`);
      assert.equal(r.status, 403, host);
      assert.equal(r.body, 'forbidden\n', host);
      assert.equal(r.headers.connection, 'close', host);
    }
  });

  test('1 MiB bodies cost the process no memory, refused or admitted', async () => {
    const before = procStatusKiB(inst.proc.pid, 'VmHWM');
    const body = 'x'.repeat(1 << 20);
    // At once, but fewer than the connections the server keeps before any has passed its
    // guard (past them the oldest would be closed).
    const replies = await Promise.all(Array.from({ length: 30 }, (_, i) => request(inst, 'POST', '/api/nope', {
      body, headers: i % 2 ? { Host: `localhost:${inst.port}` } : {},
    })));
    assert.deepEqual(replies.map((r) => r.status).sort(), [...Array(15).fill(403), ...Array(15).fill(404)].sort());
    const grownMiB = (procStatusKiB(inst.proc.pid, 'VmHWM') - before) / 1024;
    assert.ok(grownMiB < 20, `peak resident memory grew by ${grownMiB.toFixed(1)} MiB`);
  });

  test('HEAD answers with the GET headers; names are matched on the decoded path', async () => {
    const get = await request(inst, 'GET', '/');
    const head = await request(inst, 'HEAD', '/');
    assert.equal(head.status, 200);
    assert.equal(head.body, '');
    assert.equal(Number(head.headers['content-length']), Buffer.byteLength(get.body));
    assert.equal(head.headers['content-type'], get.headers['content-type']);
    assert.equal((await request(inst, 'GET', '/api/%73tate')).status, 200);
    assert.equal((await request(inst, 'GET', '/api/%2573tate')).status, 405);
  });

  test('a client trickling its headers is cut after 5 s without delaying others', async () => {
    const slow = net.connect(inst.port, '127.0.0.1');
    const closedAt = new Promise((resolve) => slow.on('close', () => resolve(Date.now())));
    slow.on('error', () => {});
    const startedAt = Date.now();
    const header = `GET /api/state HTTP/1.1\r\nHost: ${inst.addr}\r\nCookie: ${inst.cookie}\r\nX-Pad: ${'a'.repeat(100)}`;
    let i = 0;
    const trickle = setInterval(() => { if (i < header.length && !slow.destroyed) slow.write(header[i++]); }, 40);
    await sleep(500);
    const t0 = Date.now();
    const r = await request(inst, 'GET', '/api/state');
    assert.equal(r.status, 200);
    assert.ok(Date.now() - t0 < 1000, 'other requests are answered meanwhile');
    const closed = await closedAt;
    clearInterval(trickle);
    const lifetime = closed - startedAt;
    assert.ok(lifetime >= 4800 && lifetime < 7000, `cut after ${lifetime} ms`);
  });

  test('500 concurrent idle connections do not stop /api/state', async () => {
    const socks = [];
    for (let i = 0; i < 500; i++) {
      const s = net.connect(inst.port, '127.0.0.1');
      s.on('error', () => {});
      socks.push(s);
    }
    await Promise.all(socks.map((s) => new Promise((r) => (s.connecting ? s.once('connect', r) : r()))));
    const r = await request(inst, 'GET', '/api/state');
    assert.equal(r.status, 200);
    for (const s of socks) s.destroy();
    assert.equal(inst.proc.exitCode, null, 'still running');
  });
});

describe('the second start and quitting', () => {
  // The browser's command line is readable by every local user: it carries a single-use
  // launch address, never the session token, and each opening gets a fresh one.
  test('a second start opens a window on a fresh launch address and exits, starting nothing', async () => {
    const browser = new StandInBrowser();
    const first = await startInterface({ env: browser.env() }).ready();
    try {
      const own = await browser.next(1);
      const before = fs.readFileSync(first.addrFile, 'utf8');
      const second = startInterface({ dataDir: first.dataDir, runtimeDir: first.runtimeDir, env: browser.env() });
      const exit = await Promise.race([second.exited, sleep(5000).then(() => null)]);
      second.kill();
      assert.deepEqual(exit, { code: 0, signal: null });
      const opened = await browser.next(2);
      const app = (start) => start.args.find((a) => a.startsWith('--app='))?.slice('--app='.length);
      for (const start of [own, opened]) {
        assert.match(app(start), new RegExp(`^http://${first.addr}/open\\?c=[0-9a-f]{32}$`));
        assert.equal(start.args.join(' ').includes(first.token), false, 'no token on the command line');
      }
      assert.notEqual(app(own), app(opened));
      assert.equal(fs.readFileSync(first.addrFile, 'utf8'), before, 'no second server wrote ui.addr');

      const open = (url) => rawRequest(first.port, `GET ${new URL(url).pathname}${new URL(url).search} HTTP/1.1\r\nHost: ${first.addr}\r\nConnection: close\r\n\r\n`);
      const used = await open(app(opened));
      assert.equal(used.status, 302);
      assert.equal(used.headers['set-cookie'], `vvpn=${first.token}; Path=/; HttpOnly; SameSite=Strict`);
      const again = await open(app(opened));
      assert.equal(again.status, 403, 'a used code is refused');
      assert.equal(again.body, 'forbidden\n');
      assert.equal((await request(first, 'GET', '/api/state')).status, 200);
    } finally {
      first.kill();
    }
  });

  test('a second start whose ui.addr is missing ends silently', async () => {
    const browser = new StandInBrowser();
    const first = await startInterface({ env: browser.env() }).ready();
    try {
      await browser.next(1);
      fs.rmSync(first.addrFile);
      const second = startInterface({ dataDir: first.dataDir, runtimeDir: first.runtimeDir, env: browser.env() });
      const exit = await Promise.race([second.exited, sleep(5000).then(() => null)]);
      second.kill();
      assert.deepEqual(exit, { code: 0, signal: null });
      assert.equal(browser.list().length, 1, 'no window opened');
    } finally {
      first.kill();
    }
  });

  test('quit answers first, then the process removes ui.addr and exits 0', async () => {
    const inst = await startInterface().ready();
    try {
      const { reply, exit } = await quit(inst);
      assert.deepEqual(JSON.parse(reply.body), { ok: true });
      assert.deepEqual(exit, { code: 0, signal: null });
      assert.equal(fs.existsSync(inst.addrFile), false);
    } finally {
      inst.kill();
    }
  });

  // A session logout sends SIGTERM, a closed terminal SIGHUP, Ctrl-C SIGINT: each runs the
  // quit action instead of ending the process with a stale ui.addr.
  test('SIGTERM, SIGINT and SIGHUP run the quit action', async () => {
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
      const inst = await startInterface().ready();
      try {
        inst.proc.kill(signal);
        assert.deepEqual(await inst.exited, { code: 0, signal: null }, signal);
        assert.equal(fs.existsSync(inst.addrFile), false, signal);
      } finally {
        inst.kill();
      }
    }
  });

  // The process cannot open its window before 300 ms have passed since it started; the
  // address file is written just before the delay starts, so the window follows it by about
  // 300 ms (the upper bound leaves room for a loaded machine).
  test('the window opens 300 ms after start-up, also with --background when unpaired', async () => {
    for (const args of [[], ['--background']]) {
      const browser = new StandInBrowser();
      const inst = startInterface({ args, env: browser.env() });
      try {
        await inst.ready();
        const addrSeen = Date.now();
        const start = await browser.next(1);
        const what = args.join(' ') || 'no arguments';
        assert.ok(start.at - inst.startedAt >= 300, `${what}: ${start.at - inst.startedAt} ms after the start`);
        assert.ok(start.at - addrSeen <= 800, `${what}: ${start.at - addrSeen} ms after ui.addr`);
        assert.equal(start.args[0].startsWith(`--app=http://${inst.addr}/open?c=`), true, what);
      } finally {
        inst.kill();
      }
    }
  });

  test('without a display no browser is started', async () => {
    const browser = new StandInBrowser();
    const inst = startInterface({ env: { ...browser.env(), DISPLAY: '' } });
    try {
      await inst.ready();
      await sleep(700);
      assert.deepEqual(browser.list(), []);
    } finally {
      inst.kill();
    }
  });

  test('instances with separate runtime folders do not see each other', async () => {
    const a = await startInterface().ready();
    const b = await startInterface().ready();
    try {
      assert.notEqual(a.url, b.url);
    } finally {
      a.kill();
      b.kill();
    }
  });
});


// The role dispatch's exit codes for a tunnel service given a configuration path it refuses.
test('the tunnel service role ends with 1 on a refused configuration path', () => {
  for (const conf of ['/nonexistent/velmarovpn.conf', 'velmarovpn.conf', '/tmp/not-a-tunnel.txt']) {
    const r = spawnSync(linuxExe, ['--tunnelservice', conf], { encoding: 'utf8', timeout: 10000 });
    assert.equal(r.status, 1, conf);
  }
});
