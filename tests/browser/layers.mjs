// The dashboard's script parts are layered like the C++ libraries: each part
// may use the top-level names of the parts joined before it, never those of a
// later part. A lower part that needs something of a higher one (the API
// toolkit telling the shell that the session ended) offers a hook that the
// higher part sets. This check parses every part on its own, in the join
// order that CMakeLists.txt gives, and lists each reference a part makes to a
// top-level name that only a later part declares.
//
// By hand, from tests/browser:  node layers.mjs   (prints what it finds)

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';
import * as eslintScope from 'eslint-scope';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** The script parts in join order, as the build lists them. */
export function partNames() {
  const cmake = readFileSync(join(root, 'CMakeLists.txt'), 'utf8');
  const list = cmake.match(/set\(tw_app_parts([^)]*)\)/);
  assert.ok(list, 'CMakeLists.txt lists the script parts in tw_app_parts');
  return list[1].trim().split(/\s+/);
}

/** One part's top-level names and the names it uses without declaring them. */
function analysePart(name) {
  const file = `src/web/static/app/${name}.js`;
  const text = readFileSync(join(root, file), 'utf8');
  const ast = acorn.parse(text, { ecmaVersion: 'latest', sourceType: 'script', locations: true, ranges: true });
  const scope = eslintScope.analyze(ast, { ecmaVersion: 2022, sourceType: 'script' }).globalScope;
  return {
    file,
    declared: scope.variables.map((v) => v.name),
    uses: scope.through.map((ref) => ({ name: ref.identifier.name, line: ref.identifier.loc.start.line })),
  };
}

/** The top-level names of every script part, in join order. */
export function topLevelNames() {
  return partNames().flatMap((name) => analysePart(name).declared);
}

/**
 * A script that runs the parts up to `last` (in join order, so without the
 * start) in a page, beside the served app.js, and puts their top-level names
 * on the page's global object. The served script keeps its names in its own
 * scope; this is how a test calls one of its drawing or wording functions. A
 * leading run of parts runs on its own because the parts are layered.
 */
export function partsScript(last) {
  const names = partNames();
  const wanted = names.slice(0, names.indexOf(last) + 1);
  assert.ok(wanted.length > 0 && wanted.at(-1) === last, 'no script part ' + last);
  const text = wanted.map((name) => readFileSync(join(root, `src/web/static/app/${name}.js`), 'utf8')).join('\n');
  const declared = wanted.flatMap((name) => analysePart(name).declared);
  return `(() => {\n'use strict';\n${text}\nObject.assign(globalThis, { ${declared.join(', ')} });\n})()`;
}

/** Every reference from a part to a top-level name declared only by a later part. */
export function upwardReferences() {
  const parts = partNames().map(analysePart);
  const found = [];
  parts.forEach((part, index) => {
    const earlier = new Set(parts.slice(0, index + 1).flatMap((p) => p.declared));
    const later = new Map();
    for (const higher of parts.slice(index + 1).reverse()) {
      for (const declared of higher.declared) later.set(declared, higher.file);
    }
    for (const use of part.uses) {
      if (!earlier.has(use.name) && later.has(use.name)) {
        found.push(`${part.file}:${use.line} uses ${use.name} of ${later.get(use.name)}`);
      }
    }
  });
  return found;
}

export default function layers() {
  test('layers: no script part reaches a name of a later part', () => {
    assert.deepEqual(upwardReferences(), []);
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const found = upwardReferences();
  for (const line of found) console.log(line);
  console.log(`${found.length} references to names of later parts`);
}
