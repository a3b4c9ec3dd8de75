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
// elements are queued instead, and four lanes multiply four groups side by
// side: every group still takes its own factors one at a time, left to
// right, but four such chains are in flight at once.
//
// Finding runs is bound by memory (it reads the keys, and fetches the
// factors ahead), multiplying them mostly by the multiplications. So the
// two are interleaved rather than taking turns: once kAhead runs wait, the
// lanes take one round, as many steps as the lane with the fewest factors
// left, and a lane whose run is done takes the next waiting run. The
// finding then stays about kAhead runs ahead of the lanes, and memory is
// read at an even pace instead of in bursts, with the multiplying done
// while it waits. Runs of different lengths waste no steps.

class RunQueue {
  public:
    // Queues a run. Its first factors were fetched into the cache as its
    // end was found (see run_end): the lanes read four runs at once, short
    // streams the hardware does not see coming. Few enough runs wait that
    // the lines fetched are still in the nearest cache when the lanes reach
    // them.
    ALWAYS_INLINE void push(double* product, const double* factors, int64_t count) {
        const unsigned at = tail_++ % kRing;
        product_[at] = product;
        factors_[at] = factors;
        count_[at] = count;
        if (tail_ - head_ >= kAhead) round(false);
    }

    // Multiplies what is left: the lanes' runs and the waiting ones.
    ALWAYS_INLINE void flush() {
        while (round(true)) {
        }
        _mm_storel_pd(to_[0], p01_);
        _mm_storeh_pd(to_[1], p01_);
        _mm_storel_pd(to_[2], p23_);
        _mm_storeh_pd(to_[3], p23_);
    }

  private:
    static constexpr unsigned kAhead = 4;
    static constexpr unsigned kRing = 8; // at most kAhead runs wait

    // One round. A lane with no factors left stores its product and takes
    // the next waiting run. Draining, once none waits, it repeats a lane
    // still at work into a spare product, so that it reads only what that
    // lane reads; and if no lane is at work, there is no round (returns
    // false). Else every lane has a run (kAhead runs wait at least), and
    // each takes as many steps as the lane with the fewest factors left.
    ALWAYS_INLINE bool round(bool draining) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            if (left_[k] != 0) continue;
            __m128d& lane = k < 2 ? p01_ : p23_;
            if (k % 2 == 0)
                _mm_storel_pd(to_[k], lane);
            else
                _mm_storeh_pd(to_[k], lane);
            if (head_ != tail_) {
                const unsigned at = head_++ % kRing;
                to_[k] = product_[at];
                f_[k] = factors_[at];
                left_[k] = count_[at];
                lane = k % 2 == 0 ? _mm_loadl_pd(lane, to_[k]) : _mm_loadh_pd(lane, to_[k]);
            } else if (draining) {
                int b = -1;
                for (int c = 0; c < 4; ++c)
                    if (left_[c] != 0) b = c;
                if (b < 0) return false;
                to_[k] = &spare_;
                f_[k] = f_[b];
                left_[k] = left_[b];
            }
        }
        int64_t steps = left_[0];
#pragma GCC unroll 4
        for (int k = 1; k < 4; ++k)
            steps = left_[k] < steps ? left_[k] : steps;
        const double *f0 = f_[0], *f1 = f_[1], *f2 = f_[2], *f3 = f_[3];
        __m128d p01 = p01_, p23 = p23_;
        ALIGN_HOT_LOOP();
        for (int64_t s = 0; s < steps; ++s) {
            p01 = _mm_mul_pd(p01, _mm_loadh_pd(_mm_load_sd(f0 + s), f1 + s));
            p23 = _mm_mul_pd(p23, _mm_loadh_pd(_mm_load_sd(f2 + s), f3 + s));
        }
        p01_ = p01, p23_ = p23;
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            f_[k] += steps;
            left_[k] -= steps;
        }
        return true;
    }

    // The lanes: each one's product (two to a register), next factor, and
    // how many it has left. A lane with none left holds its finished
    // product until it takes the next run.
    double* to_[4] = {&spare_, &spare_, &spare_, &spare_};
    const double* f_[4] = {};
    int64_t left_[4] = {};
    __m128d p01_ = _mm_set1_pd(1.0), p23_ = _mm_set1_pd(1.0);
    // The waiting runs, a ring from head_ to tail_.
    double* product_[kRing];
    const double* factors_[kRing];
    int64_t count_[kRing];
    unsigned head_ = 0, tail_ = 0;
    double spare_ = 1.0; // product slot of a lane with no run of its own
};

// Once scans are long, groups are taken run by run until kShortRuns in a
// row have fewer than kShortGroup elements each: a short group among long
// ones is multiplied at once and costs no change of form. Where sizes are
// spread widely (drawn from a geometric distribution with a mean of 24 to
// 48, say), four short groups in a row came often, and each time the form
// was left its lanes were drained and the next long group scanned element
// by element. Groups of kShortGroup to kLongRun - 1 elements do not count
// toward leaving: counting every group under kLongRun, uniform sizes of 1
// to 40 left the form about every 30 groups and geometric mean 24 about
// every 40, and keeping those groups here made uniform 1..40 to 1..60 up
// to 1.27 times as fast in cache. Shorter groups are taken faster by
// sorted blocks and the element loop where memory is slow: geometric mean
// 16, most of whose groups are under 20, ran 2 to 6% slower at 4M
// elements with this threshold, and 3 to 8% with 16.
constexpr int64_t kShortRuns = 8;
constexpr int64_t kShortGroup = 20;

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
// multiplied at once, four at a time (reading at most three factors past
// the run, where the elements go on that far). Returns the run's length,
// or 0, having done nothing.
//
// Short runs were taken 32 factors wide, so that no loop over them would
// mispredict, at the cost of 32 multiplications and stores a run; four at
// a time, the loop's mispredicts cost less: geometric means of 24 to 64
// and uniform 1..56 to 1..100 ran about 10% faster at 64K elements. Eight
// and sixteen wide gained as much but cost groups of one size of 9 to 31
// 1 to 4% there, through the code the compiler made for their batches.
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
