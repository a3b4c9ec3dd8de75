'use strict';
// What the module is given: each input as doubles, and the products it
// updates. One rule for every argument: an element is taken when its double
// is exactly its value, and refused otherwise. Numbers are doubles already;
// a BigInt is taken when a double holds it exactly (every integer up to
// 2**53, and those past it that are exact, such as 2**60), and refused with
// a RangeError otherwise, since 2**53 + 1 would become 2**53 and match its
// group. What is not a number is refused with a TypeError.
const { types } = require('node:util');
const koffi = require('koffi');

// Refusals: what a value is, in a message.

function tag(x) {
  return Object.prototype.toString.call(x).slice(8, -1);
}

function kind(x) {
  if (x === null) return 'null';
  switch (typeof x) {
    case 'undefined':
      return 'undefined';
    case 'string':
      return `the string ${JSON.stringify(x.length > 20 ? `${x.slice(0, 20)}...` : x)}`;
    case 'number':
    case 'bigint':
      return 'a single number';
    case 'boolean':
      return `a boolean (${x})`;
    case 'symbol':
      return 'a symbol';
    case 'function':
      return 'a function';
    default:
      if (Array.isArray(x)) return 'an Array';
      if (Buffer.isBuffer(x)) return 'a Buffer';
      if (ArrayBuffer.isView(x) || types.isAnyArrayBuffer(x)) {
        return `${/^[AEIOU]/.test(tag(x)) ? 'an' : 'a'} ${tag(x)}`;
      }
      return `an object (${tag(x)})`;
  }
}

// A BigInt as written, shortened past 24 digits.
function written(b) {
  const s = b.toString();
  return s.length > 24 ? `${s.slice(0, 12)}...${s.slice(-6)}n (${s.length} digits)` : `${s}n`;
}

function inexact(b, d, name, j) {
  const nearest = Number.isFinite(d)
    ? `the nearest is ${d}`
    : `it is beyond the largest double, ${Number.MAX_VALUE}`;
  const harm = name === 'values' ? 'the factor would be rounded' : 'distinct keys could become one';
  return new RangeError(
    `${name}[${j}] is ${written(b)}, which no double holds exactly (${nearest}): ${harm}; ` +
      `pass Number(${name}[${j}]) if rounding is meant`,
  );
}

function notANumber(e, name, j, x) {
  const at = `${name}[${j}]`;
  if (e === undefined && !(j in x)) {
    return new TypeError(`${at} is an empty slot, not a number`);
  }
  if (typeof e === 'string') {
    return new TypeError(`${at} is ${kind(e)}, not a number: convert it first`);
  }
  if (typeof e === 'boolean') {
    return new TypeError(`${at} is ${e}: booleans are refused; pass 0 and 1 if numbers are meant`);
  }
  if (Array.isArray(e) || ArrayBuffer.isView(e)) {
    return new TypeError(`${at} is an array: ${name} must be a flat array of numbers`);
  }
  return new TypeError(`${at} is ${kind(e)}, not a number`);
}

function notAnArray(x, name) {
  let hint = '';
  if (types.isAnyArrayBuffer(x) || types.isDataView(x)) {
    hint = ': pass a Float64Array over its memory if it holds doubles';
  } else if (Buffer.isBuffer(x)) {
    hint =
      ': pass a Float64Array over its memory if it holds doubles, or ' +
      'Uint8Array.from(it) if its bytes are the numbers meant';
  }
  return new TypeError(
    `${name} must be an Array of numbers or a typed array, not ${kind(x)}${hint}`,
  );
}

// Lengths and places as the typed array itself knows them: an own `length`
// property, or a subclass's getter, could say anything, and the count the
// module is given must be the true one.
const typedArray = Object.getPrototypeOf(Int8Array.prototype);
const intrinsic = (key) => Object.getOwnPropertyDescriptor(typedArray, key).get;
const lengthGetter = intrinsic('length');
const byteLengthGetter = intrinsic('byteLength');

function lengthOf(a) {
  return lengthGetter.call(a);
}

// Conversions: into `out`, a Float64Array of the input's length.

// Where a conversion of n elements goes: into `spare` (a Float64Array kept
// for the purpose, or null) when it is long enough, else a new array.
function place(n, spare) {
  return spare !== null && n <= lengthOf(spare) ? spare.subarray(0, n) : new Float64Array(n);
}

// The double of a BigInt, if it holds it exactly.
function exact(b, name, j) {
  const d = Number(b);
  if (Number.isFinite(d) && BigInt(d) === b) {
    return d;
  }
  throw inexact(b, d, name, j);
}

function fromArray(x, name, spare) {
  const n = x.length;
  const out = place(n, spare);
  for (let j = 0; j < n; j++) {
    const e = x[j];
    if (typeof e === 'number') {
      out[j] = e;
    } else if (typeof e === 'bigint') {
      out[j] = exact(e, name, j);
    } else {
      throw notANumber(e, name, j, x);
    }
  }
  return out;
}

function fromBigInts(x, name, spare) {
  const n = lengthOf(x);
  const out = place(n, spare);
  for (let j = 0; j < n; j++) {
    out[j] = exact(x[j], name, j);
  }
  return out;
}

// x as doubles the module can read: x itself if it is a Float64Array (no
// copy, no look at its elements), else a converted copy, in `spare` if it
// fits. Every typed array but the BigInt ones holds numbers a double holds
// exactly.
function doubles(x, name, spare) {
  if (types.isFloat64Array(x)) {
    return x;
  }
  if (Array.isArray(x)) {
    return fromArray(x, name, spare);
  }
  if (types.isTypedArray(x) && !Buffer.isBuffer(x)) {
    if (types.isBigInt64Array(x) || types.isBigUint64Array(x)) {
      return fromBigInts(x, name, spare);
    }
    const out = place(lengthOf(x), spare);
    out.set(x);
    return out;
  }
  throw notAnArray(x, name);
}

// products, if the module can update it in place and it has m slots.
function writable(products, m) {
  if (!types.isFloat64Array(products)) {
    throw new TypeError(`products must be a Float64Array, updated in place, not ${kind(products)}`);
  }
  const length = lengthOf(products);
  if (length !== m) {
    throw new RangeError(
      `products has ${length} elements and groupkeys ${m}: one product per group`,
    );
  }
  return products;
}

// Refuses products that share memory with x, an input that was converted:
// the module would read the copy, and the products it writes over x would
// not be seen as the pass goes. Addresses, not buffers, are compared: two
// SharedArrayBuffer objects can hold the same memory.
function refuseShared(x, name, products) {
  if (!types.isTypedArray(x)) {
    return;
  }
  const xBytes = byteLengthGetter.call(x);
  const pBytes = byteLengthGetter.call(products);
  if (xBytes === 0 || pBytes === 0) {
    return;
  }
  const a = koffi.address(x);
  const p = koffi.address(products);
  if (a < p + BigInt(pBytes) && p < a + BigInt(xBytes)) {
    throw new RangeError(
      `products shares memory with ${name}, whose ${tag(x)} is converted to doubles ` +
        `first, so the module would not read what it writes there; pass ${name} as a ` +
        `Float64Array, or products apart from it`,
    );
  }
}

module.exports = { doubles, lengthOf, writable, refuseShared };
