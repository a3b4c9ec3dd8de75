// The exported routine: one merging pass over the element keys and the group
// keys, multiplying each group's product by the factors of its elements.
//
// This file reads the counts and picks one of three forms of the pass, which
// give the same result:
//
//   stepwise.h  follows the pass one step at a time and reads every count,
//               key, factor and product through its address when needed.
//               It is used when products shares memory with anything the
//               pass reads, so that each store is seen as it happens.
//
//   short.h     used for calls with fewer elements than a sorted block and
//               the reads past it need: the pass group by group.
//
//   merged.h    used otherwise. Nothing it reads can change during the
//               call, so it reads the counts once, keeps products in
//               registers, and picks among the mechanisms group by group:
//               batches of groups of one size (batches.h), sorted blocks
//               taken run by run (blocks.h), and long runs multiplied four
//               groups side by side (long_runs.h). Groups whose scan can be
//               shown to have no effect are not scanned (pass.h).
//
// Each product still takes its factors one at a time, in element order.
#include "tavrel.h"

#include "merged.h"
#include "short.h"
#include "stepwise.h"

#include <stdint.h>

namespace {

// Positions are 64-bit. A loop over a count runs while its position, as a
// double, is below the count: a count covers ceil(count) positions, and
// none if it is zero, negative or NaN.
//
// Both conversions below are defined for every double they can meet: the
// cast only sees counts in (0, 2^63), and anything larger covers more
// positions than any array can hold, so it is clamped (it is the caller's
// error, and no loop can run that far before reaching memory it lacks).
ALWAYS_INLINE int64_t positions_covered(double count) {
    if (!(count > 0)) return 0;
    if (!(count < 9223372036854775808.0)) // 2^63, or +infinity
        return INT64_MAX;
    const int64_t whole = static_cast<int64_t>(count); // truncates toward zero
    return static_cast<double>(whole) < count ? whole + 1 : whole;
}

// Whether [a, a + a_count) and [b, b + b_count) share a byte. Addresses are
// compared as integers, which is defined for unrelated objects.
ALWAYS_INLINE bool overlap(const double* a, int64_t a_count, const double* b, int64_t b_count) {
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
    const uintptr_t a1 = a0 + static_cast<uintptr_t>(a_count) * sizeof(double);
    const uintptr_t b1 = b0 + static_cast<uintptr_t>(b_count) * sizeof(double);
    return a0 < b1 && b0 < a1;
}

} // namespace

extern "C" void aggregation(const double* keys, const double* nkeys, const double* ngroups,
                            const double* values, const double* groupkeys, double* products) {
    // A group count that covers nothing: read nothing else, write nothing.
    const int64_t m = positions_covered(*ngroups);
    if (m == 0) return;
    // No elements: no scan can match, so nothing is written and no count can
    // change under the pass.
    const int64_t n = positions_covered(*nkeys);
    if (n == 0) return;

    if (overlap(products, m, keys, n) || overlap(products, m, values, n) ||
        overlap(products, m, groupkeys, m) || overlap(products, m, nkeys, 1) ||
        overlap(products, m, ngroups, 1))
        tavrel::pass_stepwise(keys, nkeys, ngroups, values, groupkeys, products);
    else if (n < tavrel::kBlock + tavrel::kSlack)
        tavrel::pass_short(tavrel::Pass{keys, n, values, groupkeys, products, m});
    else
        tavrel::pass_merged(tavrel::Pass{keys, n, values, groupkeys, products, m});
}
