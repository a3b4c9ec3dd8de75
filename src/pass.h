// What every form of the pass shares: the arguments with their counts read
// once, and where the pass stands between groups.
#ifndef TAVREL_PASS_H
#define TAVREL_PASS_H

#include <stdint.h>

// The whole pass is inlined into `aggregation`: it calls no other routine.
#define ALWAYS_INLINE inline __attribute__((always_inline))

namespace tavrel {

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

// The arguments of a call whose products share no memory with anything the
// pass reads, so that nothing read can change during the call, and where
// the pass stands: the next group and where its scan begins.
struct Pass {
    const double* keys;      // n element keys
    const double* values;    // n factors
    const double* groupkeys; // m group keys
    double* products;        // m products
    int64_t n, m;

    int64_t group = 0; // the next group to take
    int64_t start = 0; // where its scan begins
    // No element from `start` on is greater than this: the key of the last
    // scan that ran off the end, or +infinity. As the cursor only moves
    // forward, that stays true. A group above it can neither match nor end
    // its scan, and a NaN group never does either: both are skipped.
    double limit = __builtin_inf();

    ALWAYS_INLINE bool done() const { return group >= m; }
};

} // namespace tavrel

#endif
