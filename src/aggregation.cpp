// The exported routine: one merging pass over the element keys and the group
// keys, multiplying each group's product by the factors of its elements.
#include "tavrel.h"

#include <stdint.h>

// Positions are 64-bit. Each loop runs while its position, as a double, is
// below the count, so a count of 2.5 covers 0, 1 and 2, and a count that is
// zero, negative or NaN covers nothing. The int64 -> double conversion is
// defined for every position, so no count value can cause undefined
// behaviour here; a count larger than its array is the caller's error.
//
// The counts and every array element are read through their addresses each
// time they are needed, so arguments that share memory with products see
// every store as it happens.
extern "C" void aggregation(const double* keys, const double* nkeys, const double* ngroups,
                            const double* values, const double* groupkeys, double* products) {
    if (!(*ngroups > 0)) return;

    int64_t start = 0;
    for (int64_t i = 0; static_cast<double>(i) < *ngroups; ++i) {
        for (int64_t j = start; static_cast<double>(j) < *nkeys; ++j) {
            if (keys[j] == groupkeys[i]) {
                products[i] = products[i] * values[j];
            } else if (keys[j] > groupkeys[i]) {
                start = j; // not consumed: the next group's scan begins here
                break;
            }
        }
    }
}
