// What the Node.js wrapper costs on top of the call it makes.
//
//   npm ci --prefix node --ignore-scripts      (koffi, into node/node_modules)
//   node node/bench/wrapper.mjs MODULE [--elements N]
//
// MODULE is a built Tavrel.so (build/default/bin/Tavrel.so, say), which both
// the raw call and the wrapper in this source tree (node/index.js) load.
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
import { parseArgs } from 'node:util';

const require = createRequire(import.meta.url);
const koffi = require('koffi');
const tavrel = require('../index.js');

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: { elements: { type: 'string', default: '10000000' } },
});
if (positionals.length !== 1) {
  console.error('usage: node node/bench/wrapper.mjs MODULE [--elements N]');
  process.exit(2);
}
const module = path.resolve(positionals[0]);
tavrel.load(module);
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
    cases.forEach(([, call], c) => {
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
      () => {
        nkeys[0] = keys.length;
        ngroups[0] = groupkeys.length;
        raw(keys, nkeys, ngroups, values, groupkeys, products);
      },
    ],
    ['Float64Array', () => tavrel.aggregate(keys, values, groupkeys, products)],
    ['Float64Array, new', () => tavrel.aggregate(keys, values, groupkeys)],
    ['Array', () => tavrel.aggregate(lists[0], lists[1], lists[2])],
    ['Int32Array keys', () => tavrel.aggregate(ints[0], values, ints[1])],
  ];
  const calls = 100000;
  best(cases, calls, 2); // warm up: let V8 compile every case first
  const rounds = 15;
  const times = best(cases, calls, rounds);
  console.log(`small calls (6 elements, 3 groups), best of ${rounds} rounds of ${calls}:`);
  console.log(`  ${'case'.padEnd(20)} ${'us a call'.padStart(10)} ${'over raw'.padStart(9)}`);
  cases.forEach(([name], c) => {
    const over = c === 0 ? '' : (times[c] - times[0]).toFixed(3);
    console.log(`  ${name.padEnd(20)} ${times[c].toFixed(3).padStart(10)} ${over.padStart(9)}`);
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
    ['raw koffi call', () => raw(keys, nkeys, ngroups, values, groupkeys, products)],
    ['Float64Array', () => tavrel.aggregate(keys, values, groupkeys, products)],
    ['Array', () => tavrel.aggregate(lists[0], lists[1], lists[2], products)],
  ];
  const times = best(cases, 1, 9);
  console.log(`large calls (${n} elements, ${groupkeys.length} groups), best of 9:`);
  cases.forEach(([name], c) => {
    const ms = times[c] / 1e3;
    console.log(
      `  ${name.padEnd(20)} ${ms.toFixed(2).padStart(8)} ms ` +
        `${((times[c] * 1e3) / n).toFixed(2).padStart(6)} ns an element`,
    );
  });
}

smallCalls();
largeCalls(Number(options.elements));
