'use strict';
// Tavrel from Node.js: keyed product aggregation through koffi.
//
//   const { aggregate } = require('tavrel');   // or: import { aggregate } from 'tavrel'
//   const products = aggregate(keys, values, groupkeys);
//
// aggregate multiplies each group's product by the factor of every element
// whose key equals the group's key, in one merging pass; both key lists are
// expected in ascending order (the project's README has the whole contract).
const { doubles, lengthOf, writable, refuseShared } = require('./lib/doubles');
const { load, modulePath, routine } = require('./lib/module');
const { version } = require('./package.json');

// The counts go to the module by address too. Calls run one at a time on a
// thread, and each worker thread loads its own copy of this file.
const nkeys = new Float64Array(1);
const ngroups = new Float64Array(1);

// Memory kept for small conversions and new products. koffi hands the
// module a typed array's own memory. V8 keeps a small new typed array on its
// heap, where it may move, and moves it off the heap when native code first
// asks for its address; a larger one it allocates off the heap at once.
// Either costs more than the call itself, and kept arrays pay it once. New
// products are made in kept memory while V8 would keep them on its heap (64
// bytes), and copied out into a new array after the call.
const SPARE = 1024;
const spares = [new Float64Array(SPARE), new Float64Array(SPARE), new Float64Array(SPARE)];
const spareProducts = new Float64Array(SPARE);
const SMALL_PRODUCTS = 8;
// A call made while one is converting (from an Array's getter) uses none.
let busy = false;

// Multiplies products[i] by values[j] for every j with keys[j] == groupkeys[i].
//
// keys, values and groupkeys each take an Array of numbers (BigInts too)
// or a typed array. A Float64Array goes to the module as it is, with no
// copy and no look at its elements; anything else is converted, and refused
// (TypeError, RangeError) unless every element is a number or a BigInt
// that a double holds exactly.
//
// Returns a new Float64Array of ones multiplied in, or `products` itself,
// updated in place, which must then be a Float64Array as long as groupkeys.
function aggregate(keys, values, groupkeys, products) {
  if (arguments.length > 4) {
    throw new TypeError(
      `aggregate takes keys, values, groupkeys and products, not ${arguments.length} arguments`,
    );
  }
  const mine = !busy;
  busy = true;
  try {
    return call(keys, values, groupkeys, products, mine);
  } finally {
    if (mine) busy = false;
  }
}

function call(keys, values, groupkeys, products, spare) {
  const k = doubles(keys, 'keys', spare ? spares[0] : null);
  const v = doubles(values, 'values', spare ? spares[1] : null);
  const g = doubles(groupkeys, 'groupkeys', spare ? spares[2] : null);
  // Lengths once every input is converted: converting one (an Array's
  // getters) could change another.
  const n = lengthOf(k);
  const m = lengthOf(g);
  if (lengthOf(v) !== n) {
    throw new RangeError(`values has ${lengthOf(v)} elements and keys ${n}: one factor per key`);
  }
  let p;
  let made = false; // in spareProducts, to be copied out
  if (products !== undefined) {
    p = writable(products, m);
    // The module handles overlaps among the arrays it is given as they
    // are; a converted copy is not one of them.
    if (k !== keys) refuseShared(keys, 'keys', p);
    if (v !== values) refuseShared(values, 'values', p);
    if (g !== groupkeys) refuseShared(groupkeys, 'groupkeys', p);
  } else if (spare && m <= SMALL_PRODUCTS) {
    p = spareProducts.subarray(0, m).fill(1);
    made = true;
  } else {
    p = new Float64Array(m).fill(1);
  }
  const fn = routine();
  nkeys[0] = n;
  ngroups[0] = m;
  fn(k, nkeys, ngroups, v, g, p);
  return made ? new Float64Array(p) : p;
}

module.exports = { aggregate, load, modulePath, version };
