// Batches of groups that all have one number of keys.
#ifndef TAVREL_SRC_BATCHES_H
#define TAVREL_SRC_BATCHES_H

#include "pass.h"

namespace tavrel {

// Batches of one shape.
//
// Where every group has the same number of keys, one after another, the
// element-by-element scan spends most of its time on bookkeeping: a compare
// and a branch for every key, and a store, a count and a shape check for
// every group. kBatch such groups are checked at once instead, with every
// compare made and no branch until the end, and then multiplied side by
// side, each group still taking its own factors one at a time, in order.
// Groups of one to eight keys have code of their own for each length;
// longer groups, up to kLongRun, share one loop.

constexpr int64_t kBatch = 16;

// Whether each of the kBatch groups at g has exactly `length` keys equal to
// its own, group after group from k, and is followed by a greater key. Then
// group t's scan, begun at k + length*t, multiplies in exactly the `length`
// factors there and ends on the first key of group t + 1 (for the last
// group, on k[length*kBatch]). Reads k[0 .. length*kBatch] and g[0 ..
// kBatch).
//
// Group t's part of the check: its keys equal to gt, the key after them
// greater, folded into `ok`.
ALWAYS_INLINE __m128d group_fits(__m128d ok, const double* own, __m128d gt, int64_t length) {
    int64_t s = 0;
    for (; s + 2 <= length; s += 2)
        ok = _mm_and_pd(ok, _mm_cmpeq_pd(gt, _mm_loadu_pd(own + s)));
    if (s < length) ok = _mm_and_pd(ok, _mm_cmpeq_pd(gt, _mm_load1_pd(own + s)));
    return _mm_and_pd(ok, _mm_cmplt_pd(gt, _mm_load1_pd(own + length)));
}

// The check for one of the lengths that have code of their own, unrolled
// whole: the pass is one large function, where the compiler would
// otherwise leave the loop over the groups a loop.
template <int64_t length> ALWAYS_INLINE bool one_shape_of(const double* k, const double* g) {
    __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
    if (length == 1) { // two groups per compare: key t against group t
#pragma GCC unroll 8
        for (int64_t t = 0; t < kBatch; t += 2) {
            const __m128d gg = _mm_loadu_pd(g + t);
            ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmpeq_pd(_mm_loadu_pd(k + t), gg),
                                           _mm_cmplt_pd(gg, _mm_loadu_pd(k + t + 1))));
        }
        return _mm_movemask_pd(ok) == 3;
    }
#pragma GCC unroll 16
    for (int64_t t = 0; t < kBatch; ++t)
        ok = group_fits(ok, k + length * t, _mm_set1_pd(g[t]), length);
    return _mm_movemask_pd(ok) == 3;
}

// The same for any length. With `fetch`, each group's factors there are
// fetched as its keys are checked (see "Lockstep fetching").
ALWAYS_INLINE bool one_shape(const double* k, const double* g, int64_t length,
                             const double* fetch) {
    __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (int64_t t = 0; t < kBatch; ++t) {
        if (fetch) fetch_factors(fetch + length * t, length);
        ok = group_fits(ok, k + length * t, _mm_set1_pd(g[t]), length);
    }
    if (fetch) _mm_prefetch(reinterpret_cast<const char*>(fetch + length * kBatch), _MM_HINT_T0);
    return _mm_movemask_pd(ok) == 3;
}

// Multiplies each of the kBatch products at p by its group's `length`
// factors at f + length*t, one at a time, in order.
template <int64_t length> ALWAYS_INLINE void multiply_batch(double* p, const double* f) {
    if (length == 1) {
        for (int64_t t = 0; t < kBatch; t += 2)
            _mm_storeu_pd(p + t, _mm_mul_pd(_mm_loadu_pd(p + t), _mm_loadu_pd(f + t)));
        return;
    }
#pragma GCC unroll 16
    for (int64_t t = 0; t < kBatch; ++t) {
        double q = p[t];
#pragma GCC unroll 8
        for (int64_t s = 0; s < length; ++s)
            q = q * f[length * t + s];
        p[t] = q;
    }
}

template <int64_t length>
ALWAYS_INLINE bool take_batch_of(const Pass& pass, int64_t i, int64_t start) {
    const auto& [keys, n, values, groupkeys, products, m] = pass;
    if (!one_shape_of<length>(keys + start, groupkeys + i)) return false;
    multiply_batch<length>(products + i, values + start);
    return true;
}

// A batch of longer groups: two groups side by side in one register, so
// that the chains of multiplications of several groups are in flight at
// once. Groups of kFetchedLength keys or more have their factors fetched as
// their keys are checked (see "Lockstep fetching"): batches of 16 to 31
// keys a group were 5 to 15% faster at 4M elements for it. Shorter groups
// are not fetched: for those of 9 to 15 keys the fetches cost 3 to 8%, and
// those of 1 to 8 gained nothing.
constexpr int64_t kFetchedLength = 16;

ALWAYS_INLINE bool take_long_batch(const Pass& pass, int64_t i, int64_t start, int64_t length) {
    const auto& [keys, n, values, groupkeys, products, m] = pass;
    const double* fetch = length >= kFetchedLength ? values + start : nullptr;
    if (!one_shape(keys + start, groupkeys + i, length, fetch)) return false;
    double* p = products + i;
    for (int64_t t = 0; t < kBatch; t += 2) {
        const double* f0 = values + start + length * t;
        const double* f1 = f0 + length;
        __m128d q = _mm_loadu_pd(p + t);
        ALIGN_HOT_LOOP();
        for (int64_t s = 0; s < length; ++s)
            q = _mm_mul_pd(q, _mm_loadh_pd(_mm_load_sd(f0 + s), f1 + s));
        _mm_storeu_pd(p + t, q);
    }
    return true;
}

// Takes groups i .. i + kBatch at once if their scans, begun at `start`,
// would each match exactly the next `length` keys (see one_shape). Returns
// false, having written nothing, if the keys have any other shape or the
// elements or groups end too soon.
ALWAYS_INLINE bool take_batch(const Pass& pass, int64_t i, int64_t start, int64_t length) {
    const auto& [keys, n, values, groupkeys, products, m] = pass;
    if (length < 1 || length >= kLongRun || m - i < kBatch || n - start <= length * kBatch)
        return false;
    switch (length) {
    case 1:
        return take_batch_of<1>(pass, i, start);
    case 2:
        return take_batch_of<2>(pass, i, start);
    case 3:
        return take_batch_of<3>(pass, i, start);
    case 4:
        return take_batch_of<4>(pass, i, start);
    case 5:
        return take_batch_of<5>(pass, i, start);
    case 6:
        return take_batch_of<6>(pass, i, start);
    case 7:
        return take_batch_of<7>(pass, i, start);
    case 8:
        return take_batch_of<8>(pass, i, start);
    default:
        return take_long_batch(pass, i, start, length);
    }
}

} // namespace tavrel

#endif
