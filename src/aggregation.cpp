// The exported routine: one merging pass over the element keys and the group
// keys, multiplying each group's product by the factors of its elements.
//
// The entry picks a form of the pass with the same result:
//
//   pass_stepwise  (stepwise.h) follows the pass one step at a time, reading
//                  every count, key, factor and product through its address
//                  when needed. It is used when products shares memory with
//                  anything the pass reads, so that each store is seen as it
//                  happens.
//
//   pass_merged    (below) is used otherwise. Nothing it reads can change
//                  during the call, so it reads the counts once. It scans
//                  one group at a time (scan.h) until the keys ahead form a
//                  sorted stretch, which it takes as a merge of runs with
//                  groups (merge.h), and goes back to one group at a time
//                  wherever the stretch ends.
#include "tavrel.h"

#include "merge.h"
#include "pass.h"
#include "scan.h"
#include "stepwise.h"

namespace tavrel {
namespace {

ALWAYS_INLINE void pass_merged(Pass& p) {
    Retry retry{0, 0};
    while (scan_groups(p, retry.group, retry.start, kBlock + kSlack)) {
        retry = SortedStretch(p).run();
        if (p.done()) break;
    }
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
} // namespace tavrel

extern "C" void aggregation(const double* keys, const double* nkeys, const double* ngroups,
                            const double* values, const double* groupkeys, double* products) {
    using namespace tavrel;
    // A group count that covers nothing: read nothing else, write nothing.
    const int64_t m = positions_covered(*ngroups);
    if (m == 0) return;
    // No elements: no scan can match, so nothing is written and no count can
    // change under the pass.
    const int64_t n = positions_covered(*nkeys);
    if (n == 0) return;

    if (overlap(products, m, keys, n) || overlap(products, m, values, n) ||
        overlap(products, m, groupkeys, m) || overlap(products, m, nkeys, 1) ||
        overlap(products, m, ngroups, 1)) {
        pass_stepwise(keys, nkeys, ngroups, values, groupkeys, products);
        return;
    }
    Pass p{keys, values, groupkeys, products, n, m};
    pass_merged(p);
}
