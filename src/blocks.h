// Runs in blocks of 64 keys: where the pass stands, the keys of the next 64
// elements are compared each with the one before, and a 64-bit mask marks
// where a run of equal keys begins. The pass then moves run by run rather
// than element by element: a run's boundaries come from the mask, with no
// branch per element.
//
// The mask says nothing about order; the stretch checks that the runs'
// keys ascend as it takes them (see merge.h). A NaN key is a run of its
// own, since it equals nothing.
#ifndef TAVREL_BLOCKS_H
#define TAVREL_BLOCKS_H

#include <emmintrin.h>

#include "pass.h"

namespace tavrel {

constexpr int64_t kBlock = 64;

// Whether a mask of run starts holds more than one run.
ALWAYS_INLINE bool several_runs(uint64_t starts) {
    return (starts & (starts - 1)) != 0;
}

// Sixteen 2-lane compare results, in order, packed to one bit each.
ALWAYS_INLINE unsigned pack16(const __m128i (&d)[8]) {
    const __m128i lo = _mm_packs_epi16(_mm_packs_epi32(d[0], d[1]), _mm_packs_epi32(d[2], d[3]));
    const __m128i hi = _mm_packs_epi16(_mm_packs_epi32(d[4], d[5]), _mm_packs_epi32(d[6], d[7]));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
}

// Bit c set where a run begins at offset c of the kBlock keys at `keys`:
// offset 0, and every key that differs from the one before it. Reads the
// key after the block too (its start falls off the mask).
ALWAYS_INLINE uint64_t run_starts(const double* keys) {
    uint64_t differ = 0; // bit c - 1: key c differs from key c - 1 (or either is NaN)
#pragma GCC unroll 4
    for (int c = 1; c < kBlock + 1; c += 16) {
        __m128i d[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            d[k] = _mm_castpd_si128(
                _mm_cmpneq_pd(_mm_loadu_pd(keys + c - 1 + 2 * k), _mm_loadu_pd(keys + c + 2 * k)));
        differ |= static_cast<uint64_t>(pack16(d)) << (c - 1);
    }
    return (differ << 1) | 1;
}

// The end of the run of keys equal to r that starts at j: the first position
// from j on whose key differs, or n.
ALWAYS_INLINE int64_t run_end(const double* keys, int64_t j, int64_t n, double r) {
    const __m128d rr = _mm_set1_pd(r);
    // Eight keys a step; the step that finds a key that differs says where.
    for (; n - j >= 8; j += 8) {
        const double* k = keys + j;
        const __m128i e01 = _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(k), rr));
        const __m128i e23 = _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(k + 2), rr));
        const __m128i e45 = _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(k + 4), rr));
        const __m128i e67 = _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(k + 6), rr));
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_packs_epi16(_mm_packs_epi32(e01, e23), _mm_packs_epi32(e45, e67))));
        if (equal != 0xffff) return j + (__builtin_ctz(~equal) >> 1);
    }
    while (j < n && keys[j] == r)
        ++j;
    return j;
}

// Whether every run of `starts` but the last (the runs whose ends the mask
// shows) has at most kWidth elements, kWidth a power of two: a run longer
// than that has no other run begin in the kWidth places after its start.
template <int64_t kWidth> ALWAYS_INLINE bool closed_runs_within(uint64_t starts) {
    uint64_t none = ~starts; // bit c: no run begins at c
#pragma GCC unroll 8
    for (int64_t s = 1; s < kWidth; s *= 2)
        none &= none >> s; // bit c: no run begins at c .. c + 2s - 1
    const uint64_t last = uint64_t{1} << (63 - __builtin_clzll(starts));
    return ((none >> 1) & (starts ^ last)) == 0;
}

} // namespace tavrel

#endif
