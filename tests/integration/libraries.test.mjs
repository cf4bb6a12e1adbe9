// Which shared libraries the interface process maps: an idle, unpaired interface keeps the
// account service's HTTPS stack (libcurl and the TLS libraries it brings) and the shared C++
// runtime out of memory; the first account request loads libcurl and still gets its answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { request, startInterface, tempDir } from './lib.mjs';

// No session bus, and an account endpoint on a closed loopback port: nothing leaves the machine.
const env = { DBUS_SESSION_BUS_ADDRESS: '', VELMARO_API: 'http://127.0.0.1:9/api/vpn_app.php' };

const mapped = (pid, name) => fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').some((l) => l.includes(`/${name}`));

test('the HTTPS libraries load with the first account request, not before', async (t) => {
  const dataDir = tempDir();
  const inst = startInterface({ dataDir, env });
  t.after(() => {
    inst.kill();
    fs.rmSync(dataDir, { recursive: true, force: true });
  });
  await inst.ready();
  for (const name of ['libcurl', 'libssl.so', 'libcrypto.so', 'libgnutls.so', 'libstdc++.so'])
    assert.equal(mapped(inst.proc.pid, name), false, `${name} is mapped by an idle interface`);

  const r = await request(inst, 'POST', '/api/pair', { body: JSON.stringify({ code: 'ABCD-EFGH' }) });
  assert.deepEqual(JSON.parse(r.body), { ok: false, error: 'Impossible de joindre VELMARO. Vérifiez votre connexion.' });
  assert.equal(mapped(inst.proc.pid, 'libcurl'), true, 'the request went through libcurl');
});
