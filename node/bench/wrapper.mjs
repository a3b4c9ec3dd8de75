// What the Node.js wrapper costs on top of the call it makes.
//
//   npm ci --prefix node --ignore-scripts      (koffi, into node/node_modules)
//   node node/bench/wrapper.mjs MODULE [WRAPPER ...] [--elements N]
//
// MODULE is a built Tavrel.so (build/default/bin/Tavrel.so, say), which the
// raw call and every wrapper load. WRAPPER is a folder holding a build of the
// wrapper (index.js), node/ unless given; several are timed in the same run,
// in turn.
//
// Small calls: the worked example (six elements, three groups), one call at
// a time, as hosts that feed elements in chunks make them:
//
//   raw koffi call     the function declared as the wrapper declares it,
//                      called on Float64Arrays made once, the counts set
//                      per call
//   Float64Array       aggregate() on Float64Arrays, products given and
//                      updated in place
//   Float64Array, new  the same, with the products made by aggregate()
//   Array              aggregate() on Arrays of numbers, products made
//   Int32Array keys    aggregate() with keys and group keys in Int32Arrays
//
// The cost of the wrapper is its time less the raw call's, in microseconds,
// the best of several rounds, the cases in turn in every round so that a
// slow spell falls on each.
//
// Large calls: N elements (10M unless --elements says otherwise), one to
// eight a group, the best of several calls: the raw call, aggregate() on
// Float64Arrays, and aggregate() on Arrays, which converts them.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));

const require = createRequire(import.meta.url);
const koffi = require('koffi');

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: { elements: { type: 'string', default: '10000000' } },
});
if (positionals.length < 1) {
  console.error('usage: node node/bench/wrapper.mjs MODULE [WRAPPER ...] [--elements N]');
  process.exit(2);
}
const module = path.resolve(positionals[0]);
const folders =
  positionals.length > 1
    ? positionals.slice(1)
    : [path.relative(process.cwd(), path.join(here, '..')) || '.'];
const wrappers = folders.map((folder) => {
  const wrapper = require(path.resolve(folder, 'index.js'));
  wrapper.load(module);
  return [folder, wrapper];
});
const raw = koffi
  .load(module)
  .func(
    'void aggregation(const double *keys, const double *nkeys, const double *ngroups, ' +
      'const double *values, const double *groupkeys, double *products)',
  );

// Microseconds a call, the best of `rounds` rounds of `calls` calls of each
// case, taken in turn.
function best(cases, calls, rounds) {
  const times = cases.map(() => Infinity);
  for (let r = 0; r < rounds; r++) {
    cases.forEach(([, , call], c) => {
      const start = process.hrtime.bigint();
      for (let i = 0; i < calls; i++) call();
      const us = Number(process.hrtime.bigint() - start) / 1e3 / calls;
      times[c] = Math.min(times[c], us);
    });
  }
  return times;
}

function smallCalls() {
  const keys = new Float64Array([1, 1, 2, 2, 2, 3]);
  const values = new Float64Array([2, 3, 5, 7, 11, 13]);
  const groupkeys = new Float64Array([1, 2, 3]);
  const products = new Float64Array(3).fill(1);
  const nkeys = new Float64Array(1);
  const ngroups = new Float64Array(1);
  const lists = [[...keys], [...values], [...groupkeys]];
  const ints = [new Int32Array(keys), new Int32Array(groupkeys)];
  const cases = [
    [
      'raw koffi call',
      '',
      () => {
        nkeys[0] = keys.length;
        ngroups[0] = groupkeys.length;
        raw(keys, nkeys, ngroups, values, groupkeys, products);
      },
    ],
  ];
  for (const [label, w] of wrappers) {
    cases.push(
      [label, 'Float64Array', () => w.aggregate(keys, values, groupkeys, products)],
      [label, 'Float64Array, new', () => w.aggregate(keys, values, groupkeys)],
      [label, 'Array', () => w.aggregate(lists[0], lists[1], lists[2])],
      [label, 'Int32Array keys', () => w.aggregate(ints[0], values, ints[1])],
    );
  }
  const calls = 100000;
  best(cases, calls, 2); // warm up: let V8 compile every case first
  const rounds = 15;
  const times = best(cases, calls, rounds);
  console.log(`small calls (6 elements, 3 groups), best of ${rounds} rounds of ${calls}:`);
  console.log(`  raw koffi call: ${times[0].toFixed(3)} us`);
  console.log(
    `  ${'wrapper'.padEnd(30)} ${'case'.padEnd(18)} ${'us a call'.padStart(10)} ` +
      `${'over raw'.padStart(9)}`,
  );
  cases.forEach(([label, name], c) => {
    if (c === 0) return;
    console.log(
      `  ${label.padEnd(30)} ${name.padEnd(18)} ${times[c].toFixed(3).padStart(10)} ` +
        `${(times[c] - times[0]).toFixed(3).padStart(9)}`,
    );
  });
}

function largeCalls(n) {
  // Keys 0, 0, 1, 2, 2, 2, ...: one to eight elements a group.
  let seed = 1;
  const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const keys = new Float64Array(n);
  let key = 0;
  for (let j = 0; j < n; key++) {
    for (let size = 1 + Math.floor(random() * 8); size > 0 && j < n; size--) keys[j++] = key;
  }
  const factors = [0.5, 2, 1.25, 0.75];
  const values = Float64Array.from({ length: n }, () => factors[Math.floor(random() * 4)]);
  const groupkeys = Float64Array.from({ length: keys[n - 1] + 1 }, (_, i) => i);
  const products = new Float64Array(groupkeys.length).fill(1);
  const nkeys = new Float64Array([n]);
  const ngroups = new Float64Array([groupkeys.length]);
  const lists = [Array.from(keys), Array.from(values), Array.from(groupkeys)];
  const cases = [
    ['raw koffi call', '', () => raw(keys, nkeys, ngroups, values, groupkeys, products)],
  ];
  for (const [label, w] of wrappers) {
    cases.push(
      [label, 'Float64Array', () => w.aggregate(keys, values, groupkeys, products)],
      [label, 'Array', () => w.aggregate(lists[0], lists[1], lists[2], products)],
    );
  }
  const times = best(cases, 1, 9);
  console.log(`large calls (${n} elements, ${groupkeys.length} groups), best of 9:`);
  cases.forEach(([label, name], c) => {
    console.log(
      `  ${label.padEnd(30)} ${name.padEnd(18)} ${(times[c] / 1e3).toFixed(2).padStart(8)} ms ` +
        `${((times[c] * 1e3) / n).toFixed(2).padStart(6)} ns an element`,
    );
  });
}

smallCalls();
largeCalls(Number(options.elements));
