// The TypeScript declarations: types.mts and types.cts compiled with tsc
// (installed beside the package), strictly, against the installed package's
// index.d.ts, then run, so that what the declarations say is there is.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc');
const node = (...args) => execFileSync(process.execPath, args, { cwd: here, encoding: 'utf8' });

test('the declarations type-check and match the exports', () => {
  // tsc fails on a type error, and on an @ts-expect-error that meets none.
  node(tsc, '-p', 'tsconfig.json');
  assert.equal(node('out/types.mjs'), '[[6,385,13],[6,5],true,[7],true,"string"]\n');
  assert.equal(node('out/types.cjs'), '[6,5]\n');
});
