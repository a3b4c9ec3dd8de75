// The npm package as a user has it: run with `node --test` from a folder
// where `npm install ./tavrel-<version>.tgz` put it, away from the source
// tree, so that 'tavrel' resolves to the installed package only.
//
// The module is checked against a step-by-step transcription of its pass;
// the wrapper's conversions, refusals and loading, against what its
// documentation says. TAVREL_VERSION, when set, is the version the package
// must have.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, test } from 'node:test';

import { aggregate, load, modulePath, version } from 'tavrel';

const require = createRequire(import.meta.url);
const installed = path.dirname(require.resolve('tavrel/package.json'));

// The pass, step by step: every key, factor and product read from its
// array when the pass needs it, so that arrays sharing memory see each
// other's writes as the module's do.
function oracle(keys, nkeys, ngroups, values, groupkeys, products) {
  if (!(ngroups > 0)) return;
  let start = 0;
  for (let i = 0; i < ngroups; i++) {
    for (let j = start; j < nkeys; j++) {
      if (keys[j] === groupkeys[i]) {
        products[i] = products[i] * values[j];
      } else if (keys[j] > groupkeys[i]) {
        start = j;
        break;
      }
    }
  }
}

// Same bits, or both NaN (a product of two NaNs may carry either payload).
function assertSameDoubles(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  for (let i = 0; i < actual.length; i++) {
    const a = actual[i];
    const e = expected[i];
    if (!(Object.is(a, e) || (Number.isNaN(a) && Number.isNaN(e)))) {
      assert.fail(
        `${what}: [${i}] is ${Object.is(a, -0) ? '-0' : a}, the pass gives ` +
          `${Object.is(e, -0) ? '-0' : e}`,
      );
    }
  }
}

// A small deterministic generator (mulberry32).
function generator(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
  next.below = (n) => Math.floor(next() * n);
  next.pick = (list) => list[next.below(list.length)];
  return next;
}

// The forms the wrapper takes an argument in: [name, holds it exactly, make].
const isInt = (x) => Number.isInteger(x) && !Object.is(x, -0);
const forms = [
  ['Float64Array', () => true, (a) => new Float64Array(a)],
  [
    'a Float64Array view into a larger one',
    () => true,
    (a) => {
      const big = new Float64Array(a.length + 5).fill(1);
      big.set(a, 2);
      return big.subarray(2, 2 + a.length);
    },
  ],
  ['Array of numbers', () => true, (a) => a.slice()],
  [
    'Array with BigInts',
    () => true,
    (a) => a.map((x, j) => (isInt(x) && Math.abs(x) <= 2 ** 60 && j % 2 ? BigInt(x) : x)),
  ],
  [
    'Float32Array',
    (a) => a.every((x) => Number.isNaN(x) || Object.is(Math.fround(x), x)),
    (a) => new Float32Array(a),
  ],
  ['Int32Array', (a) => a.every((x) => isInt(x) && (x | 0) === x), (a) => new Int32Array(a)],
  ['Uint8Array', (a) => a.every((x) => isInt(x) && x >= 0 && x < 256), (a) => new Uint8Array(a)],
  [
    'BigInt64Array',
    (a) => a.every((x) => isInt(x) && Math.abs(x) <= 2 ** 62),
    (a) => BigInt64Array.from(a, BigInt),
  ],
];

// The worked cases of the contract.
const worked = [
  ['the worked example', [1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3], null, [6, 385, 13]],
  ['a group no element has keeps its product', [1, 3], [2, 5], [1, 2, 3], null, [2, 1, 5]],
  ['keys below the first group are passed over', [0, 1], [7, 3], [1], [10], [30]],
  ['a repeated group key: the first takes the factors', [1, 1, 2], [2, 3, 5], [1, 1], null, [6, 1]],
  ['unsorted keys: one below an earlier one is missed', [1, 2, 1], [2, 3, 5], [1, 2], null, [2, 3]],
  [
    'a NaN key neither matches nor ends a scan',
    [1, NaN, 1, 2],
    [2, 100, 3, 5],
    [1, 2],
    null,
    [6, 5],
  ],
  ['a NaN group key takes nothing', [1, 2], [2, 3], [NaN, 2], null, [1, 3]],
  ['-0 matches 0', [-0, 1], [2, 3], [0, 1], null, [2, 3]],
  ['a factor of -0 keeps its sign', [1, 2], [-0, 3], [1, 2], null, [-0, 3]],
  [
    'factors of NaN and infinity propagate',
    [1, 1, 2],
    [Infinity, 0, NaN],
    [1, 2],
    null,
    [NaN, NaN],
  ],
  ['no elements', [], [], [1, 2], [4, 5], [4, 5]],
  ['no groups', [1], [2], [], null, []],
];

describe('worked cases', () => {
  for (const [name, keys, values, groupkeys, start, expected] of worked) {
    test(name, () => {
      // In every form that holds the numbers exactly: converted, or as they are.
      const fitting = forms.filter(([, fits]) => [keys, values, groupkeys].every(fits));
      for (const [, , form] of fitting) {
        const given = start && new Float64Array(start);
        const p = given
          ? aggregate(form(keys), form(values), form(groupkeys), given)
          : aggregate(form(keys), form(values), form(groupkeys));
        assert.ok(p instanceof Float64Array);
        if (given) assert.equal(p, given, 'the products given are returned');
        assertSameDoubles(p, expected, name);
        const q = start ? new Float64Array(start) : new Float64Array(groupkeys.length).fill(1);
        oracle(keys, keys.length, groupkeys.length, values, groupkeys, q);
        assertSameDoubles(p, q, `${name}, against the pass`);
      }
    });
  }
});

// Random calls of every kind, each argument in one of the forms the wrapper
// takes, against the pass over the same doubles.
describe('random calls against the pass', () => {
  const keyPool = [-2, -1, -0, 0, 0.5, 1, 2, 3, 2 ** 53, 2 ** 60, 1e300, -Infinity, Infinity];
  const factorPool = [2, 3, 0.5, -1, 0, -0, 1.5, 1e-310, 1e308, -7, Infinity, NaN, 1 / 3];

  function randomCall(r) {
    const n = r.below(40);
    let keys = Array.from({ length: n }, () => r.pick(keyPool)).sort((a, b) => a - b);
    if (r() < 0.2 && n) keys[r.below(n)] = NaN;
    if (r() < 0.2 && n > 1) {
      const a = r.below(n);
      const b = r.below(n);
      [keys[a], keys[b]] = [keys[b], keys[a]];
    }
    let groupkeys = [...new Set(keyPool.filter(() => r() < 0.4))].sort((a, b) => a - b);
    if (r() < 0.2 && groupkeys.length)
      groupkeys.splice(r.below(groupkeys.length), 0, r.pick(groupkeys));
    if (r() < 0.1) groupkeys.push(NaN);
    if (r() < 0.1) groupkeys.reverse();
    const values = Array.from({ length: n }, () => (r() < 0.5 ? r.pick(factorPool) : r() * 4 - 2));
    const products = Array.from({ length: groupkeys.length }, () =>
      r() < 0.7 ? 1 : r.pick([2.5, -0, NaN, 1e300, -3]),
    );
    return { keys, values, groupkeys, products };
  }

  function inForm(r, a) {
    const usable = forms.filter(([, fits]) => fits(a));
    const [, , make] = r.pick(usable);
    return make(a);
  }

  test('2000 calls, every form, bit for bit', () => {
    const r = generator(20260101);
    const used = new Set();
    for (let c = 0; c < 2000; c++) {
      const call = randomCall(r);
      const args = [call.keys, call.values, call.groupkeys].map((a) => inForm(r, a));
      args.forEach((a) => used.add(Object.prototype.toString.call(a)));
      const expected = new Float64Array(call.products);
      oracle(
        call.keys,
        call.keys.length,
        call.groupkeys.length,
        call.values,
        call.groupkeys,
        expected,
      );
      const given = new Float64Array(call.products);
      const p = aggregate(...args, given);
      assert.equal(p, given);
      assertSameDoubles(p, expected, `call ${c}: ${JSON.stringify(call)}`);
      if (call.products.every((x) => x === 1)) {
        assertSameDoubles(aggregate(...args), expected, `call ${c}, products made`);
      }
    }
    // Every form was met, so none of them went untested.
    assert.deepEqual([...used].sort(), [
      '[object Array]',
      '[object BigInt64Array]',
      '[object Float32Array]',
      '[object Float64Array]',
      '[object Int32Array]',
      '[object Uint8Array]',
    ]);
  });
});

describe('Float64Arrays go to the module as they are', () => {
  test('products given are the very object returned, updated in place', () => {
    const p = new Float64Array([1, 1, 1]);
    const q = aggregate([1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3], p);
    assert.equal(q, p);
    assert.deepEqual([...p], [6, 385, 13]);
    // Products accumulate: the same call again multiplies in again.
    aggregate([1, 2], [2, 2], [1, 2, 3], p);
    assert.deepEqual([...p], [12, 770, 13]);
  });

  test('views: only the elements of a subarray are read', () => {
    // Around the views lie keys and factors that would match if read.
    const keys = new Float64Array([1, 2, 1, 1, 3, 2, 3]).subarray(2, 5);
    const values = new Float64Array([100, 100, 2, 3, 5, 100]).subarray(2, 5);
    const groupkeys = new Float64Array([1, 3, 1]).subarray(0, 2);
    const whole = new Float64Array([7, 1, 1, 7]);
    const products = whole.subarray(1, 3);
    assert.equal(aggregate(keys, values, groupkeys, products), products);
    assert.deepEqual([...whole], [7, 6, 5, 7]);
  });

  test('products sharing memory with the inputs: the step-by-step result', () => {
    // All four arrays are views into one buffer, at random places: the
    // products the module writes change the keys, factors and group keys
    // it reads next, as in the pass. A copy of any input anywhere on the
    // way would read the old values instead.
    const r = generator(7);
    let differs = 0;
    for (let c = 0; c < 3000; c++) {
      const size = 24;
      const whole = Float64Array.from({ length: size }, () =>
        r.pick([1, 1, 2, 2, 3, 0.5, -1, NaN]),
      );
      const view = (length) => {
        const at = r.below(size - length + 1);
        return [at, at + length];
      };
      const n = r.below(12);
      const groups = view(r.below(8));
      const m = groups[1] - groups[0];
      const ranges = [view(n), view(n), groups, view(m)];
      const views = (a) => ranges.map(([from, to]) => a.subarray(from, to));
      const expected = whole.slice();
      const [ek, ev, eg, ep] = views(expected);
      oracle(ek, n, m, ev, eg, ep);
      // What a wrapper that copied its inputs would give.
      const copied = whole.slice();
      const [ck, cv, cg] = views(whole).map((a) => a.slice());
      oracle(ck, n, m, cv, cg, views(copied)[3]);
      const [keys, values, groupkeys, products] = views(whole);
      assert.equal(aggregate(keys, values, groupkeys, products), products);
      assertSameDoubles(whole, expected, `case ${c}`);
      if (expected.some((x, i) => !Object.is(x, copied[i]))) differs++;
    }
    // The cases do tell a copy from the memory itself.
    assert.ok(differs > 100, `only ${differs} of 3000 cases tell a copy apart`);
  });
});

describe('what user code can do on the way', () => {
  test('a length property that lies is not believed', () => {
    // The count the module is given is the array's own: a lie would make
    // it read or write past the end.
    const keys = new Float64Array([1, 2]);
    Object.defineProperty(keys, 'length', { value: 1e6 });
    assert.deepEqual([...aggregate(keys, [2, 3], [1, 2])], [2, 3]);
    const products = new Float64Array(2);
    Object.defineProperty(products, 'length', { value: 3 });
    assert.throws(
      () => aggregate([1], [2], [1, 2, 3], products),
      /^RangeError: products has 2 elements and groupkeys 3/,
    );
  });

  test('a call made from inside a conversion leaves the outer one intact', () => {
    // An Array getter that calls aggregate while the outer call converts.
    const inner = [];
    const keys = [1, 1, 2];
    Object.defineProperty(keys, 1, {
      get() {
        inner.push([...aggregate([5, 5, 6], [7, 11, 13], [5, 6])]);
        return 1;
      },
    });
    assert.deepEqual([...aggregate(keys, [2, 3, 5], [1, 2])], [6, 5]);
    assert.deepEqual(inner, [[77, 13]]);
  });

  test('keys that shrink while the factors are converted: the count is what is left', () => {
    const buffer = new ArrayBuffer(24, { maxByteLength: 24 });
    const keys = new Float64Array(buffer);
    keys.set([1, 1, 2]);
    const values = [2, 3, 5];
    Object.defineProperty(values, 0, {
      get() {
        buffer.resize(16);
        return 2;
      },
    });
    assert.throws(
      () => aggregate(keys, values, [1, 2]),
      /^RangeError: values has 3 elements and keys 2/,
    );
  });
});

describe('BigInts a double holds exactly are taken', () => {
  test('past 2**53 too, as Arrays and BigInt64Arrays', () => {
    const big = [-(2n ** 63n), 2n ** 53n, 2n ** 53n + 2n, 2n ** 60n];
    const groups = big.map(Number);
    for (const keys of [big, BigInt64Array.from(big)]) {
      assert.deepEqual([...aggregate(keys, [2, 3, 5, 7], groups)], [2, 3, 5, 7]);
    }
    assert.deepEqual(
      [...aggregate(new BigUint64Array([2n ** 64n - 2n ** 11n]), [3n], [2 ** 64 - 2 ** 11])],
      [3],
    );
  });
});

describe('refusals', () => {
  const ok = [1, 2];
  // [what, call, error, message]: each message names the argument and,
  // for an element, its position.
  const refused = [
    ['keys null', () => aggregate(null, ok, ok), TypeError, /^keys must be an Array .*not null$/],
    ['keys left out', () => aggregate(), TypeError, /^keys must be .*not undefined$/],
    [
      'groupkeys left out',
      () => aggregate(ok, ok),
      TypeError,
      /^groupkeys must be .*not undefined$/,
    ],
    ['a string', () => aggregate('12', ok, ok), TypeError, /^keys .*not the string "12"$/],
    ['a single number', () => aggregate(ok, 2, ok), TypeError, /^values .*not a single number$/],
    [
      'a single BigInt',
      () => aggregate(ok, ok, 2n),
      TypeError,
      /^groupkeys .*not a single number$/,
    ],
    ['a boolean', () => aggregate(true, ok, ok), TypeError, /^keys .*not a boolean/],
    [
      'an object',
      () => aggregate({ 0: 1, length: 1 }, [1], [1]),
      TypeError,
      /^keys .*not an object \(Object\)$/,
    ],
    ['a Set', () => aggregate(new Set(ok), ok, ok), TypeError, /^keys .*not an object \(Set\)$/],
    [
      'a generator',
      () =>
        aggregate(
          (function* g() {
            yield 1;
          })(),
          [1],
          [1],
        ),
      TypeError,
      /^keys .*not an object \(Generator\)$/,
    ],
    [
      'an ArrayBuffer',
      () => aggregate(new ArrayBuffer(16), ok, ok),
      TypeError,
      /^keys .*not an ArrayBuffer: pass a Float64Array over its memory/,
    ],
    [
      'a DataView',
      () => aggregate(ok, new DataView(new ArrayBuffer(16)), ok),
      TypeError,
      /^values .*not a DataView: pass a Float64Array/,
    ],
    [
      'a Buffer',
      () => aggregate(Buffer.from([1, 2]), ok, ok),
      TypeError,
      /^keys .*not a Buffer: .*Uint8Array.from/,
    ],
    [
      'an element null',
      () => aggregate([1, null], ok, ok),
      TypeError,
      /^keys\[1\] is null, not a number$/,
    ],
    [
      'an element undefined',
      () => aggregate(ok, [1, undefined], ok),
      TypeError,
      /^values\[1\] is undefined, not a number$/,
    ],
    [
      'an empty slot',
      () => aggregate(ok, ok, [1, , 3]),
      TypeError, // eslint-disable-line no-sparse-arrays
      /^groupkeys\[1\] is an empty slot, not a number$/,
    ],
    [
      'a numeric string',
      () => aggregate(['1', 2], ok, ok),
      TypeError,
      /^keys\[0\] is the string "1", not a number: convert it first$/,
    ],
    [
      'a long string, shortened',
      () => aggregate([1, 'x'.repeat(500)], ok, ok),
      TypeError,
      /^keys\[1\] is the string "x{20}\.\.\.", not a number/,
    ],
    [
      'a boolean element',
      () => aggregate(ok, [1, false], ok),
      TypeError,
      /^values\[1\] is false: booleans are refused/,
    ],
    [
      'an object element',
      () => aggregate([{}, 1], ok, ok),
      TypeError,
      /^keys\[0\] is an object \(Object\), not a number$/,
    ],
    [
      'a Number object',
      () => aggregate(ok, ok, [1, new Number(2)]),
      TypeError, // eslint-disable-line no-new-wrappers
      /^groupkeys\[1\] is an object \(Number\), not a number$/,
    ],
    ['a symbol', () => aggregate([Symbol('k'), 1], ok, ok), TypeError, /^keys\[0\] is a symbol/],
    [
      'a nested Array',
      () => aggregate([1, [2]], ok, ok),
      TypeError,
      /^keys\[1\] is an array: keys must be a flat array of numbers$/,
    ],
    [
      'a nested typed array',
      () => aggregate(ok, [new Float64Array(1), 1], ok),
      TypeError,
      /^values\[0\] is an array/,
    ],
    [
      '2**53 + 1 as a key',
      () => aggregate([1, 2n ** 53n + 1n], ok, ok),
      RangeError,
      /^keys\[1\] is 9007199254740993n, which no double holds exactly \(the nearest is 9007199254740992\): distinct keys could become one/,
    ],
    [
      '2**53 + 1 as a factor',
      () => aggregate(ok, [2n ** 53n + 1n, 1], ok),
      RangeError,
      /^values\[0\] is 9007199254740993n, .*\(the nearest is 9007199254740992\): the factor would be rounded/,
    ],
    [
      '-(2**60 + 1) as a group key',
      () => aggregate(ok, ok, [1, -(2n ** 60n) - 1n]),
      RangeError,
      /^groupkeys\[1\] is -1152921504606846977n, .*the nearest is -1152921504606847000/,
    ],
    [
      'a BigInt past the largest double, shortened',
      () => aggregate([10n ** 400n, 1], ok, ok),
      RangeError,
      /^keys\[0\] is 100000000000\.\.\.000000n \(401 digits\), which no double holds exactly \(it is beyond the largest double/,
    ],
    [
      '2**53 + 1 in a BigInt64Array',
      () => aggregate(new BigInt64Array([1n, 2n, 3n, 2n ** 53n + 1n]), [1, 2, 3, 4], ok),
      RangeError,
      /^keys\[3\] is 9007199254740993n/,
    ],
    [
      '2**64 - 1 in a BigUint64Array',
      () => aggregate(ok, ok, new BigUint64Array([1n, 2n ** 64n - 1n])),
      RangeError,
      /^groupkeys\[1\] is 18446744073709551615n/,
    ],
    [
      'values shorter than keys',
      () => aggregate([1, 2, 3], ok, ok),
      RangeError,
      /^values has 2 elements and keys 3: one factor per key$/,
    ],
    [
      'values longer than keys',
      () => aggregate(new Float64Array(1), new Float64Array(2), ok),
      RangeError,
      /^values has 2 elements and keys 1/,
    ],
    [
      'products as an Array',
      () => aggregate(ok, ok, ok, [1, 1]),
      TypeError,
      /^products must be a Float64Array, updated in place, not an Array$/,
    ],
    [
      'products as a Float32Array',
      () => aggregate(ok, ok, ok, new Float32Array(2)),
      TypeError,
      /^products must be a Float64Array, .*not a Float32Array$/,
    ],
    [
      'products as an Int32Array',
      () => aggregate(ok, ok, ok, new Int32Array(2)),
      TypeError,
      /^products must be a Float64Array, .*not an Int32Array$/,
    ],
    ['products null', () => aggregate(ok, ok, ok, null), TypeError, /^products .*not null$/],
    [
      'products too short',
      () => aggregate(ok, ok, [1, 2, 3], new Float64Array(2)),
      RangeError,
      /^products has 2 elements and groupkeys 3: one product per group$/,
    ],
    [
      'products too long',
      () => aggregate(ok, ok, ok, new Float64Array(3)),
      RangeError,
      /^products has 3 elements and groupkeys 2/,
    ],
    [
      'a fifth argument',
      () => aggregate(ok, ok, ok, new Float64Array(2), { checkOrder: true }),
      TypeError,
      /^aggregate takes keys, values, groupkeys and products, not 5 arguments$/,
    ],
  ];

  for (const [what, call, kind, message] of refused) {
    test(what, () => {
      assert.throws(call, (e) => {
        assert.equal(e.constructor, kind, `${e.constructor.name}: ${e.message}`);
        assert.match(e.message, message);
        return true;
      });
    });
  }

  test('messages stay short', () => {
    for (const [, call] of refused) {
      assert.throws(call, (e) => e.message.length < 300 || assert.fail(e.message));
    }
  });

  // Products over the memory of an input the wrapper converts: the module
  // would read the copy, not what it writes. A Float64Array input is not
  // converted, and the module follows the pass over it (above).
  describe('products sharing memory with a converted input', () => {
    const buffer = () => new ArrayBuffer(64);
    const shared = [
      [
        'over Int32Array keys',
        (b) => [new Int32Array(b, 0, 2), [2, 3], [1, 2], new Float64Array(b, 0, 2)],
        /^products shares memory with keys, whose Int32Array is converted/,
      ],
      [
        'over the end of Uint8Array values',
        (b) => [[1, 2], new Uint8Array(b, 15, 2), [1, 2], new Float64Array(b, 16, 2)],
        /^products shares memory with values, whose Uint8Array/,
      ],
      [
        'over BigInt64Array group keys',
        (b) => [[1, 2], [2, 3], new BigInt64Array(b, 8, 2), new Float64Array(b, 0, 2)],
        /^products shares memory with groupkeys, whose BigInt64Array/,
      ],
      [
        'over another SharedArrayBuffer object of the same memory',
        () => {
          const a = new SharedArrayBuffer(64);
          return [
            new Float32Array(structuredClone(a), 0, 2),
            [2, 3],
            [1, 2],
            new Float64Array(a, 0, 2),
          ];
        },
        /^products shares memory with keys, whose Float32Array/,
      ],
    ];
    for (const [what, make, message] of shared) {
      test(`refused ${what}`, () => {
        const args = make(buffer());
        const before = args[3].slice();
        assert.throws(
          () => aggregate(...args),
          (e) => e instanceof RangeError && message.test(e.message),
        );
        assert.deepEqual(args[3], before, 'nothing is written');
      });
    }

    test('taken beside a converted input, in the same buffer', () => {
      const b = new ArrayBuffer(64);
      const keys = new Int32Array(b, 0, 4);
      keys.set([1, 1, 2, 3]);
      const products = new Float64Array(b, 16, 2).fill(1);
      assert.equal(aggregate(keys, [2, 3, 5, 7], [1, 2], products), products);
      assert.deepEqual([...products], [6, 5]);
      assert.deepEqual([...keys], [1, 1, 2, 3]);
    });
  });
});

describe('the package', () => {
  test('loads the Linux module it holds', () => {
    assert.equal(modulePath(), path.join(installed, 'linux-x64', 'Tavrel.so'));
    assert.ok(fs.statSync(path.join(installed, 'win32-x64', 'Tavrel.dll')).isFile());
  });

  test(
    'its version is the project version',
    { skip: !process.env.TAVREL_VERSION && 'TAVREL_VERSION is not set' },
    () => {
      assert.equal(version, process.env.TAVREL_VERSION);
      assert.equal(require('tavrel/package.json').version, process.env.TAVREL_VERSION);
    },
  );

  test('koffi is the exact version pinned', () => {
    assert.equal(require('tavrel/package.json').dependencies.koffi, '3.3.4');
    // The koffi the package loads, found from where it is.
    const main = createRequire(path.join(installed, 'index.js')).resolve('koffi');
    const koffi = JSON.parse(fs.readFileSync(path.join(path.dirname(main), 'package.json')));
    assert.equal(koffi.name, 'koffi');
    assert.equal(koffi.version, '3.3.4');
  });

  test('require() gives the same exports as import', () => {
    const cjs = require('tavrel');
    assert.deepEqual(Object.keys(cjs).sort(), ['aggregate', 'load', 'modulePath', 'version']);
    assert.equal(cjs.aggregate, aggregate);
  });

  // In a process of its own: what is loaded stays loaded.
  function run(code, env = {}) {
    try {
      return {
        out: execFileSync(process.execPath, ['-e', code], {
          env: { ...process.env, ...env },
          encoding: 'utf8',
          stdio: 'pipe',
        }),
      };
    } catch (e) {
      return { error: e.stderr };
    }
  }
  const call =
    "const t = require('tavrel');" +
    "console.log([...t.aggregate([1, 1, 2], [2, 3, 5], [1, 2])].join(' '))";

  test('TAVREL_MODULE takes another module, and says so when it is not there', () => {
    const so = path.join(installed, 'linux-x64', 'Tavrel.so');
    assert.equal(run(call, { TAVREL_MODULE: so }).out, '6 5\n');
    const missing = path.join(installed, 'missing', 'Tavrel.so');
    const { error } = run(call, { TAVREL_MODULE: missing });
    assert.ok(
      error.includes(`cannot find the Tavrel module: looked for ${missing} (TAVREL_MODULE)`),
      error,
    );
  });

  test('a platform it holds no module for is named', () => {
    // The module is looked for at the first call, after koffi has loaded.
    const code = call.replace(
      ';',
      "; Object.defineProperty(process, 'platform', { value: 'darwin' });",
    );
    assert.match(
      run(code, { TAVREL_MODULE: '' }).error,
      /the tavrel package has no module for darwin-x64 \(it holds linux-x64 and win32-x64\)/,
    );
  });

  test('load(path) refuses a missing file or a non-module, and keeps the module in use', () => {
    const before = modulePath();
    assert.throws(
      () => load('/nonexistent/Tavrel.so'),
      /^Error: cannot find the Tavrel module: looked for \/nonexistent\/Tavrel.so \(the path given\)/,
    );
    const notModule = path.join(installed, 'package.json');
    assert.throws(
      () => load(notModule),
      (e) => e.message.startsWith(`cannot load the Tavrel module ${notModule}: `),
    );
    assert.throws(() => load(1), TypeError);
    assert.equal(modulePath(), before);
    assert.deepEqual([...aggregate([1], [2], [1])], [2]);
  });
});
