// The scan of one group element by element, exactly as the pass describes
// it: equal keys multiply in, the first greater key ends the scan and
// becomes the cursor, and a scan that runs off the end leaves the cursor
// where it was. Unsorted keys, NaN keys and the end of the elements are all
// met here; the sorted stretches of the input are taken faster elsewhere.
#ifndef TAVREL_SCAN_H
#define TAVREL_SCAN_H

#include "pass.h"

namespace tavrel {

// Takes the next group: scans it from the cursor, unless its scan can be
// shown to have no effect (see Pass::limit).
ALWAYS_INLINE void scan_group(Pass& p) {
    const int64_t i = p.group++;
    const double g = p.groupkeys[i];
    if (p.skips(g)) return;
    const double* keys = p.keys;
    const int64_t n = p.n;
    int64_t j = p.start;
    double q = p.products[i];
    bool hit = false;
    for (; j < n; ++j) {
        const double k = keys[j];
        if (k > g) break;
        if (k >= g) { // neither above nor below: equal
            q = q * p.values[j];
            hit = true;
        }
    }
    if (hit) p.products[i] = q;
    if (j < n)
        p.start = j;
    else
        p.limit = g;
}

} // namespace tavrel

#endif
