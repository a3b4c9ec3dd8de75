// The reference pass, written out step by step with no cleverness: every
// count, key, factor and product is read through its address at the moment
// the pass needs it. The module's results are checked against this.
#ifndef TAVREL_TESTS_ORACLE_H
#define TAVREL_TESTS_ORACLE_H

#include <cstdint>

inline void oracle_aggregation(const double* keys, const double* nkeys, const double* ngroups,
                               const double* values, const double* groupkeys, double* products) {
    if (!(*ngroups > 0)) return;
    std::int64_t start = 0;
    for (std::int64_t i = 0; static_cast<double>(i) < *ngroups; ++i) {
        for (std::int64_t j = start; static_cast<double>(j) < *nkeys; ++j) {
            if (keys[j] == groupkeys[i]) {
                products[i] = products[i] * values[j];
            } else if (keys[j] > groupkeys[i]) {
                start = j;
                break;
            }
        }
    }
}

#endif
