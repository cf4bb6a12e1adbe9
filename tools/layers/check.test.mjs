// The layering check, run as ./dev runs it, against small src/ trees built per case and
// against the real src/.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const CHECK = path.join(here, 'check.mjs');

// account and store both build on the floor but not on each other; app reaches core only
// through store -> sys.
const LAYERS = `# floor first
core:
sys: core
store: sys
account: core
app: store account
`;
const FILES = {
  'core/error.h': '#pragma once\n#include <string>\n',
  'core/error.cpp': '#include "core/error.h"\n',
  'sys/sys.h': '#pragma once\n#include "core/error.h"\n',
  'store/store.h': '#pragma once\n#include "sys/sys.h"\n',
  'account/client.h': '#pragma once\n#include "core/error.h"\n',
  'app/app.h': '#pragma once\n#include "store/store.h"\n#include "account/client.h"\n',
};

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'layers-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

let n = 0;
function tree({ layers = LAYERS, files = {}, dirs = [] }) {
  const root = path.join(tmp, String(n++), 'src');
  fs.mkdirSync(root, { recursive: true });
  if (layers !== null) fs.writeFileSync(path.join(root, 'layers.txt'), layers);
  for (const [p, text] of Object.entries({ ...FILES, ...files })) {
    if (text === null) continue;
    fs.mkdirSync(path.dirname(path.join(root, p)), { recursive: true });
    fs.writeFileSync(path.join(root, p), text);
  }
  for (const d of dirs) fs.mkdirSync(path.join(root, d), { recursive: true });
  return root;
}

function run(root) {
  const r = spawnSync(process.execPath, [CHECK, root], { encoding: 'utf8' });
  return { code: r.status, out: r.stdout + r.stderr };
}

const edit = (text, from, to) => {
  assert.ok(text.includes(from), `fixture has no "${from}"`);
  return text.replace(from, to);
};

// expect: strings the output must contain; a passing case prints only the summary.
const cases = [
  { name: 'a clean tree', ok: true },
  {
    name: 'an include two layers down (app -> store -> sys -> core)',
    files: { 'app/app.cpp': '#include "app/app.h"\n#include "core/error.h"\n' },
    ok: true,
  },
  {
    name: 'headers outside the layers: no folder part, generated, system, commented out',
    files: {
      'core/x.cpp': [
        '#include "build_settings.h"',
        '#include "error.h"',
        '#include "generated/version.h"',
        '#include <app/app.h>',
        '// #include "app/app.h"',
      ].join('\n'),
    },
    ok: true,
  },
  {
    name: 'an upward include, reported with file, line and what is allowed; every one is reported',
    files: {
      'core/x.h': '#pragma once\n#include <string>\n#include "app/app.h"\n',
      'sys/y.cpp': '#include "sys/sys.h"\n  #  include "store/store.h"\n',
    },
    ok: false,
    expect: [
      `${path.join('core', 'x.h')}:3: core may not include app/... (allowed: core)`,
      `${path.join('sys', 'y.cpp')}:2: sys may not include store/... (allowed: core sys)`,
      'layering check failed: 2 problems',
    ],
  },
  {
    name: 'a sideways include between layers on the same floor, in a Windows-only file',
    files: { 'store/keys_windows.cpp': '#include "store/store.h"\n#include "account/client.h"\n' },
    ok: false,
    expect: [`${path.join('store', 'keys_windows.cpp')}:2: store may not include account/... (allowed: core sys store)`],
  },
  {
    name: 'an upward include spelled relative to the file',
    files: { 'core/y_linux.cpp': '#include "../app/app.h"\n' },
    ok: false,
    expect: [`${path.join('core', 'y_linux.cpp')}:1: core may not include app/...`],
  },
  {
    name: 'a folder missing from layers.txt',
    files: { 'diag/diag.h': '#pragma once\n' },
    ok: false,
    expect: [`${path.join('src', 'diag')} is not listed`],
  },
  {
    name: 'an empty folder missing from layers.txt',
    dirs: ['web'],
    ok: false,
    expect: [`${path.join('src', 'web')} is not listed`],
  },
  {
    name: 'a listed layer with no folder',
    layers: LAYERS + 'web: app\n',
    ok: false,
    expect: ['layers.txt:7: web is not a folder of'],
  },
  {
    name: 'an unknown dependency',
    layers: edit(LAYERS, 'app: store account', 'app: store acount'),
    ok: false,
    expect: ['layers.txt:6: app depends on acount, which is not listed before it'],
  },
  {
    name: 'a dependency listed after its user (which is how a cycle shows)',
    layers: edit(LAYERS, 'core:\n', 'core: sys\n'),
    ok: false,
    expect: ['layers.txt:2: core depends on sys, which is not listed before it'],
  },
  {
    name: 'a layer depending on itself',
    layers: edit(LAYERS, 'sys: core', 'sys: core sys'),
    ok: false,
    expect: ['layers.txt:3: sys depends on itself'],
  },
  {
    name: 'a layer listed twice',
    layers: LAYERS + 'store: sys\n',
    ok: false,
    expect: ['layers.txt:7: store is listed twice'],
  },
  ...[
    ['no colon', 'store sys'],
    ['indented, which CMake would skip', ' store: sys'],
    ['a name CMake would skip', 'Store: sys'],
    ['a trailing comment', 'store: sys # storage'],
  ].map(([what, line]) => ({
    name: `a malformed line: ${what}`,
    layers: edit(LAYERS, 'store: sys', line),
    ok: false,
    expect: ['layers.txt:4: malformed'],
  })),
  {
    name: 'no layers.txt',
    layers: null,
    ok: false,
    expect: ['layers.txt: cannot read (ENOENT)'],
  },
];

describe('the layering check', () => {
  for (const c of cases) {
    test(c.name, () => {
      const root = tree(c);
      const { code, out } = run(root);
      if (c.ok) {
        assert.equal(code, 0, out);
        assert.match(out, /^layering of .*: 5 layers, \d+ files, \d+ includes, no violations\n$/);
      } else {
        assert.equal(code, 1, out);
        for (const e of c.expect) assert.ok(out.includes(e), `missing "${e}" in:\n${out}`);
      }
    });
  }

  test('passes on the real src/', () => {
    const { code, out } = run(path.join(here, '..', '..', 'src'));
    assert.equal(code, 0, out);
    assert.match(out, /no violations\n$/);
  });
});
