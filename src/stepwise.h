// The pass for arguments that share memory with products.
#ifndef TAVREL_SRC_STEPWISE_H
#define TAVREL_SRC_STEPWISE_H

#include "pass.h"

namespace tavrel {

// The pass one step at a time. Every bound test reads its count again and
// every comparison and product reads the arrays again, so arguments that
// share memory with products see each store at once.
ALWAYS_INLINE void pass_stepwise(const double* keys, const double* nkeys, const double* ngroups,
                                 const double* values, const double* groupkeys, double* products) {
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

} // namespace tavrel

#endif
