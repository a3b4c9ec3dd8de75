// Group keys as the sorted stretch sees them. A run's group is the first
// group from where the pass stands whose key is not below the run's key:
// found by counting the keys below it in a window of eight, with no branch
// per group, or among the next two for runs taken in pairs.
//
// A count finds the group only while the group keys do not descend and are
// not NaN, which is checked ahead. A repeated group key is no break: the
// first of the repeated groups is the one a count finds, and as in the
// pass, the others take nothing.
#ifndef TAVREL_GROUPS_H
#define TAVREL_GROUPS_H

#include <emmintrin.h>

#include "pass.h"

namespace tavrel {

constexpr int64_t kWindow = 8;

// Eight group keys, loaded once for every run that meets them.
struct Window {
    __m128d k01, k23, k45, k67;
    ALWAYS_INLINE explicit Window(const double* g)
        : k01(_mm_loadu_pd(g)), k23(_mm_loadu_pd(g + 2)), k45(_mm_loadu_pd(g + 4)),
          k67(_mm_loadu_pd(g + 6)) {}
};

// How many of the window's keys are below r: 0 to 8, and 0 for a NaN r.
// The window's keys do not descend, so those below come first.
ALWAYS_INLINE int64_t below(const Window& w, __m128d r) {
    const __m128i b01 = _mm_castpd_si128(_mm_cmplt_pd(w.k01, r));
    const __m128i b23 = _mm_castpd_si128(_mm_cmplt_pd(w.k23, r));
    const __m128i b45 = _mm_castpd_si128(_mm_cmplt_pd(w.k45, r));
    const __m128i b67 = _mm_castpd_si128(_mm_cmplt_pd(w.k67, r));
    // Two bits per key after packing.
    const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(b01, b23), _mm_packs_epi32(b45, b67));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(packed));
    return __builtin_ctz(~bits) >> 1;
}

// The groups from `first` on that have been checked: keys[first .. end)
// do not descend and none is NaN. Checked 64 keys at a time, ahead of the
// windows that use them.
struct CheckedGroups {
    const double* keys;
    int64_t m, first, end;

    ALWAYS_INLINE CheckedGroups(const double* groupkeys, int64_t m_, int64_t first_)
        : keys(groupkeys), m(m_), first(first_),
          end(groupkeys[first_] == groupkeys[first_] ? first_ + 1 : first_) {}

    ALWAYS_INLINE bool continues(int64_t j) const { return keys[j - 1] <= keys[j]; }

    // Checks up to 64 more keys. Returns false once no more can be checked:
    // the keys end, or the next one breaks the order.
    ALWAYS_INLINE bool extend() {
        const int64_t from = end;
        if (from == first || from >= m || !continues(from)) return false;
        if (m - from >= 64) {
            __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
            const double* k = keys + from;
            for (int j = 0; j < 64; j += 8) {
                const __m128d a =
                    _mm_and_pd(_mm_cmple_pd(_mm_loadu_pd(k + j - 1), _mm_loadu_pd(k + j)),
                               _mm_cmple_pd(_mm_loadu_pd(k + j + 1), _mm_loadu_pd(k + j + 2)));
                const __m128d b =
                    _mm_and_pd(_mm_cmple_pd(_mm_loadu_pd(k + j + 3), _mm_loadu_pd(k + j + 4)),
                               _mm_cmple_pd(_mm_loadu_pd(k + j + 5), _mm_loadu_pd(k + j + 6)));
                ok = _mm_and_pd(ok, _mm_and_pd(a, b));
            }
            if (_mm_movemask_pd(ok) == 3) {
                end = from + 64;
                return true;
            }
        }
        int64_t j = from;
        const int64_t most = m - from < 64 ? m : from + 64;
        while (j < most && continues(j))
            ++j;
        end = j;
        return true;
    }
};

} // namespace tavrel

#endif
