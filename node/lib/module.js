'use strict';
// Finding the Tavrel module and loading its routine with koffi.
//
// The package holds one module for each platform it supports, in a folder
// named after process.platform and process.arch. TAVREL_MODULE, or a path
// given to load(), takes another one instead.
const fs = require('node:fs');
const path = require('node:path');
const koffi = require('koffi');

const PACKAGED = { 'linux-x64': 'Tavrel.so', 'win32-x64': 'Tavrel.dll' };

// Every argument is the address of doubles. koffi passes a Float64Array as
// the address of its own memory: no copy either way.
const SIGNATURE =
  'void aggregation(const double *keys, const double *nkeys, const double *ngroups, ' +
  'const double *values, const double *groupkeys, double *products)';

let loaded = null; // the routine in use
let loadedPath = null;

// Where the module is looked for when no path is given, and why there.
function defaultPlace() {
  if (process.env.TAVREL_MODULE) {
    return [process.env.TAVREL_MODULE, 'TAVREL_MODULE'];
  }
  const platform = `${process.platform}-${process.arch}`;
  const name = PACKAGED[platform];
  if (!name) {
    throw new Error(
      `the tavrel package has no module for ${platform} (it holds ` +
        `${Object.keys(PACKAGED).join(' and ')}): call tavrel.load(path) with one built ` +
        `for this platform, or set TAVREL_MODULE to its path`,
    );
  }
  return [path.join(__dirname, '..', platform, name), 'inside the package'];
}

// Loads the module, from `file` if given, and returns its absolute path.
// Without a path: TAVREL_MODULE if set, else the package's own module. The
// module loaded stays in use for the process.
function load(file) {
  if (file === undefined && loaded) {
    return loadedPath;
  }
  if (file !== undefined && typeof file !== 'string') {
    throw new TypeError(`the module's path must be a string, not ${typeof file}`);
  }
  const [place, how] = file === undefined ? defaultPlace() : [file, 'the path given'];
  const full = path.resolve(place);
  if (!fs.existsSync(full)) {
    throw new Error(
      `cannot find the Tavrel module: looked for ${full} (${how}); call ` +
        `tavrel.load(path) or set TAVREL_MODULE to the module's path`,
    );
  }
  let fn;
  try {
    fn = koffi.load(full).func(SIGNATURE);
  } catch (e) {
    throw new Error(`cannot load the Tavrel module ${full}: ${e.message}`, { cause: e });
  }
  loaded = fn;
  loadedPath = full;
  return full;
}

// The routine, loaded on first use.
function routine() {
  if (!loaded) {
    load();
  }
  return loaded;
}

// The path of the module in use, loading it first if need be.
function modulePath() {
  return load();
}

module.exports = { load, modulePath, routine };
