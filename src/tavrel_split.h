/*
 * tavrel_split.h - one aggregation cut into independent calls, for hosts
 * that run them on several threads, with the same bits as one call.
 *
 * Header only: it is compiled into the host, calls nothing of the module's
 * but `aggregation` itself (through the pointer the host resolved), and
 * allocates nothing. C99 and C++.
 *
 *   tavrel_part parts[16];
 *   size_t count = tavrel_split(keys, &nkeys, &ngroups, values, groupkeys, products,
 *                               16, parts);
 *   // on each of `count` threads, part p:
 *   //     ok[p] = tavrel_part_in_order(keys, groupkeys, &parts[p]);
 *   // once every thread is done: if every ok[p] is true, on each thread:
 *   //     tavrel_aggregate_part(agg, keys, values, groupkeys, products, &parts[p]);
 *   // otherwise one call, agg(keys, &nkeys, &ngroups, values, groupkeys, products).
 *
 * Why the order check. One call's pass keeps a cursor into the elements
 * that only moves forward, so, when the keys do not ascend, what a group
 * sees can depend on any element before it: an early key above all the
 * others stops every later scan there. Calls that start in the middle
 * cannot know that. When both key lists ascend (each key at least the one
 * before it, NaN keys left out: they match nothing and end no scan, so
 * they can sit anywhere), each group's product depends only on the
 * elements of its own key, and a cut between two parts is exact when it
 * separates the keys cleanly (see tavrel_split). The split checks that
 * around each cut, which is cheap; whether each part ascends within itself
 * is a read of all its keys, which `tavrel_part_in_order` does on the
 * part's own thread. A call over parts that have not all passed the check
 * may differ from one call; one call is always right.
 *
 * Where products is given by the caller and updated in place, check every
 * part before any part is called (as above), or keep a copy of the
 * products to start again from if a check fails.
 */
#ifndef TAVREL_SPLIT_H
#define TAVREL_SPLIT_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "tavrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One independent call: elements [first_key, first_key + nkeys) and groups
 * [first_group, first_group + ngroups) of the whole call's arrays. */
typedef struct tavrel_part {
    int64_t first_key;
    int64_t nkeys;
    int64_t first_group;
    int64_t ngroups;
} tavrel_part;

/* NaN keys a cut looks past, on each side, to find the keys around it; a
 * cut inside a longer run of NaN keys is not made. */
#define TAVREL_SPLIT_NAN_RUN 256
/* At most this many parts are made. */
#define TAVREL_SPLIT_MAX_PARTS 65536

/* What follows up to tavrel_split is the split's own machinery. */

/* The positions a count covers, as the module reads it: ceil(count) for a
 * positive count, none for zero, negative and NaN, and INT64_MAX for counts
 * too large for any array. */
static inline int64_t tavrel_cut_covered(double count) {
    int64_t whole;
    if (!(count > 0)) return 0;
    if (!(count < 9223372036854775808.0)) return INT64_MAX;
    whole = (int64_t)count;
    return (double)whole < count ? whole + 1 : whole;
}

/* The first position from `from` on, below `to`, whose key is not NaN, or
 * `to`; -1 if more than TAVREL_SPLIT_NAN_RUN keys would have to be read. */
static inline int64_t tavrel_cut_next(const double* a, int64_t from, int64_t to) {
    int64_t p;
    for (p = from; p < to; ++p) {
        if (p - from >= TAVREL_SPLIT_NAN_RUN) return -1;
        if (a[p] == a[p]) return p;
    }
    return to;
}

/* The last position below `to` whose key is not NaN, or -1 if there is
 * none; -2 if more than TAVREL_SPLIT_NAN_RUN keys would have to be read. */
static inline int64_t tavrel_cut_prev(const double* a, int64_t to) {
    int64_t p;
    for (p = to - 1; p >= 0; --p) {
        if (to - 1 - p >= TAVREL_SPLIT_NAN_RUN) return -2;
        if (a[p] == a[p]) return p;
    }
    return -1;
}

/* The key at i, or, where it is NaN, the first one after it that is not
 * (NaN keys can be taken to sit with the key that follows them), +infinity
 * past the last; 0 if more than TAVREL_SPLIT_NAN_RUN keys would have to be
 * read. Where the keys ascend, this ascends without exception. */
static inline int tavrel_cut_key(const double* a, int64_t i, int64_t n, double* key) {
    const int64_t p = tavrel_cut_next(a, i, n);
    if (p < 0) return 0;
    *key = p < n ? a[p] : HUGE_VAL;
    return 1;
}

/* The first position in [lo, hi) whose key (as tavrel_cut_key gives it) is
 * not below x (a lower bound), or is above it (an upper bound), or hi. A
 * key hidden by a long run of NaN keys counts as above all, where NaN keys
 * sorted last belong, so that a search that lands among them goes on
 * before them. Exact where the keys ascend; elsewhere only a guess, which
 * the check of the cut then judges. */
static inline int64_t tavrel_cut_bound(const double* a, int64_t lo, int64_t hi, int64_t n, double x,
                                       int upper) {
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        double key = HUGE_VAL;
        (void)tavrel_cut_key(a, mid, n, &key);
        if (upper ? !(key > x) : key < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

enum { TAVREL_CUT_NO = 0, TAVREL_CUT_YES = 1, TAVREL_CUT_DISORDER = 2 };

/*
 * Whether elements [0, e) and groups [0, c) can be called apart from the
 * rest, given that both key lists ascend (NaN keys left out). With a the
 * last key before e and b the first from e on (NaN keys skipped), and
 * c_lo <= c where the groups of keys above a begin:
 *
 *  - a < b: no key has elements on both sides;
 *  - the groups before c_lo are at most a, and at most one of them is a
 *    (when b exists): a later group of key a gets nothing in one call,
 *    since the first one's scan ends on b, but would take a's factors again
 *    in a call that ends before b. Without b, every group of key a takes
 *    them, in one call too, so all of them stay before the cut;
 *  - the groups from c_lo on are above a, but for repeats of a's group when
 *    c is c_lo and b exists (they get nothing either way);
 *  - the groups before c are below b: their elements are all before e;
 *  - the last group before c is at most the first one from c on.
 *
 * Then every group's elements lie in its own part, and its product there
 * takes them as in one call. TAVREL_CUT_DISORDER: keys or group keys around
 * the cut do not ascend.
 */
static inline int tavrel_cut_check(const double* keys, int64_t n, const double* groupkeys,
                                   int64_t m, int64_t e, int64_t c_lo, int64_t c) {
    const int64_t pa = tavrel_cut_prev(keys, e), pb = tavrel_cut_next(keys, e, n);
    const int64_t gp = tavrel_cut_prev(groupkeys, c), gn = tavrel_cut_next(groupkeys, c, m);
    int has_a, has_b;
    double a = 0, b = 0;
    if (pa == -2 || pb == -1 || gp == -2 || gn == -1) return TAVREL_CUT_NO;
    has_a = pa >= 0;
    has_b = pb < n;
    if (has_a) a = keys[pa];
    if (has_b) b = keys[pb];
    if (has_a && has_b && !(a < b)) return a > b ? TAVREL_CUT_DISORDER : TAVREL_CUT_NO;
    if (gp >= 0 && gn < m && groupkeys[gp] > groupkeys[gn]) return TAVREL_CUT_DISORDER;
    if (gp >= 0 && has_b && !(groupkeys[gp] < b)) return TAVREL_CUT_NO;
    if (has_a) {
        const int64_t q = tavrel_cut_prev(groupkeys, c_lo), r = tavrel_cut_next(groupkeys, c_lo, m);
        if (c < c_lo || q == -2 || r == -1) return TAVREL_CUT_NO;
        if (q >= 0 && groupkeys[q] > a) return TAVREL_CUT_NO;
        if (r < m && !(groupkeys[r] > a) &&
            !(groupkeys[r] == a && has_b && q >= 0 && groupkeys[q] == a && c == c_lo))
            return TAVREL_CUT_NO;
        if (q >= 0 && groupkeys[q] == a && has_b) {
            const int64_t qq = tavrel_cut_prev(groupkeys, q);
            if (qq == -2 || (qq >= 0 && !(groupkeys[qq] < a))) return TAVREL_CUT_NO;
        }
    }
    return TAVREL_CUT_YES;
}

/* The cut nearest to where the merged order of elements and groups reaches
 * t, as (*e, *c): elements [0, *e) and groups [0, *c) before it. */
static inline int tavrel_cut_near(const double* keys, int64_t n, const double* groupkeys, int64_t m,
                                  int64_t t, int64_t* e, int64_t* c) {
    /* Where the merge of the two lists reaches t: an element goes before a
     * group whose key is not below its own. */
    int64_t lo = t > m ? t - m : 0, hi = t < n ? t : n;
    int64_t c_lo, c_hi, pa, pb;
    int moved = 0;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        /* A key hidden by a long run of NaN keys counts as above all. */
        double key = HUGE_VAL, group = HUGE_VAL;
        (void)tavrel_cut_key(keys, mid, n, &key);
        (void)tavrel_cut_key(groupkeys, t - mid - 1, m, &group);
        if (key <= group)
            lo = mid + 1;
        else
            hi = mid;
    }
    *e = lo;

    /* Inside a run of equal keys the cut moves to the nearer end of it. */
    for (;;) {
        pa = tavrel_cut_prev(keys, *e);
        pb = tavrel_cut_next(keys, *e, n);
        if (pa == -2 || pb == -1) return TAVREL_CUT_NO;
        if (pa < 0 || pb >= n || keys[pa] < keys[pb]) break;
        if (keys[pa] > keys[pb]) return TAVREL_CUT_DISORDER;
        if (moved) return TAVREL_CUT_NO;
        {
            const double run = keys[pa];
            const int64_t first = tavrel_cut_bound(keys, 0, pa, n, run, 0);
            const int64_t past = tavrel_cut_bound(keys, pb, n, n, run, 1);
            *e = *e - first <= past - *e ? first : past;
            moved = 1;
        }
    }

    /* The groups: those up to a (only one of key a, if b follows) before the
     * cut, those from b on after it, and those in between, which have no
     * elements, on the side the balance wants. */
    if (pa >= 0) {
        const double a = keys[pa];
        if (pb < n) {
            double next;
            c_lo = tavrel_cut_bound(groupkeys, 0, m, m, a, 0);
            if (!tavrel_cut_key(groupkeys, c_lo, m, &next)) return TAVREL_CUT_NO;
            if (next == a) {
                /* The first group of key a goes before the cut; any repeat of
                 * it, which gets nothing, after it. */
                c_lo = tavrel_cut_next(groupkeys, c_lo, m) + 1;
                if (!tavrel_cut_key(groupkeys, c_lo, m, &next)) return TAVREL_CUT_NO;
            }
            c_hi = next == a ? c_lo : tavrel_cut_bound(groupkeys, c_lo, m, m, keys[pb], 0);
        } else {
            c_lo = tavrel_cut_bound(groupkeys, 0, m, m, a, 1);
            c_hi = m;
        }
    } else {
        c_lo = 0;
        c_hi = pb < n ? tavrel_cut_bound(groupkeys, 0, m, m, keys[pb], 0) : m;
    }
    *c = t - *e;
    if (*c < c_lo) *c = c_lo;
    if (*c > c_hi) *c = c_hi;
    return tavrel_cut_check(keys, n, groupkeys, m, *e, c_lo, *c);
}

/* Whether [a, a + an) and [b, b + bn) (counts of doubles) share a byte. */
static inline int tavrel_cut_overlap(const void* a, int64_t an, const void* b, int64_t bn) {
    const uintptr_t a0 = (uintptr_t)a, b0 = (uintptr_t)b;
    return a0 < b0 + (uintptr_t)bn * sizeof(double) && b0 < a0 + (uintptr_t)an * sizeof(double);
}

/*
 * tavrel_split - cuts one call of `aggregation` (the same six arguments)
 * into at most max_parts consecutive parts, written to parts[], and returns
 * how many it made: at least one (when max_parts is at least one), in
 * order, together covering every element and group the call covers.
 *
 * Calling `aggregation` on every part (tavrel_aggregate_part), in any order
 * or all at once, gives the same bits as the one call, provided every part
 * passes tavrel_part_in_order. The parts are balanced by elements and
 * groups together, and each cut is moved to where it is exact: out of a run
 * of equal keys, with the groups arranged around it as tavrel_cut_check
 * says. Where no exact cut is found near a wanted one it is left out, so
 * there may be fewer parts, down to one: where the keys around a cut do not
 * ascend, where products shares memory with anything the call reads (the
 * call is then one step-by-step pass), or where a count is huge. A single
 * part is the whole call, and needs no check.
 *
 * It reads a few keys around each cut (binary searches), nothing else.
 */
static inline size_t tavrel_split(const double* keys, const double* nkeys, const double* ngroups,
                                  const double* values, const double* groupkeys,
                                  const double* products, size_t max_parts, tavrel_part* parts) {
    const int64_t n = tavrel_cut_covered(*nkeys), m = tavrel_cut_covered(*ngroups);
    const int64_t limit = (int64_t)1 << 50; /* far beyond any array; keeps sums exact */
    int64_t w, step, rest, k, count, e_prev = 0, c_prev = 0;
    size_t made = 0;
    if (max_parts == 0) return 0;
    parts[0].first_key = 0;
    parts[0].nkeys = n;
    parts[0].first_group = 0;
    parts[0].ngroups = m;
    if (max_parts == 1 || n == 0 || m == 0 || n > limit || m > limit) return 1;
    if (tavrel_cut_overlap(products, m, keys, n) || tavrel_cut_overlap(products, m, values, n) ||
        tavrel_cut_overlap(products, m, groupkeys, m) ||
        tavrel_cut_overlap(products, m, nkeys, 1) || tavrel_cut_overlap(products, m, ngroups, 1))
        return 1;
    count = max_parts < TAVREL_SPLIT_MAX_PARTS ? (int64_t)max_parts : TAVREL_SPLIT_MAX_PARTS;

    /* Cut k is wanted where the merged order reaches k/count of n + m. */
    w = n + m;
    step = w / count;
    rest = w % count;
    for (k = 1; k < count; ++k) {
        const int64_t t = k * step + k * rest / count;
        int64_t e, c;
        const int found = tavrel_cut_near(keys, n, groupkeys, m, t, &e, &c);
        if (found == TAVREL_CUT_DISORDER) {
            made = 0;
            e_prev = c_prev = 0;
            break;
        }
        if (found != TAVREL_CUT_YES || e < e_prev || c < c_prev || (e == e_prev && c == c_prev) ||
            (e == n && c == m))
            continue;
        parts[made].nkeys = e - parts[made].first_key;
        parts[made].ngroups = c - parts[made].first_group;
        ++made;
        parts[made].first_key = e;
        parts[made].first_group = c;
        e_prev = e;
        c_prev = c;
    }
    if (made == 0) parts[0].first_key = parts[0].first_group = 0;
    parts[made].nkeys = n - parts[made].first_key;
    parts[made].ngroups = m - parts[made].first_group;
    return (size_t)made + 1;
}

/* Whether a's keys ascend: each at least the last one before it that is
 * not NaN. Eight keys a step, each against the one before, while none is
 * NaN and none descends (a NaN fails its compare); one at a time where one
 * does, which settles it. */
static inline int tavrel_cut_ascending(const double* a, int64_t n) {
    double last = -HUGE_VAL;
    int64_t j = 0;
    for (;;) {
        int64_t stop;
        while (n - j >= 8) {
            const double* p = a + j;
            if (!(p[0] >= last && p[1] >= p[0] && p[2] >= p[1] && p[3] >= p[2] && p[4] >= p[3] &&
                  p[5] >= p[4] && p[6] >= p[5] && p[7] >= p[6]))
                break;
            last = p[7];
            j += 8;
        }
        stop = n - j > 8 ? j + 8 : n;
        for (; j < stop; ++j) {
            if (a[j] < last) return 0;
            if (a[j] == a[j]) last = a[j];
        }
        if (j == n) return 1;
    }
}

/* a + i, or a itself where i is 0: a host may give an array of no
 * positions as a null pointer (the module reads nothing of it), and adding
 * even 0 to a null pointer is undefined in C. */
static inline const double* tavrel_cut_at(const double* a, int64_t i) {
    return i ? a + i : a;
}

/* Whether the part's keys and group keys ascend (NaN keys left out). Reads
 * every key of the part once. */
static inline int tavrel_part_in_order(const double* keys, const double* groupkeys,
                                       const tavrel_part* part) {
    return tavrel_cut_ascending(tavrel_cut_at(keys, part->first_key), part->nkeys) &&
           tavrel_cut_ascending(tavrel_cut_at(groupkeys, part->first_group), part->ngroups);
}

/* Calls `aggregation` (fn) on one part of the call. */
static inline void tavrel_aggregate_part(tavrel_aggregation_fn fn, const double* keys,
                                         const double* values, const double* groupkeys,
                                         double* products, const tavrel_part* part) {
    const double nkeys = (double)part->nkeys, ngroups = (double)part->ngroups;
    fn(tavrel_cut_at(keys, part->first_key), &nkeys, &ngroups,
       tavrel_cut_at(values, part->first_key), tavrel_cut_at(groupkeys, part->first_group),
       part->first_group ? products + part->first_group : products);
}

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_SPLIT_H */
