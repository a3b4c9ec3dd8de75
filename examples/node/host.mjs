// A Node.js host: load the Tavrel module with koffi and aggregate three
// groups.
//
//   npm install        (koffi, from package.json)
//   node host.mjs [module]
//
// Without an argument it loads Tavrel.dll on Windows, and on Linux
// libTavrel.so (the symlink beside Tavrel.so) wherever the loader looks,
// LD_LIBRARY_PATH included.
import koffi from 'koffi';

const fallback = process.platform === 'win32' ? 'Tavrel.dll' : 'libTavrel.so';
const tavrel = koffi.load(process.argv[2] ?? fallback);
const aggregation = tavrel.func(
    'void aggregation(const double *keys, const double *nkeys, const double *ngroups, ' +
    'const double *values, const double *groupkeys, double *products)');

// A Float64Array is passed as a pointer to its own memory: the module reads
// it and updates products in place, with no copy.
const keys = new Float64Array([1, 1, 2, 2, 2, 3]);
const values = new Float64Array([2, 3, 5, 7, 11, 13]);
const groupkeys = new Float64Array([1, 2, 3]);
const products = new Float64Array([1, 1, 1]);
const nkeys = new Float64Array([keys.length]);
const ngroups = new Float64Array([groupkeys.length]);

aggregation(keys, nkeys, ngroups, values, groupkeys, products);

groupkeys.forEach((key, i) => console.log(`group ${key}: ${products[i]}`));
