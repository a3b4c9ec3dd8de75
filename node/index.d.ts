// Tavrel from Node.js: keyed product aggregation through koffi.

/**
 * What `aggregate` takes for keys, factors and group keys. A Float64Array
 * goes to the module as it is, with no copy; anything else is converted.
 * Elements must be numbers, or BigInts that a double holds exactly.
 */
export type Doubles =
  | Float64Array
  | Float32Array
  | Int8Array
  | Uint8Array
  | Uint8ClampedArray
  | Int16Array
  | Uint16Array
  | Int32Array
  | Uint32Array
  | BigInt64Array
  | BigUint64Array
  | ReadonlyArray<number | bigint>;

/**
 * Multiplies `products[i]` by `values[j]` for every `j` with
 * `keys[j] == groupkeys[i]`, in one merging pass over keys in ascending
 * order; `values[j]` is the factor of `keys[j]`.
 *
 * Returns a new Float64Array of ones multiplied in, or `products` itself,
 * updated in place, which must then be a Float64Array as long as
 * `groupkeys`.
 *
 * @throws {TypeError} for what is not numbers: null, undefined, strings,
 *   booleans, objects, nested arrays, Buffers; a `products` that is not a
 *   Float64Array.
 * @throws {RangeError} for `values` not as long as `keys`, `products` not
 *   as long as `groupkeys`, BigInts that no double holds exactly, and a
 *   `products` that shares memory with an input that is converted.
 */
export function aggregate(
  keys: Doubles,
  values: Doubles,
  groupkeys: Doubles,
  products?: undefined,
): Float64Array;
export function aggregate<P extends Float64Array>(
  keys: Doubles,
  values: Doubles,
  groupkeys: Doubles,
  products: P,
): P;

/**
 * Loads the module, from `path` if given, and returns its absolute path.
 * Without a path: the TAVREL_MODULE environment variable if set, else the
 * package's own module for this platform. The module loaded stays in use.
 */
export function load(path?: string): string;

/** The absolute path of the module in use, loading it first if need be. */
export function modulePath(): string;

/** The package's version, the project's. */
export const version: string;
