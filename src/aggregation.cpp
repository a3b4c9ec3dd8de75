// The exported routine: one merging pass over the element keys and the group
// keys, multiplying each group's product by the factors of its elements.
//
// There are three forms of the pass with the same result:
//
//   pass_stepwise  follows the pass one step at a time and reads every count,
//                  key, factor and product through its address when needed.
//                  It is used when products shares memory with anything the
//                  pass reads, so that each store is seen as it happens.
//
//   pass_short     used for calls with fewer elements than a sorted block
//                  and the reads past it need: the pass group by group.
//
//   pass_merged    used otherwise. Nothing it reads can change during the
//                  call, so it reads the counts once, keeps products in
//                  registers, takes groups of one shape in batches and
//                  sorted stretches of keys run by run, multiplies the runs
//                  of several groups side by side (runs in sorted blocks
//                  two at a time, the longest runs four), and skips groups
//                  whose scan can be shown to have no effect.
//                  Each product still takes its factors one at a time, in
//                  element order.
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

// `yes` if `take`, else `no`, computed without a branch: the compiler may
// turn a conditional expression into a branch, which mispredicts when
// `take` follows the input rather than a pattern.
ALWAYS_INLINE int64_t choose(bool take, int64_t yes, int64_t no) {
    return no ^ ((yes ^ no) & -static_cast<int64_t>(take));
}

// ---------------------------------------------------------------------------
// Sorted blocks.
//
// Up to 64 elements from where a scan stands whose keys ascend (each at most
// the next, so none is NaN). Such a block is a sequence of runs of equal
// keys, each run's key greater than the one before, and scans that meet it
// can move run by run rather than element by element: a run's boundaries
// come from block compares, with no branch per element.

struct SortedBlock {
    int64_t length;  // elements in the block, at least 1
    uint64_t starts; // bit c set where a run begins at offset c
};

constexpr int64_t kBlock = 64;

// Whether a block holds more than one run.
ALWAYS_INLINE bool several_runs(const SortedBlock& block) {
    return (block.starts & (block.starts - 1)) != 0;
}

// Pairs of runs of up to this many factors are multiplied side by side in
// blocks whose runs are long (see multiply_two_long_runs).
constexpr int64_t kLongestPair = 32;

// Reads in a block reach at most this many elements past it (a pair of
// long runs takes its factors four steps at a time, up to kLongestPair
// from a run that begins inside the block; the last factors of a run are
// taken up to eight at a time; and the block's scan compares the key
// after it), so a block is taken only where the elements go on that far.
constexpr int64_t kSlack = kLongestPair;

// The longest block of ascending keys at `keys`, at most kBlock long; the
// kBlock keys and the one after them must be readable.
ALWAYS_INLINE SortedBlock sorted_block(const double* keys) {
    // Offsets 1 to 64, each key compared with the one before, sixteen at a
    // time. Offset 64 lies past the block: its run start falls off the
    // mask, and if it does not ascend, the cut below finds the block whole.
    // Each key is loaded once: the keys before a pair are the high half of
    // the pair before it and the low half of this one.
    __m128d ascending = _mm_castsi128_pd(_mm_set1_epi32(-1));
    uint64_t differ = 0; // bit c - 1: key c differs from key c - 1
    __m128d last = _mm_loadh_pd(_mm_setzero_pd(), keys);
#pragma GCC unroll 4
    for (int c = 1; c < kBlock + 1; c += 16) {
        __m128i d[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const __m128d here = _mm_loadu_pd(keys + c + 2 * k);
            const __m128d before = _mm_shuffle_pd(last, here, 1);
            last = here;
            ascending = _mm_and_pd(ascending, _mm_cmple_pd(before, here));
            d[k] = _mm_castpd_si128(_mm_cmpneq_pd(before, here));
        }
        // Three rounds of packing keep one byte per offset, in order.
        const __m128i lo =
            _mm_packs_epi16(_mm_packs_epi32(d[0], d[1]), _mm_packs_epi32(d[2], d[3]));
        const __m128i hi =
            _mm_packs_epi16(_mm_packs_epi32(d[4], d[5]), _mm_packs_epi32(d[6], d[7]));
        const auto sixteen = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
        differ |= static_cast<uint64_t>(sixteen) << (c - 1);
    }
    const uint64_t starts = (differ << 1) | 1;
    if (_mm_movemask_pd(ascending) == 3) return SortedBlock{kBlock, starts};

    // The keys stop ascending within the block: cut it before the first
    // pair that does not ascend.
    int64_t length = 1;
    while (length < kBlock && keys[length - 1] <= keys[length])
        ++length;
    const uint64_t inside = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
    return SortedBlock{length, starts & inside};
}

// Multiplies p by the `count` (at least 1) factors at f, one at a time, in
// order. The last one to kWidth factors are always multiplied as kWidth,
// and the product after the last factor of the run is the one kept: runs of
// up to kWidth factors then take no branch, and the multiplications past
// the run are thrown away. Reads up to kWidth - 1 factors past the run (see
// kSlack).
template <int64_t kWidth>
ALWAYS_INLINE double multiply_run(double p, const double* f, int64_t count) {
#pragma GCC unroll 1
    for (; count > kWidth; count -= 4, f += 4) {
        p = p * f[0];
        p = p * f[1];
        p = p * f[2];
        p = p * f[3];
    }
    double after[kWidth]; // after[k]: the product up to and including f[k]
#pragma GCC unroll 8
    for (int64_t k = 0; k < kWidth; ++k)
        after[k] = p = p * f[k];
    return after[count - 1];
}

// Multiplies the products at p0 and p1 by the n0 factors at f0 and the n1
// factors at f1 (1 to kWidth each) side by side, in the two lanes of one
// register, each taking its own factors one at a time, in order. As in
// multiply_run, kWidth factors are multiplied into each lane and the
// product after the run's last factor is the one kept. The two chains of
// multiplications then wait on each other's latency only once.
template <int64_t kWidth>
ALWAYS_INLINE void multiply_two_runs(double* p0, double* p1, const double* f0, int64_t n0,
                                     const double* f1, int64_t n1) {
    // An empty asm keeps f0 and f1 two plain pointers. Otherwise, where the
    // caller computes them as base + offset in a loop, the compiler hoists
    // base + k for each k out of it, and the extra registers spill.
    __asm__("" : "+r"(f0), "+r"(f1));
    __m128d p = _mm_loadh_pd(_mm_load_sd(p0), p1);
    __m128d after[kWidth];
#pragma GCC unroll 8
    for (int64_t k = 0; k < kWidth; ++k)
        after[k] = p = _mm_mul_pd(p, _mm_loadh_pd(_mm_load_sd(f0 + k), f1 + k));
    _mm_storel_pd(p0, after[n0 - 1]);
    _mm_storeh_pd(p1, after[n1 - 1]);
}

// Multiplies the products at p0 and p1 by the n0 factors at f0 and the n1
// factors at f1 (1 to kLongestPair each) side by side, as multiply_two_runs
// does, but four steps at a time until the longer run is done, keeping
// each lane's product after its own run's last factor. Each lane reads as
// many factors as the longer run has, and up to three more.
ALWAYS_INLINE void multiply_two_long_runs(double* p0, double* p1, const double* f0, int64_t n0,
                                          const double* f1, int64_t n1) {
    __asm__("" : "+r"(f0), "+r"(f1)); // see multiply_two_runs
    __m128d p = _mm_loadh_pd(_mm_load_sd(p0), p1);
    __m128d after[kLongestPair];
    const int64_t steps = n0 > n1 ? n0 : n1;
#pragma GCC unroll 1
    for (int64_t k = 0; k < steps; k += 4) {
#pragma GCC unroll 4
        for (int64_t j = k; j < k + 4; ++j)
            after[j] = p = _mm_mul_pd(p, _mm_loadh_pd(_mm_load_sd(f0 + j), f1 + j));
    }
    _mm_storel_pd(p0, after[n0 - 1]);
    _mm_storeh_pd(p1, after[n1 - 1]);
}

// Whether some run in the block is longer than kWidth (a power of two): a
// run of more than kWidth has no other run begin in the kWidth places after
// its start, all of them inside the block.
template <int64_t kWidth> ALWAYS_INLINE bool run_longer_than(const SortedBlock& block) {
    if (block.length <= kWidth) return false;
    uint64_t none = ~block.starts;
    for (int64_t s = 1; s < kWidth; s *= 2)
        none &= none >> s; // bit c: no run begins at c .. c + 2s - 1
    return ((none >> 1) & block.starts & (~uint64_t{0} >> (64 + kWidth - block.length))) != 0;
}

// Whether every run of the block but the last has one length, the first
// run's: shifted by that length, the run starts are the same less the last
// one. The block has at least two runs.
ALWAYS_INLINE bool one_length(const SortedBlock& block) {
    const int64_t length = __builtin_ctzll(block.starts & (block.starts - 1));
    const uint64_t last = uint64_t{1} << (63 - __builtin_clzll(block.starts));
    return (block.starts >> length) == (block.starts ^ last);
}

// ---------------------------------------------------------------------------
// Batches of one shape.
//
// Where every group has the same number of keys, one after another, the
// element-by-element scan spends most of its time on bookkeeping: a compare
// and a branch for every key, and a store, a count and a shape check for
// every group. kBatch such groups are checked at once instead, with every
// compare made and no branch until the end, and then multiplied side by
// side, each group still taking its own factors one at a time, in order.

constexpr int64_t kBatch = 16;

// Scans of this many elements or more are long: their groups are taken run
// by run (see "Long runs" and pass_merged).
constexpr int64_t kLongRun = 32;

// Batches of groups of one to eight keys have code of their own for each
// length; longer groups, up to kLongRun, share one loop.

// Whether each of the kBatch groups at g has exactly `length` keys equal to
// its own, group after group from k, and is followed by a greater key. Then
// group t's scan, begun at k + length*t, multiplies in exactly the `length`
// factors there and ends on the first key of group t + 1 (for the last
// group, on k[length*kBatch]). Reads k[0 .. length*kBatch] and g[0 ..
// kBatch).
ALWAYS_INLINE bool one_shape(const double* k, const double* g, int64_t length) {
    __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
    if (length == 1) { // two groups per compare: key t against group t
        for (int64_t t = 0; t < kBatch; t += 2) {
            const __m128d gg = _mm_loadu_pd(g + t);
            ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmpeq_pd(_mm_loadu_pd(k + t), gg),
                                           _mm_cmplt_pd(gg, _mm_loadu_pd(k + t + 1))));
        }
        return _mm_movemask_pd(ok) == 3;
    }
    for (int64_t t = 0; t < kBatch; ++t) {
        const __m128d gt = _mm_set1_pd(g[t]);
        const double* own = k + length * t;
        int64_t s = 0;
        for (; s + 2 <= length; s += 2)
            ok = _mm_and_pd(ok, _mm_cmpeq_pd(gt, _mm_loadu_pd(own + s)));
        if (s < length) ok = _mm_and_pd(ok, _mm_cmpeq_pd(gt, _mm_load1_pd(own + s)));
        ok = _mm_and_pd(ok, _mm_cmplt_pd(gt, _mm_load1_pd(own + length)));
    }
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
    for (int64_t t = 0; t < kBatch; ++t) {
        double q = p[t];
        for (int64_t s = 0; s < length; ++s)
            q = q * f[length * t + s];
        p[t] = q;
    }
}

template <int64_t length>
ALWAYS_INLINE bool take_batch_of(const double* keys, const double* values, const double* groupkeys,
                                 double* products, int64_t i, int64_t start) {
    if (!one_shape(keys + start, groupkeys + i, length)) return false;
    multiply_batch<length>(products + i, values + start);
    return true;
}

// A batch of longer groups: two groups side by side in one register, so
// that the chains of multiplications of several groups are in flight at
// once.
ALWAYS_INLINE bool take_long_batch(const double* keys, const double* values,
                                   const double* groupkeys, double* products, int64_t i,
                                   int64_t start, int64_t length) {
    if (!one_shape(keys + start, groupkeys + i, length)) return false;
    double* p = products + i;
    for (int64_t t = 0; t < kBatch; t += 2) {
        const double* f0 = values + start + length * t;
        const double* f1 = f0 + length;
        __m128d q = _mm_loadu_pd(p + t);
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
ALWAYS_INLINE bool take_batch(const double* keys, int64_t n, const double* values,
                              const double* groupkeys, double* products, int64_t m, int64_t i,
                              int64_t start, int64_t length) {
    if (length < 1 || length >= kLongRun || m - i < kBatch || n - start <= length * kBatch)
        return false;
    switch (length) {
    case 1:
        return take_batch_of<1>(keys, values, groupkeys, products, i, start);
    case 2:
        return take_batch_of<2>(keys, values, groupkeys, products, i, start);
    case 3:
        return take_batch_of<3>(keys, values, groupkeys, products, i, start);
    case 4:
        return take_batch_of<4>(keys, values, groupkeys, products, i, start);
    case 5:
        return take_batch_of<5>(keys, values, groupkeys, products, i, start);
    case 6:
        return take_batch_of<6>(keys, values, groupkeys, products, i, start);
    case 7:
        return take_batch_of<7>(keys, values, groupkeys, products, i, start);
    case 8:
        return take_batch_of<8>(keys, values, groupkeys, products, i, start);
    default:
        return take_long_batch(keys, values, groupkeys, products, i, start, length);
    }
}

// ---------------------------------------------------------------------------
// The pass over n elements and m groups, for arguments that do not overlap
// products. Group by group:
//
//   - Groups are scanned element by element, as the pass describes: equal
//     keys multiply in, the first greater key ends the scan and becomes the
//     cursor, and a scan that runs off the end leaves the cursor where it
//     was. Unsorted keys, NaN keys and the end of the elements are met here.
//     Once scans grow long (kLongRun elements or more), groups are taken
//     run by run: a run of that many equal keys is queued whole, so that
//     long groups are multiplied four at a time, and a shorter one is
//     multiplied at once.
//   - While every scan has one length with no other key in it, groups are
//     taken in batches of that shape (see "Batches of one shape").
//   - When the scans change shape from group to group (their lengths vary,
//     groups have no run, or elements lie between runs), each such branch
//     would mispredict. Sorted blocks of keys are taken instead, and groups
//     move through them run by run: first the runs that belong to the next
//     groups in turn, two at a time (see take_in_order), then the rest of
//     the block merged with the groups (see merge_runs).
//
// A product is stored only if at least one element matched.
//
// Skipped groups. After a scan for key g runs off the end, no element from
// the cursor on is greater than g, and as the cursor only moves forward,
// that stays so for the rest of the call. A later group with a key above g
// can then neither match nor end its scan: it too would run off the end and
// change nothing, so it is not scanned at all. Nor is a group with a NaN
// key, which never matches and never ends a scan. This keeps the pass
// linear when many groups lie past the last key.
// Once scans are long, groups are taken run by run until this many in a row
// are shorter than kLongRun: a short group among long ones is multiplied at
// once and costs no change of form.
constexpr int64_t kShortRuns = 4;

// When at least kIrregular of the last kWindow groups scanned element by
// element changed shape, sorted blocks take the next groups.
constexpr int64_t kWindow = 16;
constexpr int64_t kIrregular = 4;

// When all of the last kWindow scans had one length, the next groups are
// tried in batches. Once a batch does not fit, the scan goes on for at least
// this many groups before trying again, so that a shape that only looks
// regular (keys between the runs, say) costs little.
constexpr int64_t kBatchRetry = 8 * kWindow;

// A sorted block shorter than this is not worth taking: the keys ahead do
// not ascend for long.
constexpr int64_t kShortBlock = 8;

// When a block had at least this many groups without a run, the next block
// takes its runs in pairs.
constexpr int64_t kPassed = 4;

// Blocks whose runs are at most this long are first taken in order (see
// take_in_order). Once a block is not taken whole that way, the next
// kInOrderRetry blocks are merged without trying.
constexpr int64_t kLongestInOrder = 8;
constexpr int64_t kInOrderRetry = 16;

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

// Groups with no elements. A scan whose first key is greater than its
// group's key ends where it began, with no effect. So does the scan of
// every later group whose key is also below that first key, or NaN: none
// of them moves the cursor or writes a product. Where many groups have no
// elements, they are passed over four group keys at a time.
//
// The first position from i on, below m, whose group key is at least k
// (not NaN), or m. k is not NaN.
ALWAYS_INLINE int64_t first_not_below(const double* groupkeys, int64_t i, int64_t m, double k) {
    const __m128d kk = _mm_set1_pd(k);
    for (; m - i >= 4; i += 4) {
        const int at = _mm_movemask_pd(_mm_cmpge_pd(_mm_loadu_pd(groupkeys + i), kk)) |
                       _mm_movemask_pd(_mm_cmpge_pd(_mm_loadu_pd(groupkeys + i + 2), kk)) << 2;
        if (at != 0) return i + __builtin_ctz(static_cast<unsigned>(at));
    }
    while (i < m && !(groupkeys[i] >= k))
        ++i;
    return i;
}

// The end of the run of keys equal to g that starts at j: the first position
// from j on whose key differs, or n. Eight keys are compared per step, and
// the step where the run ends gives its end from the mask of the eight
// compares, with no branch per key; the last keys of the array one by one.
// The run's factors are fetched into the cache on the way (see RunQueue).
ALWAYS_INLINE int64_t run_end(const double* keys, const double* values, int64_t j, int64_t n,
                              double g) {
    const __m128d gg = _mm_set1_pd(g);
    for (; n - j >= 8; j += 8) {
        _mm_prefetch(reinterpret_cast<const char*>(values + j), _MM_HINT_T0);
        const double* k = keys + j;
        const __m128i e03 =
            _mm_packs_epi32(_mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(k), gg)),
                            _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(k + 2), gg)));
        const __m128i e47 =
            _mm_packs_epi32(_mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(k + 4), gg)),
                            _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(k + 6), gg)));
        const unsigned equal = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(e03))) |
                               static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(e47))) << 4;
        if (equal != 0xFF) return j + __builtin_ctz(~equal);
    }
    while (j < n && keys[j] == g)
        ++j;
    return j;
}

// Scans group i element by element from where its scan stands, and returns
// how many elements it multiplied in.
ALWAYS_INLINE int64_t scan_group(const double* keys, int64_t n, const double* values,
                                 const double* groupkeys, double* products, int64_t i,
                                 Cursor& cursor) {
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

// Takes group i's run if it starts where the scan stands and nothing but a
// greater key (or the end) follows it: long runs are queued, short ones
// multiplied at once (at most three factors past the run are read, where
// the elements go on that far). Returns the run's length, or 0, having done
// nothing.
ALWAYS_INLINE int64_t take_run(const double* keys, int64_t n, const double* values,
                               const double* groupkeys, double* products, int64_t i, Cursor& cursor,
                               RunQueue& queue) {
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

// Where the run that begins at offset c of the block ends: where the next
// run begins.
ALWAYS_INLINE int64_t next_start(const SortedBlock& block, int64_t c) {
    return __builtin_ctzll(block.starts & (~uint64_t{1} << c));
}

// Multiplies the first `count` runs whose starts are set in `runs`, in
// order, into the products at p, one product after another, two runs at a
// time. kAdjacent: each run ends where the next set start begins, as when
// `runs` is every start of the block.
template <int64_t kWidth, bool kAdjacent>
ALWAYS_INLINE void multiply_in_order(const SortedBlock& block, uint64_t runs, int64_t count,
                                     const double* f, double* p) {
    int64_t t = 0;
    for (; t + 2 <= count; t += 2) {
        const int64_t c0 = __builtin_ctzll(runs);
        runs &= runs - 1;
        const int64_t c1 = __builtin_ctzll(runs);
        runs &= runs - 1;
        const int64_t e0 = kAdjacent ? c1 : next_start(block, c0);
        const int64_t e1 = kAdjacent ? __builtin_ctzll(runs) : next_start(block, c1);
        multiply_two_runs<kWidth>(p + t, p + t + 1, f + c0, e0 - c0, f + c1, e1 - c1);
    }
    if (t < count) {
        const int64_t c0 = __builtin_ctzll(runs);
        const int64_t e0 = kAdjacent ? __builtin_ctzll(runs & (runs - 1)) : next_start(block, c0);
        p[t] = multiply_run<kWidth>(p[t], f + c0, e0 - c0);
    }
}

// Takes the leading runs of a sorted block where the scan stands that each
// belong to the next group in turn, with runs that belong to no group
// between them, and none of them longer than kWidth. Stops before the
// block's last run, before a group that has no run (its key below the run
// at the cursor, or NaN), and when the groups end. For a run of key r and
// the current group's key g:
//   - r equal to g: the run is the group's, and its scan ends on the next
//     run, which is greater;
//   - r below g: the group's scan passes over the run.
// Three loops take the runs, each for a more general shape than the one
// before. Runs that each go to the next group are found first and
// multiplied afterwards, two at a time: the groups they go to are known by
// then, and nothing waits on a product to decide where the next run goes.
// So are the runs of the last loop. Returns what is left of the block, from
// the first run not taken, and leaves the cursor there.
struct InOrder {
    SortedBlock rest; // the block from the first run not taken
    bool strays;      // whether runs that belong to no group were passed
};

template <int64_t kWidth>
ALWAYS_INLINE InOrder take_in_order(const SortedBlock& block, const double* keys,
                                    const double* values, const double* groupkeys, double* products,
                                    int64_t m, int64_t& i, Cursor& cursor) {
    const int64_t base = cursor.at, most = m - i;
    const double* at = keys + base;
    const double* f = values + base;
    const double* g = groupkeys + i;
    double* p = products + i;
    uint64_t rest = block.starts & (block.starts - 1); // runs after the one at c
    int64_t c = 0, taken = 0;
    // Each run the next group's, the usual case: no branch but the loop's.
    while (rest != 0 && taken < most && at[c] == g[taken]) {
        c = __builtin_ctzll(rest);
        rest &= rest - 1;
        ++taken;
    }
    const int64_t in_turn = taken, in_turn_end = c;
    int64_t end = c; // where the last run taken ends
    // Then each group's run with at most one run that belongs to no group
    // before it, the usual case where such runs lie between the groups. As
    // the branches follow a pattern here, each run is multiplied as soon as
    // it is found.
    while (rest != 0 && taken < most) {
        if (at[c] < g[taken]) {
            c = __builtin_ctzll(rest);
            rest &= rest - 1;
            if (rest == 0) break;
        }
        if (!(at[c] == g[taken])) break;
        end = __builtin_ctzll(rest);
        rest &= rest - 1;
        p[taken] = multiply_run<kWidth>(p[taken], f + c, end - c);
        ++taken;
        c = end;
    }
    const int64_t between = taken, between_end = c;
    uint64_t mine = 0; // starts of the runs taken below
    // Then any number of runs below the current group pass, until a group
    // has no run.
    while (rest != 0 && taken < most) {
        const int64_t e = __builtin_ctzll(rest);
        const double r = at[c];
        if (r == g[taken]) {
            mine |= uint64_t{1} << c;
            ++taken;
            end = e;
        } else if (!(r < g[taken])) {
            break;
        }
        rest &= rest - 1;
        c = e;
    }
    if (taken == 0) return InOrder{block, false};
    // The second loop moves on only by first passing a run that belongs to
    // no group; the third passed one if some run it went over is not its
    // own.
    const uint64_t went_over =
        block.starts & ((uint64_t{1} << c) - 1) & ~((uint64_t{1} << between_end) - 1);
    const bool strays = between_end != in_turn_end || mine != went_over;

    multiply_in_order<kWidth, true>(block, block.starts, in_turn, f, p);
    if (mine != 0) multiply_in_order<kWidth, false>(block, mine, taken - between, f, p + between);
    i += taken;
    cursor.start = base + end;
    cursor.at = base + c;
    return InOrder{SortedBlock{block.length - c, block.starts >> c}, strays};
}

// What a block's merge found.
struct Merged {
    int64_t passed; // groups that had no run
    bool regular;   // every run had the next group, and all were one length
};

// How many of the eight group keys at g, from the first on, are below r or
// NaN: 0 to 8.
ALWAYS_INLINE int64_t leading_below(const double* g, __m128d r) {
    const __m128i b01 = _mm_castpd_si128(_mm_cmpnge_pd(_mm_loadu_pd(g), r));
    const __m128i b23 = _mm_castpd_si128(_mm_cmpnge_pd(_mm_loadu_pd(g + 2), r));
    const __m128i b45 = _mm_castpd_si128(_mm_cmpnge_pd(_mm_loadu_pd(g + 4), r));
    const __m128i b67 = _mm_castpd_si128(_mm_cmpnge_pd(_mm_loadu_pd(g + 6), r));
    // Each pack keeps one sign bit per group key.
    const unsigned below =
        static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_packs_epi32(b01, b23)))) |
        static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_packs_epi32(b45, b67)))) << 4;
    return __builtin_ctz(~below);
}

// Eight group keys, loaded once for both runs of a pair.
struct GroupKeys {
    __m128d k01, k23, k45, k67;
    ALWAYS_INLINE explicit GroupKeys(const double* g)
        : k01(_mm_loadu_pd(g)), k23(_mm_loadu_pd(g + 2)), k45(_mm_loadu_pd(g + 4)),
          k67(_mm_loadu_pd(g + 6)) {}
};

// How many of the eight group keys, from the first on, are below r, a NaN
// counting as not below: 0 to 8.
ALWAYS_INLINE unsigned leading_below_ordered(const GroupKeys& g, __m128d r) {
    const __m128i b01 = _mm_castpd_si128(_mm_cmplt_pd(g.k01, r));
    const __m128i b23 = _mm_castpd_si128(_mm_cmplt_pd(g.k23, r));
    const __m128i b45 = _mm_castpd_si128(_mm_cmplt_pd(g.k45, r));
    const __m128i b67 = _mm_castpd_si128(_mm_cmplt_pd(g.k67, r));
    const unsigned below =
        static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_packs_epi32(b01, b23)))) |
        static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_packs_epi32(b45, b67)))) << 4;
    return static_cast<unsigned>(__builtin_ctz(~below));
}

// Takes groups i, i+1, ... through the runs of a sorted block where the scan
// stands, up to but not including the block's last run, which may go on past
// the block. At a run of key r, the current group, of key g:
//   - g below r, or NaN: its scan ends here with no effect, and the next
//     group's scan begins here;
//   - g equal to r: the run is its run; the run after it is greater, so its
//     scan ends there, and the next group's begins there;
//   - g above r: its scan passes over the run and goes on to the next.
// Leaves the cursor at the block's last run, the current group's scan still
// going.
//
// kPairs takes the runs two at a time, for blocks where many groups have no
// run. As the run keys ascend, the groups a run passes or matches are, from
// where the scan stands, the leading group keys below the next run's key:
// both runs' groups are found from the same eight group keys at once, with
// no branch for the groups passed and without waiting on each other. The
// usual pair, where both runs have their groups, is checked first with the
// fewest instructions; any other pair is taken case by case.
template <bool kPairs, int64_t kWidth>
ALWAYS_INLINE Merged merge_runs(const SortedBlock& block, const double* keys, const double* values,
                                const double* groupkeys, double* products, int64_t m, int64_t& i,
                                Cursor& cursor) {
    const int64_t base = cursor.at, first_group = i;
    const double* at = keys + base;
    const double* factors = values + base;
    uint64_t rest = block.starts & (block.starts - 1); // runs after the one at c
    int64_t c = 0, start = cursor.start, matched = 0;
    // Runs c and e0, while another run follows them and nine group keys
    // can be read.
    const int64_t last_pair_group = m - 9;
    while (kPairs && (rest & (rest - 1)) != 0 && i <= last_pair_group) {
        const int64_t e0 = __builtin_ctzll(rest);
        const uint64_t after_pair = rest & (rest - 1);
        const int64_t e1 = __builtin_ctzll(after_pair);
        const double r0 = at[c], r1 = at[e0];
        {
            // The usual pair: each run has its group. The groups below a
            // run are then the ones passed, and the first group not below
            // it is its own, equal to it. Counted with ordered compares, a
            // NaN group stops the count and fails the equality, and the
            // pair goes the general way below. A run whose eight groups are
            // all below it may still match the ninth. Where no run of the
            // block is longer than four, every pair fits the width.
            const GroupKeys gk(groupkeys + i);
            const int64_t i0 = i + leading_below_ordered(gk, _mm_set1_pd(r0));
            const int64_t i1 = i + leading_below_ordered(gk, _mm_set1_pd(r1));
            if (groupkeys[i0] == r0 && groupkeys[i1] == r1 &&
                (kWidth == 4 || (e0 - c <= kWidth && e1 - e0 <= kWidth))) {
                multiply_two_runs<kWidth>(products + i0, products + i1, factors + c, e0 - c,
                                          factors + e0, e1 - e0);
                start = base + e1;
                matched += 2;
                i = i1 + 1;
                c = e1;
                rest = after_pair & (after_pair - 1);
                continue;
            }
        }
        // The same group keys once more, loaded again: an empty asm keeps
        // the compiler from holding the loads above live into this rarer
        // path, which would cost the usual path a copy of each.
        const double* g = groupkeys + i;
        __asm__("" : "+r"(g));
        const int64_t lead0 = leading_below(g, _mm_set1_pd(r0));
        const int64_t lead1 = leading_below(g, _mm_set1_pd(r1));
        if (lead1 == 8) {
            // Run e0's group lies past these eight: take run c alone.
            if (lead0 != 0) start = base + c;
            i += lead0;
            if (lead0 == 8) {
                // So may many more: see "Groups with no elements".
                i = first_not_below(groupkeys, i, m, r0);
                continue;
            }
            if (groupkeys[i] == r0) {
                products[i] = multiply_run<kWidth>(products[i], factors + c, e0 - c);
                start = base + e0;
                ++matched;
                ++i;
            }
            c = e0;
            rest = after_pair;
            continue;
        }
        const int64_t i0 = i + lead0, i1 = i + lead1;
        start = choose(lead0 != 0, base + c, start);
        const bool match0 = groupkeys[i0] == r0;
        if (match0) {
            products[i0] = multiply_run<kWidth>(products[i0], factors + c, e0 - c);
            start = base + e0;
            ++matched;
        }
        // Groups after run c's that are below r1 end their scans at e0.
        start = choose(lead1 > lead0 + match0, base + e0, start);
        if (groupkeys[i1] == r1) {
            products[i1] = multiply_run<kWidth>(products[i1], factors + e0, e1 - e0);
            start = base + e1;
            ++matched;
            i = i1 + 1;
        } else {
            i = i1;
        }
        c = e1;
        rest = after_pair & (after_pair - 1);
    }
    // An odd run left before the block's last, the usual way: its group is
    // among the next nine and equals it. This saves the branches of the
    // loop below.
    if (kPairs && rest != 0 && (rest & (rest - 1)) == 0 && i <= last_pair_group) {
        const double r0 = at[c];
        const int64_t i0 = i + leading_below_ordered(GroupKeys(groupkeys + i), _mm_set1_pd(r0));
        const int64_t e0 = __builtin_ctzll(rest);
        if (groupkeys[i0] == r0) {
            products[i0] = multiply_run<kWidth>(products[i0], factors + c, e0 - c);
            start = base + e0;
            ++matched;
            i = i0 + 1;
            c = e0;
            rest = 0;
        }
    }
    // Blocks with runs over four: while the next two runs are the next two
    // groups' and neither is longer than kLongestPair, the two are
    // multiplied side by side. Two products' chains of multiplications are
    // then in flight at once, and one loop, whose end is rarely predicted
    // where run lengths vary, serves both runs.
    while (!kPairs && kWidth == 8 && (rest & (rest - 1)) != 0 && m - i >= 2) {
        const int64_t e0 = __builtin_ctzll(rest);
        const uint64_t after_pair = rest & (rest - 1);
        const int64_t e1 = __builtin_ctzll(after_pair);
        if (!(groupkeys[i] == at[c] && groupkeys[i + 1] == at[e0] && e0 - c <= kLongestPair &&
              e1 - e0 <= kLongestPair))
            break;
        multiply_two_long_runs(products + i, products + i + 1, factors + c, e0 - c, factors + e0,
                               e1 - e0);
        start = base + e1;
        matched += 2;
        i += 2;
        c = e1;
        rest = after_pair & (after_pair - 1);
    }
    // One run at a time (the pairs may have taken the last group).
    while (rest != 0 && i < m) {
        const int64_t e = __builtin_ctzll(rest); // the next run
        rest &= rest - 1;
        const double r = at[c];
        while (!(groupkeys[i] >= r)) {
            start = base + c;
            if (++i == m) break;
        }
        if (i == m) break;
        if (groupkeys[i] == r) {
            products[i] = multiply_run<kWidth>(products[i], factors + c, e - c);
            start = base + e;
            ++matched;
            if (++i == m) break;
        }
        c = e;
    }
    cursor.start = start;
    cursor.at = base + c;
    // Regular: no group passed, and every run before the last had the
    // next group and one length, the first run's: shifted by that length,
    // the run starts are the same less the last one.
    const int64_t passed = i - first_group - matched;
    const int64_t length = __builtin_ctzll(block.starts & (block.starts - 1));
    return Merged{passed, passed == 0 && one_length(block) && matched * length == c};
}

ALWAYS_INLINE void pass_merged(const double* keys, int64_t n, const double* values,
                               const double* groupkeys, double* products, int64_t m) {
    Cursor cursor;
    int64_t i = 0;
    while (i < m) {
        // Element by element, while scans keep one shape (the same number
        // of elements looked at, group after group), which the branches
        // then predict. The group whose scan a block merge left under way
        // is finished first; from then on every scan begins at the cursor,
        // and the loop below keeps the cursor in locals of its own, the
        // same scan as scan_group's with nothing else live, so that all of
        // it stays in registers: this loop carries the regular shapes.
        bool long_runs = false, blocks = false;
        if (cursor.at != cursor.start)
            long_runs = scan_group(keys, n, values, groupkeys, products, i++, cursor) >= kLongRun;
        {
            int64_t start = cursor.start, irregular = 0, last = -1, retry = i;
            double limit = cursor.limit;
            while (!long_runs && i < m) {
                const double g = groupkeys[i];
                int64_t j = start;
                if (g <= limit) { // else skipped: see "Skipped groups"
                    double p = products[i];
                    bool hit = false;
                    for (; j < n; ++j) {
                        const double k = keys[j];
                        if (k > g) break;
                        if (k >= g) { // neither above nor below: equal
                            p = p * values[j];
                            hit = true;
                        }
                    }
                    if (hit) products[i] = p;
                    if (j == n) {
                        limit = g;
                        j = start;
                    }
                }
                ++i;
                irregular += j - start != last;
                last = j - start;
                long_runs = last >= kLongRun;
                start = j;
                if ((i & (kWindow - 1)) == 0) {
                    if (irregular >= kIrregular) {
                        blocks = true;
                        break;
                    }
                    if (irregular == 0 && i >= retry) {
                        while (
                            take_batch(keys, n, values, groupkeys, products, m, i, start, last)) {
                            i += kBatch;
                            start += kBatch * last;
                        }
                        retry = i + kBatchRetry;
                    }
                    irregular = 0;
                    // Where the next group's scan would end at once, so do
                    // those after it: see "Groups with no elements".
                    if (i < m && keys[start] > groupkeys[i])
                        i = first_not_below(groupkeys, i + 1, m, keys[start]);
                }
            }
            cursor.start = cursor.at = start;
            cursor.limit = limit;
        }

        // Long runs: groups taken run by run, the long runs queued, until
        // several groups in a row are short.
        if (long_runs) {
            RunQueue queue;
            int64_t short_runs = 0;
            while (short_runs < kShortRuns && i < m) {
                if (keys[cursor.at] > groupkeys[i]) {
                    // See "Groups with no elements".
                    i = first_not_below(groupkeys, i + 1, m, keys[cursor.at]);
                    continue;
                }
                int64_t length = take_run(keys, n, values, groupkeys, products, i, cursor, queue);
                if (length == 0)
                    length = scan_group(keys, n, values, groupkeys, products, i, cursor);
                short_runs = length >= kLongRun ? 0 : short_runs + 1;
                ++i;
            }
            queue.flush();
        }

        // Sorted blocks, until the keys ahead do not ascend for long or the
        // groups take one shape again.
        bool pairs = false;
        int64_t wait_in_order = 0;
        while (blocks && i < m && n - cursor.at >= kBlock + kSlack) {
            const SortedBlock block = sorted_block(keys + cursor.at);
            if (block.length < kShortBlock || !several_runs(block)) break;
            const bool wide = run_longer_than<4>(block);
            // Runs in order first, while they keep taking whole blocks.
            InOrder in_order{block, false};
            if (pairs || wait_in_order > 0) {
                wait_in_order -= wait_in_order > 0;
            } else if (!run_longer_than<kLongestInOrder>(block)) {
                in_order =
                    wide ? take_in_order<8>(block, keys, values, groupkeys, products, m, i, cursor)
                         : take_in_order<4>(block, keys, values, groupkeys, products, m, i, cursor);
                if (several_runs(in_order.rest)) wait_in_order = kInOrderRetry;
            }
            const SortedBlock& rest = in_order.rest;
            Merged got{0, true};
            if (several_runs(rest) && i < m)
                got = pairs ? (wide ? merge_runs<true, 8>(rest, keys, values, groupkeys, products,
                                                          m, i, cursor)
                                    : merge_runs<true, 4>(rest, keys, values, groupkeys, products,
                                                          m, i, cursor))
                            : (wide ? merge_runs<false, 8>(rest, keys, values, groupkeys, products,
                                                           m, i, cursor)
                                    : merge_runs<false, 4>(rest, keys, values, groupkeys, products,
                                                           m, i, cursor));
            if (got.regular && !in_order.strays && one_length(block)) break;
            pairs = got.passed >= kPassed;
        }
    }
}

// The pass for calls with too few elements for a sorted block: group by
// group, element by element. Small calls, as hosts that feed elements in
// chunks make them, then cost little more than the plain loop: nothing is
// set up that they cannot use.
ALWAYS_INLINE void pass_short(const double* keys, int64_t n, const double* values,
                              const double* groupkeys, double* products, int64_t m) {
    Cursor cursor;
    for (int64_t i = 0; i < m;) {
        if (keys[cursor.start] > groupkeys[i]) { // see "Groups with no elements"
            i = first_not_below(groupkeys, i + 1, m, keys[cursor.start]);
            continue;
        }
        scan_group(keys, n, values, groupkeys, products, i++, cursor);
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
    else if (n < kBlock + kSlack)
        pass_short(keys, n, values, groupkeys, products, m);
    else
        pass_merged(keys, n, values, groupkeys, products, m);
}
