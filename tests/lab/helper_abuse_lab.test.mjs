// The helper under abuse, as a black box over its socket in the lab: hostile clients of
// another user do not keep a normal client from its answer nor swell the helper's memory, and
// commands whose clients left are not run. Run as root, one file at a time, under the
// machine-wide velmarovpn lock (tools/lab/run-tests does all three).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
    helperLab,
    params,
    procStatusKiB,
    sleep,
    suffix,
    tunnelServicePids,
} from './lab_util.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const NOBODY = 65534;
let lab, keys, helper;

// Whether the process ignores SIGPIPE (signal 13), from its status.
function ignoresSigpipe(pid) {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^SigIgn:\s+([0-9a-f]+)/m);
    return (BigInt('0x' + m[1]) & (1n << 12n)) !== 0n;
}

function hostileClients(args) {
    return spawn(process.execPath, [path.join(here, 'hostile_clients.mjs'), ...args], {
        uid: NOBODY,
        gid: NOBODY,
        stdio: ['pipe', 'pipe', 'inherit'],
    });
}

// `count` clients of another user each send `obj` and hang up at once, not waiting for the
// reply.
function sendAndLeave(count, obj) {
    const p = hostileClients(['leave', helper.sock, String(count), JSON.stringify(obj)]);
    return new Promise((resolve) => p.on('exit', resolve));
}

async function timed(promise) {
    const t0 = Date.now();
    const value = await promise;
    return { value, ms: Date.now() - t0 };
}

let closeLab;
before(async () => {
    // The unprivileged clients reach the socket below the helper's folder.
    ({ lab, keys, helper, close: closeLab } = await helperLab(suffix(), {
        dirPrefix: 'velmaro-abuse-',
        ready: (dir) => fs.chmodSync(dir, 0o711),
    }));
});
after(() => closeLab?.());

describe('hostile clients', () => {
    test('200 of another user: a normal client is answered, memory stays small', async () => {
        const hostile = hostileClients(['hold', helper.sock, '100', '70', '30']);
        let out = '';
        hostile.stdout.on('data', (d) => (out += d));
        const exited = new Promise((r) => hostile.on('exit', r));
        for (let i = 0; i < 200 && !out.includes('ready'); i++) await sleep(50);
        assert.ok(out.includes('ready'), 'the hostile clients connected');
        await sleep(500); // the huge lines are under way

        for (const cmd of ['hello', 'stats']) {
            const { value, ms } = await timed(helper.call({ cmd }));
            assert.equal(value.ok, true, cmd);
            assert.ok(ms < 2000, `${cmd} answered in ${ms} ms`);
        }
        const peakKiB = procStatusKiB(helper.proc.pid, 'VmHWM');
        hostile.stdin.end();
        await exited;
        const summary = JSON.parse(out.split('\n')[1]);
        console.log(`hostile: ${JSON.stringify(summary)}; helper peak memory ${peakKiB} KiB`);
        assert.equal(summary.connected, 200);
        assert.ok(summary.closedByHelper >= 200 - 16, 'past its share, closed at once');
        assert.ok(peakKiB < 64 * 1024, `peak ${peakKiB} KiB`);
        assert.deepEqual(await helper.call({ cmd: 'hello' }), { ok: true, version: '1.0.8' });
    });
});

describe('clients that leave', () => {
    test('their queued ups are not run, and later commands come at once', async () => {
        assert.deepEqual(await helper.call({ cmd: 'apply', params: params(lab, keys, lab.LAB_SPLIT_ALLOWED) }), { ok: true });
        const first = timed(helper.call({ cmd: 'up' }));
        await sleep(50); // the first up holds the mutex
        await sendAndLeave(50, { cmd: 'up' });
        const hello = timed(helper.call({ cmd: 'hello' }));
        const [up, h] = [await first, await hello];
        assert.equal(up.value.ok, true);
        const tunnel = tunnelServicePids(helper.state);
        assert.equal(tunnel.length, 1);
        console.log(`first up ${up.ms} ms, hello behind it and 50 left ups ${h.ms} ms`);
        assert.ok(h.ms < up.ms + 3000, `hello waited ${h.ms} ms`);
        // A client that hangs up costs the helper its reply only. The tunnel service ignores
        // SIGPIPE on its own (a tool that ends before reading its input must not kill it
        // mid-setup); the programs the helper starts get the default back.
        assert.equal(ignoresSigpipe(helper.proc.pid), true, 'the helper ignores SIGPIPE');
        assert.equal(ignoresSigpipe(tunnel[0]), true, 'the tunnel service ignores it itself');
        await sleep(500); // a left up that ran anyway would have replaced the tunnel by now
        assert.deepEqual(tunnelServicePids(helper.state), tunnel, 'the first tunnel still runs');
        assert.equal((await helper.call({ cmd: 'stats' })).stats.up, true);
    });

    test('a stop does not wait behind them', async () => {
        const first = helper.call({ cmd: 'up' }).catch(() => null);
        await sleep(50);
        await sendAndLeave(50, { cmd: 'up' });
        const { value: code, ms } = await timed(helper.stop());
        await first;
        assert.equal(code, 0);
        console.log(`stop with 50 left ups queued: ${ms} ms`);
        assert.ok(ms < 10000, `stopped in ${ms} ms`);
        await helper.start();
    });
});
