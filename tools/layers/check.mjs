#!/usr/bin/env node
// Layering check of src/: every folder is a layer, and src/layers.txt lists, from the floor
// up, the layers each one builds on directly. A source may include its own folder's headers
// and those of every layer below it (directly or through another layer), nothing else. CMake
// links the per-folder libraries from the same file, but the linker only notices a wrong
// dependency when a symbol is missing; a header-only include slips through, so this reads
// the #include lines themselves, of both editions' files.
//
//   node tools/layers/check.mjs [srcRoot]      (default: the repository's src/)
//
// Exit code 0 with a one-line summary when clean, 1 with one line per problem otherwise.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Names as CMake accepts them (its loop only picks up lines matching ^[a-z]+:), so a line
// this check would skip is also a line CMake would silently skip.
const NAME = /^[a-z]+$/;
const SOURCE = /\.(h|cpp)$/;
const INCLUDE = /^\s*#\s*include\s*"([^"]*)"/;

// Reads layers.txt into an ordered map folder -> direct dependencies. Problems go to `errors`
// as "file:line: message"; a layer with problems is still recorded so later lines can refer
// to it without a second, misleading error.
function readLayers(file, display, errors) {
  const layers = new Map();
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    errors.push(`${display}: cannot read (${e.code ?? e.message})`);
    return layers;
  }
  text.split(/\r?\n/).forEach((raw, i) => {
    const where = `${display}:${i + 1}`;
    if (raw.trim() === '' || raw.startsWith('#')) return;
    const m = /^([^:\s]*):(.*)$/.exec(raw);
    if (!m || !NAME.test(m[1])) {
      errors.push(`${where}: malformed line "${raw}" (expected "folder: dependency ...", the folder in lower-case letters at the start of the line)`);
      return;
    }
    const [, name, rest] = m;
    if (layers.has(name)) {
      errors.push(`${where}: ${name} is listed twice`);
      return;
    }
    const deps = rest.trim() === '' ? [] : rest.trim().split(/\s+/);
    const bad = deps.filter((d) => !NAME.test(d));
    if (bad.length) {
      errors.push(`${where}: malformed dependency ${bad.map((d) => `"${d}"`).join(', ')} of ${name}`);
      return;
    }
    const seen = new Set();
    for (const d of deps) {
      if (seen.has(d)) errors.push(`${where}: ${name} names ${d} twice`);
      else if (d === name) errors.push(`${where}: ${name} depends on itself`);
      else if (!layers.has(d)) errors.push(`${where}: ${name} depends on ${d}, which is not listed before it (the file goes from the floor up)`);
      seen.add(d);
    }
    layers.set(name, { deps: [...seen].filter((d) => d !== name && layers.has(d)), line: i + 1 });
  });
  return layers;
}

function listSources(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...listSources(p));
    else if (e.isFile() && SOURCE.test(e.name)) out.push(p);
  }
  return out.sort();
}

// The layer an include names, or null when it names none: no folder part, or a first part
// that is no folder of src/ (generated headers). A path with "." or ".." parts is resolved
// from the including file, as the compiler does first for the quoted form.
function targetLayer(inc, file, srcRoot, folders) {
  const parts = inc.split('/');
  if (parts.includes('..') || parts[0] === '.') {
    const rel = path.relative(srcRoot, path.resolve(path.dirname(file), inc)).split(path.sep);
    return rel.length > 1 && folders.has(rel[0]) ? rel[0] : null;
  }
  return parts.length > 1 && folders.has(parts[0]) ? parts[0] : null;
}

export function check(srcRoot) {
  srcRoot = path.resolve(srcRoot);
  const show = (p) => {
    const rel = path.relative(process.cwd(), p);
    return rel && !rel.startsWith('..') && !path.isAbsolute(rel) ? rel : p;
  };
  const errors = [];
  let entries;
  try {
    entries = fs.readdirSync(srcRoot, { withFileTypes: true });
  } catch (e) {
    return { errors: [`${show(srcRoot)}: cannot read (${e.code ?? e.message})`] };
  }
  const folders = new Set(entries.filter((e) => e.isDirectory()).map((e) => e.name));
  const layersFile = path.join(srcRoot, 'layers.txt');
  const layers = readLayers(layersFile, show(layersFile), errors);

  for (const [name, { line }] of layers) {
    if (!folders.has(name)) errors.push(`${show(layersFile)}:${line}: ${name} is not a folder of ${show(srcRoot)}`);
  }
  for (const f of [...folders].sort()) {
    if (!layers.has(f)) errors.push(`${show(layersFile)}: folder ${show(path.join(srcRoot, f))} is not listed`);
  }
  // With the layer map itself wrong, every verdict on an include would be a guess.
  if (errors.length) return { errors };

  // Each layer with everything below it, in the file's order; dependencies are listed first,
  // so one pass builds the closures.
  const allowed = new Map();
  for (const [name, { deps }] of layers) {
    const set = new Set([name]);
    for (const d of deps) for (const x of allowed.get(d)) set.add(x);
    allowed.set(name, set);
  }
  const order = [...layers.keys()];

  let files = 0;
  let includes = 0;
  for (const layer of order) {
    for (const file of listSources(path.join(srcRoot, layer))) {
      files++;
      fs.readFileSync(file, 'utf8').split(/\r?\n/).forEach((text, i) => {
        const m = INCLUDE.exec(text);
        if (!m) return;
        const other = targetLayer(m[1], file, srcRoot, folders);
        if (other === null) return;
        includes++;
        const ok = allowed.get(layer);
        if (!ok.has(other)) {
          const list = order.filter((l) => ok.has(l)).join(' ');
          errors.push(`${show(file)}:${i + 1}: ${layer} may not include ${other}/... (allowed: ${list})`);
        }
      });
    }
  }
  return { errors, summary: `layering of ${show(srcRoot)}: ${layers.size} layers, ${files} files, ${includes} includes, no violations` };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const root = process.argv[2] ?? path.join(here, '..', '..', 'src');
  const { errors, summary } = check(root);
  if (errors.length) {
    for (const e of errors) console.error(e);
    console.error(`layering check failed: ${errors.length} problem${errors.length === 1 ? '' : 's'}`);
    process.exit(1);
  }
  console.log(summary);
}
