// The declarations, used from a CommonJS module (see types.mts).
import tavrel = require('tavrel');

const products: Float64Array = tavrel.aggregate([1, 1, 2], [2, 3, 5], [1, 2]);
console.log(JSON.stringify(Array.from(products)));
