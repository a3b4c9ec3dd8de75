// The scan of one group element by element, exactly as the pass describes
// it: equal keys multiply in, the first greater key ends the scan and
// becomes the cursor, and a scan that runs off the end leaves the cursor
// where it was. Unsorted keys, NaN keys and the end of the elements are all
// met here; the sorted stretches of the input are taken faster elsewhere.
#ifndef TAVREL_SCAN_H
#define TAVREL_SCAN_H

#include "pass.h"

namespace tavrel {

// Takes groups one at a time, each scanned from the cursor unless its scan
// can be shown to have no effect (see Pass::limit), until the groups end
// (returns false) or, before a group, the pass stands where the caller
// wants it (returns true): at or past `group` and `start`, no scan run off
// the end, and at least `room` elements from the cursor on. The state is
// kept in locals while the loop runs and written back after it.
ALWAYS_INLINE bool scan_groups(Pass& p, int64_t group, int64_t start, int64_t room) {
    const double* const keys = p.keys;
    const double* const values = p.values;
    const double* const groupkeys = p.groupkeys;
    double* const products = p.products;
    const int64_t n = p.n, m = p.m;
    int64_t i = p.group, at = p.start;
    double limit = p.limit;
    bool wanted = false;
    for (; i < m; ++i) {
        if (n - at >= room && at >= start && i >= group && limit == __builtin_inf()) {
            wanted = true;
            break;
        }
        const double g = groupkeys[i];
        if (!(g <= limit)) continue; // skipped
        int64_t j = at;
        double q = products[i];
        bool hit = false;
        for (; j < n; ++j) {
            const double k = keys[j];
            if (k > g) break;
            if (k >= g) { // neither above nor below: equal
                q = q * values[j];
                hit = true;
            }
        }
        if (hit) products[i] = q;
        if (j < n)
            at = j;
        else
            limit = g;
    }
    p.group = i;
    p.start = at;
    p.limit = limit;
    return wanted;
}

} // namespace tavrel

#endif
