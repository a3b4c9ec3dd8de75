// Sorted blocks: stretches of ascending keys that groups move through run
// by run.
#ifndef TAVREL_SRC_BLOCKS_H
#define TAVREL_SRC_BLOCKS_H

#include "pass.h"

namespace tavrel {

// `yes` if `take`, else `no`, computed without a branch: the compiler may
// turn a conditional expression into a branch, which mispredicts when
// `take` follows the input rather than a pattern.
ALWAYS_INLINE int64_t choose(bool take, int64_t yes, int64_t no) {
    return no ^ ((yes ^ no) & -static_cast<int64_t>(take));
}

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
// kBlock keys and the one after them must be readable. The kBlock factors
// at `factors` are fetched as the keys are compared (see "Lockstep
// fetching").
ALWAYS_INLINE SortedBlock sorted_block(const double* keys, const double* factors) {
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
        _mm_prefetch(reinterpret_cast<const char*>(factors + c - 1), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(factors + c + 7), _MM_HINT_T0);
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
#pragma GCC unroll 32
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

// Finds the run of the group of key gk where a block's scan stands, at c,
// or past one run at c that belongs to no group (its key below gk). rest
// holds the starts of the runs after c, at least one. On success, the run
// is [own, c), with c and rest moved past it; else c is left at the run
// the group's scan would go on from, rest at the starts after it. Counts
// the runs passed in `passes`.
//
// kSelect: whether the run at c is passed is taken without a branch. Where
// such runs lie between the groups at random, a branch on it mispredicts
// for every other group; where they follow a pattern, the branch costs
// less than the chain a select makes from one group to the next (the load
// of the key at c, the comparison, a conditional move). Both ways on are
// worked out before the comparison is known, so that the chain is no
// longer than that.
template <bool kSelect>
ALWAYS_INLINE bool own_run(const double* at, double gk, int64_t& c, uint64_t& rest, int64_t& own,
                           int64_t& passes) {
    if (!kSelect) {
        if (at[c] < gk) {
            ++passes;
            c = __builtin_ctzll(rest);
            rest &= rest - 1;
            if (rest == 0) return false;
        }
        own = c;
        if (!(at[c] == gk)) return false;
        c = __builtin_ctzll(rest);
        rest &= rest - 1;
        return true;
    }
    const int64_t next = __builtin_ctzll(rest);
    const uint64_t after = rest & (rest - 1);
    // No start set in `after` (the run at next is the block's last): the
    // top bit stands in, and the result goes unused.
    const int64_t past = __builtin_ctzll(after | (uint64_t{1} << 63));
    const bool passed = at[c] < gk;
    passes += passed;
    own = select(passed, next, c);
    const uint64_t from = static_cast<uint64_t>(
        select(passed, static_cast<int64_t>(after), static_cast<int64_t>(rest)));
    if (from == 0 || !(at[own] == gk)) {
        c = own;
        rest = from;
        return false;
    }
    c = select(passed, past, next);
    rest = from & (from - 1);
    return true;
}

// The second loop of take_in_order (see there): each group's run with at
// most one run that belongs to no group before it. Two groups' runs are
// found, then multiplied side by side: half the multiplications of one
// group at a time.
template <int64_t kWidth, bool kSelect>
ALWAYS_INLINE void take_between(const double* at, const double* f, const double* g, double* p,
                                int64_t most, int64_t& c, uint64_t& rest, int64_t& taken,
                                int64_t& end, int64_t& passes) {
    int64_t c0, c1;
    while (rest != 0 && taken < most && own_run<kSelect>(at, g[taken], c, rest, c0, passes)) {
        const int64_t e0 = end = c, t0 = taken++;
        if (rest != 0 && taken < most && own_run<kSelect>(at, g[taken], c, rest, c1, passes)) {
            end = c;
            ++taken;
            multiply_two_runs<kWidth>(p + t0, p + t0 + 1, f + c0, e0 - c0, f + c1, end - c1);
            continue;
        }
        p[t0] = multiply_run<kWidth>(p[t0], f + c0, e0 - c0);
        break;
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
    // The second loop's groups, and how many of them passed a run first.
    int64_t between, passes;
};

template <int64_t kWidth>
ALWAYS_INLINE InOrder take_in_order(const SortedBlock& block, const Pass& pass, int64_t& i,
                                    Cursor& cursor, bool select_passes) {
    const auto& [keys, n, values, groupkeys, products, m] = pass;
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
    // before it, the usual case where such runs lie between the groups.
    // With `select`, whether each such run is passed is taken without a
    // branch (see own_run).
    int64_t passes = 0;
    if (select_passes)
        take_between<kWidth, true>(at, f, g, p, most, c, rest, taken, end, passes);
    else
        take_between<kWidth, false>(at, f, g, p, most, c, rest, taken, end, passes);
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
    if (taken == 0) return InOrder{block, false, 0, 0};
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
    return InOrder{SortedBlock{block.length - c, block.starts >> c}, strays, between - in_turn,
                   passes};
}

// What a block's merge found.
struct Merged {
    int64_t passed; // groups that had no run
    bool regular;   // every run had the next group, and all were one length
};

// How many of the eight group keys at g, from the first on, are below r or
// NaN: 0 to 8.
ALWAYS_INLINE int64_t leading_below(const double* g, __m128d r) {
    const unsigned below =
        eight_bits(_mm_cmpnge_pd(_mm_loadu_pd(g), r), _mm_cmpnge_pd(_mm_loadu_pd(g + 2), r),
                   _mm_cmpnge_pd(_mm_loadu_pd(g + 4), r), _mm_cmpnge_pd(_mm_loadu_pd(g + 6), r));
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
    const unsigned below = eight_bits(_mm_cmplt_pd(g.k01, r), _mm_cmplt_pd(g.k23, r),
                                      _mm_cmplt_pd(g.k45, r), _mm_cmplt_pd(g.k67, r));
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
ALWAYS_INLINE Merged merge_runs(const SortedBlock& block, const Pass& pass, int64_t& i,
                                Cursor& cursor) {
    const auto& [keys, n, values, groupkeys, products, m] = pass;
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
            // Run e0's group lies past these eight: take run c alone. Its
            // own may lie past them too, after many groups with no
            // elements: then it is searched for (see "Groups with no
            // elements").
            if (lead0 != 0) start = base + c;
            i = lead0 == 8 ? first_not_below(groupkeys, i + 8, m, r0, products) : i + lead0;
            if (i == m) break;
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

} // namespace tavrel

#endif
