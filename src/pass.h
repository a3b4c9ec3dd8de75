// What every form of the pass shares: the call's arrays and counts (Pass),
// where the scans stand between groups (Cursor), the scan of one group
// element by element and of a stretch of groups plainly, and the two kinds
// of group whose scan is known to change nothing.
//
// Everything in these headers is inlined into `aggregation`: the pass calls
// no other routine.
#ifndef TAVREL_SRC_PASS_H
#define TAVREL_SRC_PASS_H

#include <emmintrin.h>
#include <stdint.h>

#define ALWAYS_INLINE inline __attribute__((always_inline))

// Placed just before a hot multiplying loop: pads to a 64-byte boundary, so
// that the loop and the few instructions that set it up fall within one
// 64-byte line, whatever code precedes it in the one large function. Where
// such a loop straddled a boundary it took up to a third longer, with the
// same instructions, and the compiler's own loop alignment does not reach
// these loops (they are entered by falling through). The padding runs once
// each time the loop is entered.
#define ALIGN_HOT_LOOP() __asm__(".p2align 6")

namespace tavrel {

// `yes` if `take`, else `no`, as a conditional move: for values that feed
// a chain of loads, where the masks of `choose` (blocks.h) would lengthen
// the chain, or that follow the input, where the compiler might branch
// instead.
template <typename T> ALWAYS_INLINE T select(bool take, T yes, T no) {
    __asm__("test %[take], %[take]\n\tcmovne %[yes], %[no]"
            : [no] "+r"(no)
            : [take] "r"(take), [yes] "r"(yes)
            : "cc");
    return no;
}

// A call's arrays, with its counts read once as the positions they cover:
// what every form of the pass but the stepwise one works on.
struct Pass {
    const double* keys;      // element keys, n of them
    int64_t n;               // elements
    const double* values;    // their factors
    const double* groupkeys; // group keys, m of them
    double* products;        // the groups' products
    int64_t m;               // groups
};

// Lockstep fetching. Where a mechanism reads a stretch of keys before the
// factors that go with them (a sorted block, a batch), memory sees the two
// streams in turns: a burst of keys, then a burst of factors. The hardware
// fetches a stream ahead only while it is being read, so each burst starts
// cold: reading 384 keys and then their 384 factors, in turns, took 1.15
// to 1.4 times as long as reading the two side by side, and 1.0 to 1.15
// with each factor line fetched as the keys beside it were read
// (bench/streams.cpp, 4M elements). So while the keys of such a stretch are
// read, its factors are fetched, a line a step among the key loads, and
// memory sees both streams move together. Fetching a batch's factors all
// at once, before its keys were read, gained less.

// Fetches the lines of f[0], f[8], ... below f[count] into the nearest
// cache. With the line of f[count] (as the next stretch's fetch takes it),
// that is every line holding one of the `count` factors.
ALWAYS_INLINE void fetch_factors(const double* f, int64_t count) {
    for (int64_t q = 0; q < count; q += 8)
        _mm_prefetch(reinterpret_cast<const char*>(f + q), _MM_HINT_T0);
}

// Scans of this many elements or more are long: their groups are taken run
// by run (see long_runs.h and merged.h), where scans keep one length or are
// at least kMixedLongRun long. Mixed lengths below that are taken better by
// sorted blocks, which find where runs end without a branch per run.
constexpr int64_t kLongRun = 32;
constexpr int64_t kMixedLongRun = 64;

// Skipped groups. After a scan for key g runs off the end, no element from
// the cursor on is greater than g, and as the cursor only moves forward,
// that stays so for the rest of the call. A later group with a key above g
// can then neither match nor end its scan: it too would run off the end and
// change nothing, so it is not scanned at all. Nor is a group with a NaN
// key, which never matches and never ends a scan. This keeps the pass
// linear when many groups lie past the last key.

// Where the scans stand between groups.
struct Cursor {
    int64_t start = 0; // where the current group's scan began
    int64_t at = 0;    // where it has got to: it passed over [start, at)
    // No element from `start` on is greater than this: the key of the last
    // scan that ran off the end, or +infinity. As the cursor only moves
    // forward, that stays true. Groups above it, and NaN groups, are
    // skipped: see "Skipped groups".
    double limit = __builtin_inf();

    ALWAYS_INLINE bool skips(double g) const { return !(g <= limit); }

    // The scan for key g ended at j: on a greater key, or off the end.
    ALWAYS_INLINE void end_scan(int64_t j, int64_t n, double g) {
        if (j < n)
            start = j;
        else
            limit = g;
        at = start;
    }
};

// The eight lanes of four two-lane compares, as eight bits in order: each
// pack keeps one sign bit per lane.
ALWAYS_INLINE unsigned eight_bits(__m128d m01, __m128d m23, __m128d m45, __m128d m67) {
    const __m128i lo = _mm_packs_epi32(_mm_castpd_si128(m01), _mm_castpd_si128(m23));
    const __m128i hi = _mm_packs_epi32(_mm_castpd_si128(m45), _mm_castpd_si128(m67));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(lo))) |
           static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(hi))) << 4;
}

// Groups with no elements. A scan whose first key is greater than its
// group's key ends where it began, with no effect. So does the scan of
// every later group whose key is also below that first key, or NaN: none
// of them moves the cursor or writes a product. Where many groups have no
// elements, they are passed over eight group keys at a time.
//
// The first position from i on, below m, whose group key is at least k
// (not NaN), or m. k is not NaN. Eight group keys are compared a step, so
// that a gap of up to seven groups costs one step and no branch.
//
// With `fetch`, the products of the groups searched are fetched into the
// cache kFetchAhead groups ahead, a line a step, for the first kFetchSteps
// steps: where groups with elements lie a few dozen apart, each product
// written would otherwise be a miss that the hardware does not see coming
// (it sees no stream of products). Where they lie further apart, a miss
// per group costs little beside the search.
constexpr int64_t kFetchAhead = 64;
constexpr int64_t kFetchSteps = 8;

ALWAYS_INLINE int64_t first_not_below(const double* groupkeys, int64_t i, int64_t m, double k,
                                      const double* fetch = nullptr) {
    const __m128d kk = _mm_set1_pd(k);
    for (const int64_t fetched = i + 8 * kFetchSteps; m - i >= 8; i += 8) {
        if (fetch && i < fetched)
            _mm_prefetch(reinterpret_cast<const char*>(fetch + i + kFetchAhead), _MM_HINT_T0);
        const double* g = groupkeys + i;
        const unsigned at = eight_bits(
            _mm_cmpge_pd(_mm_loadu_pd(g), kk), _mm_cmpge_pd(_mm_loadu_pd(g + 2), kk),
            _mm_cmpge_pd(_mm_loadu_pd(g + 4), kk), _mm_cmpge_pd(_mm_loadu_pd(g + 6), kk));
        if (at != 0) return i + __builtin_ctz(at);
    }
    while (i < m && !(groupkeys[i] >= k))
        ++i;
    return i;
}

// Scans group i element by element from where its scan stands, and returns
// how many elements it multiplied in.
ALWAYS_INLINE int64_t scan_group(const Pass& pass, int64_t i, Cursor& cursor) {
    const auto& [keys, n, values, groupkeys, products, m] = pass;
    const double g = groupkeys[i];
    if (cursor.skips(g)) {
        // Its scan would run off the end: the next one begins where this
        // one began, whatever it passed over in a sorted block.
        cursor.at = cursor.start;
        return 0;
    }

    int64_t j = cursor.at;
    double p = products[i];
    int64_t matched = 0;
    for (; j < n; ++j) {
        const double k = keys[j];
        if (k > g) break;
        if (k >= g) { // neither above nor below: equal
            p = p * values[j];
            ++matched;
        }
    }
    if (matched != 0) products[i] = p;
    cursor.end_scan(j, n, g);
    return matched;
}

// Scans the next `count` groups from i (fewer where the groups end) as the
// pass is written, one after another, from where the scans stand, counting
// nothing: the scan_group loop with the cursor in locals and no count of
// what matched (scan_group, group after group, ran up to 11% slower). The
// scan of the group before i must be finished (the cursor's `at` at its
// `start`).
ALWAYS_INLINE void scan_plainly(const Pass& pass, int64_t& i, int64_t count, Cursor& cursor) {
    const double *keys = pass.keys, *values = pass.values, *groupkeys = pass.groupkeys;
    double* products = pass.products;
    const int64_t n = pass.n;
    const int64_t stop = pass.m - i < count ? pass.m : i + count;
    // An empty asm takes the arrays into registers here: where this loop
    // is placed in the one large function, the compiler otherwise reloaded
    // the factors' and the group keys' addresses from the stack in it.
    __asm__("" : "+r"(keys), "+r"(values), "+r"(groupkeys), "+r"(products));
    int64_t start = cursor.start;
    double limit = cursor.limit;
    for (; i < stop; ++i) {
        const double g = groupkeys[i];
        if (!(g <= limit)) continue; // see "Skipped groups"
        double p = products[i];
        bool hit = false;
        int64_t j = start;
        // Equality first, as the pass is written: the compiler then tests
        // a NaN key by the compare's parity alone, and where keys out of
        // order are dense (this loop's work) that took 5 to 10% less time
        // than the test for a greater key first, with 4 to 8% fewer
        // instructions.
        for (; j < n; ++j) {
            const double k = keys[j];
            if (k == g) {
                p = p * values[j];
                hit = true;
            } else if (k > g) {
                break;
            }
        }
        if (hit) products[i] = p;
        if (j == n)
            limit = g;
        else
            start = j;
    }
    cursor.start = cursor.at = start;
    cursor.limit = limit;
}

} // namespace tavrel

#endif
