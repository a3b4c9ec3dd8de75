// Long runs: groups taken run by run, the long runs multiplied four groups
// side by side.
#ifndef TAVREL_SRC_LONG_RUNS_H
#define TAVREL_SRC_LONG_RUNS_H

#include "pass.h"

namespace tavrel {

// Long runs.
//
// A product waits on each multiplication before the next, so a long group
// on its own runs at the latency of a multiply. Long runs of consecutive
// elements are queued instead, and the queue multiplies four groups side by
// side: every group still takes its own factors one at a time, left to
// right, but four such chains are in flight at once. A lane whose run ends
// takes the next queued run while the others go on, so runs of different
// lengths waste no steps.

class RunQueue {
  public:
    // Queues a run. Its factors were fetched into the cache as its end was
    // found (see run_end): the lanes read four runs at once, short streams
    // the hardware does not see coming. The queue is small enough that the
    // lines fetched are still in the nearest cache when the runs are
    // multiplied.
    ALWAYS_INLINE void push(double* product, const double* factors, int64_t count) {
        product_[size_] = product;
        factors_[size_] = factors;
        count_[size_] = count;
        if (++size_ == kCapacity) flush();
    }

    ALWAYS_INLINE void flush() {
        if (size_ == 0) return;
        multiply_all();
        size_ = 0;
    }

  private:
    static constexpr int kCapacity = 16;

    // Four lanes, each with its product, its next factor and how many it
    // has left. Each round takes as many steps as the lane with the fewest
    // factors left, so no lane reads past its run. A lane whose run is then
    // done stores its product and takes the next queued run; once none is
    // left, it repeats a lane still at work into a spare product.
    ALWAYS_INLINE void multiply_all() {
        double* to[4];
        const double* f[4];
        int64_t left[4];
        // Lanes past the queued runs repeat the first into the spare.
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int q = k < size_ ? k : 0;
            to[k] = k < size_ ? product_[q] : &spare_;
            f[k] = factors_[q];
            left[k] = count_[q];
        }
        int next = size_ < 4 ? size_ : 4;
        __m128d p01 = _mm_loadh_pd(_mm_load_sd(to[0]), to[1]);
        __m128d p23 = _mm_loadh_pd(_mm_load_sd(to[2]), to[3]);
        for (;;) {
            int64_t steps = left[0];
#pragma GCC unroll 4
            for (int k = 1; k < 4; ++k)
                steps = left[k] < steps ? left[k] : steps;
            const double *f0 = f[0], *f1 = f[1], *f2 = f[2], *f3 = f[3];
            ALIGN_HOT_LOOP();
            for (int64_t s = 0; s < steps; ++s) {
                p01 = _mm_mul_pd(p01, _mm_loadh_pd(_mm_load_sd(f0 + s), f1 + s));
                p23 = _mm_mul_pd(p23, _mm_loadh_pd(_mm_load_sd(f2 + s), f3 + s));
            }
            bool busy = false;
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                f[k] += steps;
                left[k] -= steps;
                busy |= left[k] != 0;
            }
            if (!busy && next == size_) break;
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                if (left[k] != 0) continue;
                __m128d& lane = k < 2 ? p01 : p23;
                if (k % 2 == 0)
                    _mm_storel_pd(to[k], lane);
                else
                    _mm_storeh_pd(to[k], lane);
                if (next < size_) {
                    to[k] = product_[next];
                    f[k] = factors_[next];
                    left[k] = count_[next];
                    ++next;
                    lane = k % 2 == 0 ? _mm_loadl_pd(lane, to[k]) : _mm_loadh_pd(lane, to[k]);
                } else {
                    // Some lane is still at work (else the loop has ended,
                    // or a lane before this one has just taken a run).
                    int b = 0;
                    for (int c = 0; c < 4; ++c)
                        if (left[c] != 0) b = c;
                    to[k] = &spare_;
                    f[k] = f[b];
                    left[k] = left[b];
                }
            }
        }
        // Every lane is done: store what the last steps left.
        _mm_storel_pd(to[0], p01);
        _mm_storeh_pd(to[1], p01);
        _mm_storel_pd(to[2], p23);
        _mm_storeh_pd(to[3], p23);
    }

    double* product_[kCapacity];
    const double* factors_[kCapacity];
    int64_t count_[kCapacity];
    int size_ = 0;
    double spare_ = 1.0; // product slot of a lane with no run of its own
};

// Once scans are long, groups are taken run by run until this many in a row
// are shorter than kLongRun: a short group among long ones is multiplied at
// once and costs no change of form.
constexpr int64_t kShortRuns = 4;

// The factors of at most this many elements of a run are fetched ahead: a
// lane that reads further has been reading one stream long enough for the
// hardware to follow it, and fetching all of a run of 400,000 elements only
// pushed its first factors out of the cache before they were read (10
// groups of 400,000 elements took 1.5 times the floor instead of 1.25).
constexpr int64_t kFetched = 1024;

// The end of the run of keys equal to g that starts at j: the first position
// from j on whose key differs, or n. Eight keys are compared per step, and
// the step where the run ends gives its end from the mask of the eight
// compares, with no branch per key; the last keys of the array one by one.
// The run's first factors are fetched into the cache on the way (see
// RunQueue and kFetched).
ALWAYS_INLINE int64_t run_end(const double* keys, const double* values, int64_t j, int64_t n,
                              double g) {
    const __m128d gg = _mm_set1_pd(g);
    const int64_t fetched = j + kFetched;
    for (; n - j >= 8; j += 8) {
        if (j < fetched) _mm_prefetch(reinterpret_cast<const char*>(values + j), _MM_HINT_T0);
        const double* k = keys + j;
        const unsigned equal = eight_bits(
            _mm_cmpeq_pd(_mm_loadu_pd(k), gg), _mm_cmpeq_pd(_mm_loadu_pd(k + 2), gg),
            _mm_cmpeq_pd(_mm_loadu_pd(k + 4), gg), _mm_cmpeq_pd(_mm_loadu_pd(k + 6), gg));
        if (equal != 0xFF) return j + __builtin_ctz(~equal);
    }
    while (j < n && keys[j] == g)
        ++j;
    return j;
}

// Takes group i's run if it starts where the scan stands and nothing but a
// greater key (or the end) follows it: long runs are queued, short ones
// multiplied at once (at most three factors past the run are read, where
// the elements go on that far). Returns the run's length, or 0, having done
// nothing.
ALWAYS_INLINE int64_t take_run(const Pass& pass, int64_t i, Cursor& cursor, RunQueue& queue) {
    const auto& [keys, n, values, groupkeys, products, m] = pass;
    const double g = groupkeys[i];
    const int64_t j = cursor.at;
    if (cursor.skips(g) || keys[j] != g) return 0;
    const int64_t e = run_end(keys, values, j, n, g);
    if (e < n && !(keys[e] > g)) return 0;
    if (e - j >= kLongRun) {
        queue.push(products + i, values + j, e - j);
    } else if (n - e >= 3) {
        products[i] = multiply_run<4>(products[i], values + j, e - j);
    } else {
        double p = products[i];
        for (int64_t k = j; k < e; ++k)
            p = p * values[k];
        products[i] = p;
    }
    cursor.end_scan(e, n, g);
    return e - j;
}

} // namespace tavrel

#endif
