// The exported routine: one merging pass over the element keys and the group
// keys, multiplying each group's product by the factors of its elements.
//
// There are two forms of the pass with the same result:
//
//   pass_stepwise  follows the pass one step at a time and reads every count,
//                  key, factor and product through its address when needed.
//                  It is used when products shares memory with anything the
//                  pass reads, so that each store is seen as it happens.
//
//   pass_merged    used otherwise. Nothing it reads can change during the
//                  call, so it reads the counts once, keeps products in
//                  registers, merges sorted stretches of keys run by run,
//                  multiplies several groups side by side, and skips groups
//                  whose scan can be shown to have no effect. Each product
//                  still takes its factors one at a time, in element order.
#include "tavrel.h"

#include <emmintrin.h>
#include <stdint.h>

// Everything below is inlined into `aggregation`: the pass calls no other
// routine.
#define ALWAYS_INLINE inline __attribute__((always_inline))

namespace {

// Positions are 64-bit. A loop over a count runs while its position, as a
// double, is below the count: a count covers ceil(count) positions, and
// none if it is zero, negative or NaN.
//
// Both conversions below are defined for every double they can meet: the
// cast only sees counts in (0, 2^63), and anything larger covers more
// positions than any array can hold, so it is clamped (it is the caller's
// error, and no loop can run that far before reaching memory it lacks).
ALWAYS_INLINE int64_t positions_covered(double count) {
    if (!(count > 0)) return 0;
    if (!(count < 9223372036854775808.0)) // 2^63, or +infinity
        return INT64_MAX;
    const int64_t whole = static_cast<int64_t>(count); // truncates toward zero
    return static_cast<double>(whole) < count ? whole + 1 : whole;
}

// The pass one step at a time. Every bound test reads its count again and
// every comparison and product reads the arrays again, so arguments that
// share memory with products see each store at once.
ALWAYS_INLINE void pass_stepwise(const double* keys, const double* nkeys, const double* ngroups,
                                 const double* values, const double* groupkeys, double* products) {
    int64_t start = 0;
    for (int64_t i = 0; static_cast<double>(i) < *ngroups; ++i) {
        for (int64_t j = start; static_cast<double>(j) < *nkeys; ++j) {
            if (keys[j] == groupkeys[i]) {
                products[i] = products[i] * values[j];
            } else if (keys[j] > groupkeys[i]) {
                start = j; // not consumed: the next group's scan begins here
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Deferred products.
//
// A product waits on each multiplication before the next, so one group at a
// time runs at the latency of a multiply. Groups whose matches form one run
// of consecutive elements are queued instead, and the queue multiplies four
// groups side by side: every group still takes its own factors one at a
// time, left to right, but four such chains are in flight at once.

// Lanes whose run is over keep their product: the multiplication is still
// made, but its result is discarded.
ALWAYS_INLINE __m128d select(__m128d take, __m128d yes, __m128d no) {
    return _mm_or_pd(_mm_and_pd(take, yes), _mm_andnot_pd(take, no));
}

class RunQueue {
  public:
    // `values` .. `values_end` is the whole factor array: lanes may read past
    // their own run, but never outside it.
    ALWAYS_INLINE RunQueue(const double* values, const double* values_end)
        : values_(values), values_end_(values_end) {}

    // Queues the run when `take` is true. The slot is written either way;
    // only `take` decides whether it counts, so callers need not branch.
    ALWAYS_INLINE void push(bool take, double* product, const double* factors, int64_t count) {
        product_[size_] = product;
        factors_[size_] = factors;
        count_[size_] = static_cast<double>(count);
        size_ += take;
        if (size_ == kCapacity) flush();
    }

    ALWAYS_INLINE void flush() {
        // Unused lanes of the last four: a spare product, no factors. (Three
        // plain stores: a loop here may be compiled into a call to memset.)
        unused(size_), unused(size_ + 1), unused(size_ + 2);
        for (int q = 0; q < size_; q += 4)
            multiply_four(q);
        size_ = 0;
    }

  private:
    static constexpr int kCapacity = 64;

    ALWAYS_INLINE void unused(int l) {
        product_[l] = &spare_;
        factors_[l] = values_;
        count_[l] = 0;
    }

    ALWAYS_INLINE void multiply_four(int q) {
        double* const* product = product_ + q;
        const double* const* factors = factors_ + q;
        const __m128d n01 = _mm_loadu_pd(count_ + q), n23 = _mm_loadu_pd(count_ + q + 2);
        const __m128d most = _mm_max_pd(n01, n23), least = _mm_min_pd(n01, n23);
        const auto steps =
            static_cast<int64_t>(_mm_cvtsd_f64(_mm_max_sd(most, _mm_unpackhi_pd(most, most))));
        const auto fewest =
            static_cast<int64_t>(_mm_cvtsd_f64(_mm_min_sd(least, _mm_unpackhi_pd(least, least))));

        __m128d p01 = _mm_loadh_pd(_mm_load_sd(product[0]), product[1]);
        __m128d p23 = _mm_loadh_pd(_mm_load_sd(product[2]), product[3]);
        const double *f0 = factors[0], *f1 = factors[1], *f2 = factors[2], *f3 = factors[3];
        // While every lane has factors left, each takes its next one.
        for (int64_t s = 0; s < fewest; ++s) {
            p01 = _mm_mul_pd(p01, _mm_loadh_pd(_mm_load_sd(f0 + s), f1 + s));
            p23 = _mm_mul_pd(p23, _mm_loadh_pd(_mm_load_sd(f2 + s), f3 + s));
        }
        // Then lanes whose run is over keep their product.
        const __m128d one = _mm_set1_pd(1.0);
        __m128d k = _mm_set1_pd(static_cast<double>(fewest));
        const double* highest = f0 > f1 ? f0 : f1;
        highest = f2 > highest ? f2 : highest;
        highest = f3 > highest ? f3 : highest;
        if (values_end_ - highest >= steps) {
            // Every lane can read `steps` factors without leaving the array.
            for (int64_t s = fewest; s < steps; ++s) {
                const __m128d v01 = _mm_loadh_pd(_mm_load_sd(f0 + s), f1 + s);
                const __m128d v23 = _mm_loadh_pd(_mm_load_sd(f2 + s), f3 + s);
                p01 = select(_mm_cmplt_pd(k, n01), _mm_mul_pd(p01, v01), p01);
                p23 = select(_mm_cmplt_pd(k, n23), _mm_mul_pd(p23, v23), p23);
                k = _mm_add_pd(k, one);
            }
        } else {
            // Near the end of the array: a lane past its run reads the first
            // factor of the array instead.
            for (int64_t s = fewest; s < steps; ++s) {
                const double ks = static_cast<double>(s);
                const __m128d v01 = _mm_loadh_pd(_mm_load_sd(ks < count_[q] ? f0 + s : values_),
                                                 ks < count_[q + 1] ? f1 + s : values_);
                const __m128d v23 = _mm_loadh_pd(_mm_load_sd(ks < count_[q + 2] ? f2 + s : values_),
                                                 ks < count_[q + 3] ? f3 + s : values_);
                p01 = select(_mm_cmplt_pd(k, n01), _mm_mul_pd(p01, v01), p01);
                p23 = select(_mm_cmplt_pd(k, n23), _mm_mul_pd(p23, v23), p23);
                k = _mm_add_pd(k, one);
            }
        }
        _mm_storel_pd(product[0], p01);
        _mm_storeh_pd(product[1], p01);
        _mm_storel_pd(product[2], p23);
        _mm_storeh_pd(product[3], p23);
    }

    const double* values_;
    const double* values_end_;
    double* product_[kCapacity + 3];
    const double* factors_[kCapacity + 3];
    double count_[kCapacity + 3];
    int size_ = 0;
    double spare_ = 1.0; // product slot of an unused lane
};

// ---------------------------------------------------------------------------
// Sorted blocks.
//
// Up to 64 elements from the cursor whose keys ascend (each at most the
// next, so none is NaN). Within such a block a scan needs no search element
// by element: the keys form runs of equal values, and a group either matches
// the run at the cursor, stops at it (the run's key is greater), or passes
// over it (the run's key is smaller) to the next run.

struct SortedBlock {
    int64_t length;  // elements in the block, at least 1
    uint64_t starts; // bit c set where a run begins at offset c
    double last;     // the block's greatest key, its last run's
};

// The longest block of ascending keys at `keys`, at most 64 and at most the
// `available` elements left.
ALWAYS_INLINE SortedBlock sorted_block(const double* keys, int64_t available) {
    const int64_t limit = available < 64 ? available : 64;
    uint64_t ascending = 1, starts = 1; // bit c: keys[c-1] <= keys[c], keys[c-1] != keys[c]
    int64_t c = 1;
    for (; c + 1 < limit; c += 2) {
        const __m128d before = _mm_loadu_pd(keys + c - 1);
        const __m128d here = _mm_loadu_pd(keys + c);
        ascending |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmple_pd(before, here))) << c;
        starts |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmpneq_pd(before, here))) << c;
    }
    for (; c < limit; ++c) {
        ascending |= static_cast<uint64_t>(keys[c - 1] <= keys[c]) << c;
        starts |= static_cast<uint64_t>(keys[c - 1] != keys[c]) << c;
    }
    // Cut the block before the first pair that does not ascend.
    const uint64_t within = limit == 64 ? ~uint64_t{0} : (uint64_t{1} << limit) - 1;
    const uint64_t broken = ~ascending & within;
    const int64_t length = broken ? __builtin_ctzll(broken) : limit;
    const uint64_t inside = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
    return SortedBlock{length, starts & inside, keys[length - 1]};
}

// Offset of the run after the one that starts at offset c. For the block's
// last run there is none, and the answer is 63 (a sentinel bit keeps the
// count of trailing zeros defined); callers use it only when a later run
// exists.
ALWAYS_INLINE int64_t next_run(uint64_t starts, int64_t c) {
    return __builtin_ctzll((starts & (~uint64_t{1} << c)) | (uint64_t{1} << 63));
}

// How the groups are taken. All three give the same result; they differ in
// which branches they take, and the input's recent shape decides, as input
// tends to keep its shape:
//   kElementwise every group's run starts at the cursor: the scan element by
//                element predicts nearly every branch, and nothing is faster;
//   kQueued      runs are passed over between groups: groups are merged with
//                the runs of sorted blocks, where passing a run costs no
//                branch per element, and the runs go to the queue;
//   kBranchFree  some groups have no run: as kQueued, but whether a group
//                matches is decided with selects, as a mispredicted branch
//                would cost more than a whole group.
enum class Merge { kElementwise, kQueued, kBranchFree };

// Merges groups i, i+1, ... whose keys are below the block's last key with
// the block's runs, and returns the cursor's offset in the block. Each such
// scan ends inside the block: on the run after the group's own, if it has
// one, or on the first run with a greater key. Sets `next` to the form the
// following groups should take.
template <Merge kForm>
ALWAYS_INLINE int64_t merge_block(const SortedBlock& block, const double* at, const double* factors,
                                  const double* groupkeys, double* products, int64_t m, int64_t& i,
                                  RunQueue& queue, Merge& next) {
    int64_t c = 0;
    bool all_matched = true, passed_runs = false;
    for (; i < m; ++i) {
        const double g = groupkeys[i];
        if (!(g < block.last)) // also NaN: left to the scan element by element
            break;
        while (at[c] < g) { // pass over runs below g
            c = next_run(block.starts, c);
            passed_runs = true;
        }
        const int64_t e = next_run(block.starts, c);
        if (kForm == Merge::kBranchFree) {
            const bool match = at[c] == g;
            queue.push(match, products + i, factors + c, e - c);
            all_matched &= match;
            c = match ? e : c;
        } else if (at[c] == g) {
            queue.push(true, products + i, factors + c, e - c);
            c = e;
        } else {
            all_matched = false;
        }
    }
    next = !all_matched ? Merge::kBranchFree : passed_runs ? Merge::kQueued : Merge::kElementwise;
    return c;
}

// ---------------------------------------------------------------------------
// The pass over n elements and m groups, for arguments that do not overlap
// products. Group by group, from the cursor:
//
//   - Groups are scanned element by element, as the pass describes: equal
//     keys multiply in, the first greater key ends the scan and becomes the
//     cursor, and a scan that runs off the end leaves the cursor where it
//     was. Unsorted keys, NaN keys and the end of the elements are met here.
//     Once groups come with long runs (kLongRun or more equal keys), each
//     such run is queued whole, so that long groups are multiplied four at a
//     time.
//   - When groups without runs, or with elements to pass over before their
//     runs, become common, sorted blocks of keys are taken instead and the
//     groups whose scans end inside a block are merged with its runs.
//
// A product is stored only if at least one element matched.
//
// Skipped groups. After a scan for key g runs off the end, no element from
// the cursor on is greater than g. A later group with a key above g, or a
// NaN key, can then neither match nor end its scan: it too would run off the
// end and change nothing, so it is not scanned at all. This keeps the pass
// linear when many groups lie past the last key.
constexpr int64_t kLongRun = 32;

// When at least kIrregular of the last kWindow groups scanned element by
// element had no run, or passed over elements before it, the block merge
// takes the next groups.
constexpr int64_t kWindow = 16;
constexpr int64_t kIrregular = 4;

// A sorted block shorter than this is not worth merging: the keys at the
// cursor do not ascend for long, and the element-by-element scan takes over.
constexpr int64_t kShortBlock = 8;

// The end of the run of keys equal to g that starts at j: the first position
// from j on whose key differs, or n. Four keys are compared per step.
ALWAYS_INLINE int64_t run_end(const double* keys, int64_t j, int64_t n, double g) {
    const __m128d gg = _mm_set1_pd(g);
    while (n - j >= 4 &&
           _mm_movemask_pd(_mm_and_pd(_mm_cmpeq_pd(_mm_loadu_pd(keys + j), gg),
                                      _mm_cmpeq_pd(_mm_loadu_pd(keys + j + 2), gg))) == 3)
        j += 4;
    while (j < n && keys[j] == g)
        ++j;
    return j;
}

// Where the scans stand between groups.
struct Cursor {
    int64_t start = 0; // where the next scan begins
    // The key of the last scan that ran off the end since the cursor last
    // moved, or NaN if none did. Groups above it are skipped; comparing
    // with NaN skips nothing.
    double ran_off_key = __builtin_nan("");

    ALWAYS_INLINE bool ran_off() const { return ran_off_key == ran_off_key; }

    // A scan for key g ended at j: on a greater key, or off the end.
    ALWAYS_INLINE void advance(int64_t j, int64_t n, double g) {
        if (j < n) {
            start = j;
            ran_off_key = __builtin_nan("");
        } else {
            ran_off_key = g;
        }
    }
};

// What a group's scan element by element found.
struct Scanned {
    int64_t matched; // elements multiplied in
    bool irregular;  // no run, or elements passed over before the run
};

// Scans group i element by element, as the pass describes.
ALWAYS_INLINE Scanned scan_group(const double* keys, int64_t n, const double* values,
                                 const double* groupkeys, double* products, int64_t i,
                                 Cursor& cursor) {
    const double g = groupkeys[i];
    if (g != g || g > cursor.ran_off_key)
        return Scanned{0, false}; // no effect: see "Skipped groups"

    const int64_t first = cursor.start;
    int64_t j = first;
    double p = products[i];
    int64_t matched = 0;
    for (; j < n; ++j) {
        const double k = keys[j];
        if (k == g) {
            p = p * values[j];
            ++matched;
        } else if (k > g) {
            break;
        }
    }
    if (matched != 0) products[i] = p;
    cursor.advance(j, n, g);
    return Scanned{matched, matched == 0 || keys[first] != g};
}

// Queues group i's run whole if it starts at the cursor, is long, and
// nothing but a greater key (or the end) follows it. Returns false, having
// done nothing, otherwise.
ALWAYS_INLINE bool queue_long_run(const double* keys, int64_t n, const double* values,
                                  const double* groupkeys, double* products, int64_t i,
                                  Cursor& cursor, RunQueue& queue) {
    const double g = groupkeys[i];
    const int64_t j = cursor.start;
    if (cursor.ran_off() || keys[j] != g) return false;
    const int64_t e = run_end(keys, j, n, g);
    if (e - j < kLongRun || (e < n && !(keys[e] > g))) return false;
    queue.push(true, products + i, values + j, e - j);
    cursor.advance(e, n, g);
    return true;
}

ALWAYS_INLINE void pass_merged(const double* keys, int64_t n, const double* values,
                               const double* groupkeys, double* products, int64_t m) {
    Cursor cursor;
    int64_t i = 0;
    while (i < m) {
        // Element by element, while groups keep their shape. The queue is
        // not in use here, so this loop has the registers to itself.
        Merge form = Merge::kElementwise;
        bool long_runs = false;
        for (int64_t irregular = 0, scanned = 0; i < m;) {
            const Scanned got = scan_group(keys, n, values, groupkeys, products, i++, cursor);
            if (got.matched >= kLongRun) {
                long_runs = true;
                break;
            }
            // When at least kIrregular of the last kWindow groups had no run
            // or elements to pass over first, this scan mispredicts: hand
            // over to the block merge.
            irregular += got.irregular;
            if (++scanned == kWindow) {
                if (irregular >= kIrregular) {
                    form = Merge::kQueued;
                    break;
                }
                scanned = irregular = 0;
            }
        }

        RunQueue queue(values, values + n);
        // Long runs, queued whole while groups keep having them.
        while (long_runs && i < m) {
            if (!queue_long_run(keys, n, values, groupkeys, products, i, cursor, queue))
                long_runs =
                    scan_group(keys, n, values, groupkeys, products, i, cursor).matched >= kLongRun;
            ++i;
        }

        // Sorted blocks, while the merge finds groups there to take.
        while (i < m && form != Merge::kElementwise) {
            const SortedBlock block = !cursor.ran_off() && n - cursor.start >= kShortBlock
                                          ? sorted_block(keys + cursor.start, n - cursor.start)
                                          : SortedBlock{0, 0, 0};
            if (block.length < kShortBlock) break; // the keys here do not ascend for long
            const double* at = keys + cursor.start;
            const double* factors = values + cursor.start;
            if (form == Merge::kQueued)
                cursor.start += merge_block<Merge::kQueued>(block, at, factors, groupkeys, products,
                                                            m, i, queue, form);
            else
                cursor.start += merge_block<Merge::kBranchFree>(block, at, factors, groupkeys,
                                                                products, m, i, queue, form);
            // The group the merge stopped at ends its scan outside the block.
            if (i < m) scan_group(keys, n, values, groupkeys, products, i++, cursor);
        }
        queue.flush();
    }
}

// Whether [a, a + a_count) and [b, b + b_count) share a byte. Addresses are
// compared as integers, which is defined for unrelated objects.
ALWAYS_INLINE bool overlap(const double* a, int64_t a_count, const double* b, int64_t b_count) {
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
    const uintptr_t a1 = a0 + static_cast<uintptr_t>(a_count) * sizeof(double);
    const uintptr_t b1 = b0 + static_cast<uintptr_t>(b_count) * sizeof(double);
    return a0 < b1 && b0 < a1;
}

} // namespace

extern "C" void aggregation(const double* keys, const double* nkeys, const double* ngroups,
                            const double* values, const double* groupkeys, double* products) {
    // A group count that covers nothing: read nothing else, write nothing.
    const int64_t m = positions_covered(*ngroups);
    if (m == 0) return;
    // No elements: no scan can match, so nothing is written and no count can
    // change under the pass.
    const int64_t n = positions_covered(*nkeys);
    if (n == 0) return;

    if (overlap(products, m, keys, n) || overlap(products, m, values, n) ||
        overlap(products, m, groupkeys, m) || overlap(products, m, nkeys, 1) ||
        overlap(products, m, ngroups, 1))
        pass_stepwise(keys, nkeys, ngroups, values, groupkeys, products);
    else
        pass_merged(keys, n, values, groupkeys, products, m);
}
