// The pass for calls too short for the merged pass's blocks.
#ifndef TAVREL_SRC_SHORT_H
#define TAVREL_SRC_SHORT_H

#include "pass.h"

namespace tavrel {

// The pass for calls with too few elements for a sorted block: group by
// group, element by element. Small calls, as hosts that feed elements in
// chunks make them, then cost little more than the plain loop: nothing is
// set up that they cannot use.
ALWAYS_INLINE void pass_short(const Pass& pass) {
    const auto& [keys, n, values, groupkeys, products, m] = pass;
    Cursor cursor;
    for (int64_t i = 0; i < m;) {
        if (keys[cursor.start] > groupkeys[i]) { // see "Groups with no elements"
            i = first_not_below(groupkeys, i + 1, m, keys[cursor.start]);
            continue;
        }
        scan_group(pass, i++, cursor);
    }
}

} // namespace tavrel

#endif
