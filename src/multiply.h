// Multiplying runs of factors into products. Every product takes its
// factors one at a time, left to right; what is gained is that the chains
// of several products are in flight at once, since each multiplication
// waits on the one before it in its own chain only.
//
//   multiply_pair  two short runs side by side, in the two lanes of one
//                  register, with no branch for their lengths;
//   LongRuns       long runs queued, then multiplied four side by side,
//                  a lane taking the next queued run as soon as its own
//                  is done.
#ifndef TAVREL_MULTIPLY_H
#define TAVREL_MULTIPLY_H

#include <emmintrin.h>

#include "pass.h"

namespace tavrel {

// Runs of up to this many factors are short.
constexpr int64_t kShortRun = 32;

// Multiplies the product read from `from0` by the n0 factors at f0 and
// stores it to `to0`, and likewise the product from `from1` by the n1
// factors at f1 into `to1`, n0 and n1 from 1 to kWidth. kWidth factors are
// multiplied into each lane, and the product after each run's last factor
// is the one stored: runs up to kWidth then take no branch, and the
// multiplications past a run are thrown away. Reads up to kWidth - 1
// factors past each run.
template <int64_t kWidth>
ALWAYS_INLINE void multiply_pair(double* to0, const double* from0, const double* f0, int64_t n0,
                                 double* to1, const double* from1, const double* f1, int64_t n1) {
    __m128d p = _mm_loadh_pd(_mm_load_sd(from0), from1);
    if (kWidth == 1) {
        p = _mm_mul_pd(p, _mm_loadh_pd(_mm_load_sd(f0), f1));
        _mm_storel_pd(to0, p);
        _mm_storeh_pd(to1, p);
        return;
    }
    __m128d after[kWidth]; // after[k]: the products up to and including factor k
#pragma GCC unroll 8
    for (int64_t k = 0; k < kWidth; ++k)
        after[k] = p = _mm_mul_pd(p, _mm_loadh_pd(_mm_load_sd(f0 + k), f1 + k));
    _mm_storel_pd(to0, after[n0 - 1]);
    _mm_storeh_pd(to1, after[n1 - 1]);
}

// As multiply_pair, for the products of two groups side by side: p[0] by
// the n0 factors at f0, p[1] by the n1 at f1.
template <int64_t kWidth>
ALWAYS_INLINE void multiply_next_two(double* p, const double* f0, int64_t n0, const double* f1,
                                     int64_t n1) {
    __m128d q = _mm_loadu_pd(p);
    if (kWidth == 1) {
        _mm_storeu_pd(p, _mm_mul_pd(q, _mm_loadh_pd(_mm_load_sd(f0), f1)));
        return;
    }
    __m128d after[kWidth];
#pragma GCC unroll 8
    for (int64_t k = 0; k < kWidth; ++k)
        after[k] = q = _mm_mul_pd(q, _mm_loadh_pd(_mm_load_sd(f0 + k), f1 + k));
    const double* low = reinterpret_cast<const double*>(after + n0 - 1);
    const double* high = reinterpret_cast<const double*>(after + n1 - 1) + 1;
    _mm_storeu_pd(p, _mm_loadh_pd(_mm_load_sd(low), high));
}

// Multiplies *to by the n factors at f (at least one), one at a time:
// four at a time while more than four are left, then the last one to four
// as four, keeping the product after the last. Reads up to three factors
// past the run.
ALWAYS_INLINE void multiply_run(double* to, const double* f, int64_t n) {
    double p = *to;
    for (; n > 4; n -= 4, f += 4) {
        p = p * f[0];
        p = p * f[1];
        p = p * f[2];
        p = p * f[3];
    }
    double after[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        after[k] = p = p * f[k];
    *to = after[n - 1];
}

// Long runs wait here to be multiplied four at a time. The runs must go to
// distinct products: a run for the product of the last run queued is only
// multiplied after the queue has been flushed (see holds).
class LongRuns {
  public:
    // Queues a run; the queue must not be full.
    //
    // Its factors are fetched into the cache now: the lanes read several
    // runs at once, short streams the hardware does not see coming.
    ALWAYS_INLINE void push(double* to, const double* f, int64_t n) {
        for (int64_t k = 0; k < n; k += 8)
            _mm_prefetch(reinterpret_cast<const char*>(f + k), _MM_HINT_T0);
        to_[size_] = to;
        f_[size_] = f;
        n_[size_] = n;
        last_ = to;
        ++size_;
    }

    ALWAYS_INLINE bool empty() const { return size_ == 0; }
    ALWAYS_INLINE bool full() const { return size_ == kCapacity; }
    // Whether two more runs might not fit.
    ALWAYS_INLINE bool nearly_full() const { return size_ + 2 > kCapacity; }

    // Whether the last run queued goes to this product.
    ALWAYS_INLINE bool holds(const double* to) const { return to == last_; }

    ALWAYS_INLINE void flush() {
        if (size_ == 0) return;
        multiply_all();
        size_ = 0;
        last_ = nullptr;
    }

  private:
    static constexpr int kCapacity = 16;

    // Four lanes, each with its product, its next factor and how many it
    // has left. A lane whose run is done stores its product and takes the
    // next queued run; once none is left, it repeats a lane still at work
    // into a spare product, so that every lane reads only factors of runs.
    struct Lanes {
        double* to[4];
        const double* f[4];
        int64_t left[4];
    };

    ALWAYS_INLINE void multiply_all() {
        Lanes l;
        // Lanes past the queued runs repeat the first into the spare.
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int q = k < size_ ? k : 0;
            l.to[k] = k < size_ ? to_[q] : &spare_;
            l.f[k] = f_[q];
            l.left[k] = n_[q];
        }
        int next = size_ < 4 ? size_ : 4;
        __m128d p01 = _mm_loadh_pd(_mm_load_sd(l.to[0]), l.to[1]);
        __m128d p23 = _mm_loadh_pd(_mm_load_sd(l.to[2]), l.to[3]);
        for (;;) {
            int64_t steps = l.left[0];
#pragma GCC unroll 4
            for (int k = 1; k < 4; ++k)
                steps = l.left[k] < steps ? l.left[k] : steps;
            const double *f0 = l.f[0], *f1 = l.f[1], *f2 = l.f[2], *f3 = l.f[3];
            for (int64_t s = 0; s < steps; ++s) {
                p01 = _mm_mul_pd(p01, _mm_loadh_pd(_mm_load_sd(f0 + s), f1 + s));
                p23 = _mm_mul_pd(p23, _mm_loadh_pd(_mm_load_sd(f2 + s), f3 + s));
            }
            bool busy = false;
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                l.f[k] += steps;
                l.left[k] -= steps;
                busy |= l.left[k] != 0;
            }
            if (!busy && next == size_) break;
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                if (l.left[k] != 0) continue;
                __m128d& lane = k < 2 ? p01 : p23;
                if (k % 2 == 0)
                    _mm_storel_pd(l.to[k], lane);
                else
                    _mm_storeh_pd(l.to[k], lane);
                if (next < size_) {
                    l.to[k] = to_[next];
                    l.f[k] = f_[next];
                    l.left[k] = n_[next];
                    ++next;
                    lane = k % 2 == 0 ? _mm_loadl_pd(lane, l.to[k]) : _mm_loadh_pd(lane, l.to[k]);
                } else {
                    // Repeat a lane still at work.
                    int busy_lane = 0;
                    for (int b = 0; b < 4; ++b)
                        if (l.left[b] != 0) busy_lane = b;
                    l.to[k] = &spare_;
                    l.f[k] = l.f[busy_lane];
                    l.left[k] = l.left[busy_lane];
                }
            }
        }
        // Every lane is done: store what the last steps left.
        _mm_storel_pd(l.to[0], p01);
        _mm_storeh_pd(l.to[1], p01);
        _mm_storel_pd(l.to[2], p23);
        _mm_storeh_pd(l.to[3], p23);
    }

    double* to_[kCapacity];
    const double* f_[kCapacity];
    int64_t n_[kCapacity];
    int size_ = 0;
    const double* last_ = nullptr;
    double spare_ = 1.0;
};

} // namespace tavrel

#endif
