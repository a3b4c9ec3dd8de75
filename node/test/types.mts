// The declarations, used from an ES module as a TypeScript user would.
// types.test.mjs compiles this with tsc --strict and runs what it made, so
// the declarations must both type-check and match what the package exports.
import { aggregate, load, modulePath, version, type Doubles } from 'tavrel';

const made: Float64Array = aggregate([1, 1, 2, 2, 2, 3], new Float64Array([2, 3, 5, 7, 11, 13]), [
  1n,
  2n,
  3n,
]);
const given = new Float64Array(2).fill(1);
const same: Float64Array = aggregate(new Int32Array([1, 1, 2]), [2, 3, 5], [1, 2], given);
const keys: Doubles = new BigInt64Array([1n]);
const path: string = modulePath();
const again: string = load(path);
const v: string = version;
console.log(
  JSON.stringify([
    Array.from(made),
    Array.from(same),
    same === given,
    Array.from(aggregate(keys, [7], [1], undefined)),
    again === path,
    typeof v,
  ]),
);

// Calls the declarations refuse (never run).
export function refused(): void {
  // @ts-expect-error strings are not numbers
  aggregate(['1'], [2], [1]);
  // @ts-expect-error booleans are not numbers
  aggregate([true], [2], [1]);
  // @ts-expect-error null is not an array
  aggregate(null, [2], [1]);
  // @ts-expect-error a nested array is not numbers
  aggregate([[1]], [2], [1]);
  // @ts-expect-error products must be a Float64Array
  aggregate([1], [2], [1], [1]);
  // @ts-expect-error products must be a Float64Array
  aggregate([1], [2], [1], new Float32Array(1));
  // @ts-expect-error four arguments at most
  aggregate([1], [2], [1], new Float64Array(1), {});
  // @ts-expect-error three at least
  aggregate([1], [2]);
  // @ts-expect-error a path is a string
  load(1);
}
