// The sorted stretch: from where the pass stands, as long as the element
// keys ascend (NaN keys aside) and the group keys do not descend, the pass
// is a merge of the runs of equal element keys with the group keys.
//
// There the pass comes down to this. A run of key r goes to the first group
// whose key is not below r, if that key equals r; the groups below r before
// it have no run, their scans ending on the first key above theirs; a run
// no group has is passed over; a NaN key is passed over too. So the runs
// are taken in order from 64-key blocks, two at a time:
//
//   - the usual pair goes to the next two groups, which one compare shows;
//   - a pair where one run is the next group's and the other lies between
//     groups takes one compare more;
//   - otherwise each run's group is found among the next four by counting
//     the keys below it, with no branch;
//   - a run whose group lies further on is taken on its own, skipping
//     groups eight at a time;
//   - a run that goes on past its block is followed to its end by a search
//     for the first key that differs.
//
// Short runs are multiplied two at a time, side by side, with no branch on
// their lengths; long ones are queued and multiplied four at a time.
//
// The runs' keys must ascend. A pair that goes to the next two groups in
// turn does (the group keys are checked to ascend, ahead); any other run is
// checked against the key before it as it is taken.
//
// The stretch ends before anything it cannot take so: keys out of order,
// two NaN keys in a row, group keys out of order or NaN, the last elements,
// where runs may reach the end. It then hands over to the scan of one group
// at a time, in exactly the state that scan would have reached: the next
// group and the cursor. docs/design.md tells the whole of it.
#ifndef TAVREL_MERGE_H
#define TAVREL_MERGE_H

#include <emmintrin.h>

#include "blocks.h"
#include "groups.h"
#include "multiply.h"
#include "pass.h"

namespace tavrel {

// Reads reach at most this many elements past a block: its scan compares
// the key after it, and a short run's last factors are multiplied as a
// group of kShortRun from a run that begins inside it.
constexpr int64_t kSlack = kShortRun;

// A block's last run is followed to its end by a search, not taken into
// the next block, once it has at least this many keys in the block.
constexpr int64_t kLongTail = 16;

// A run taken on its own is queued, to be multiplied beside others, if it
// is longer than this.
constexpr int64_t kQueuedRun = 8;

// Where the scan of one group at a time should try the sorted stretch
// again: once it has reached both this group and this cursor.
struct Retry {
    int64_t group, start;
};

class SortedStretch {
  public:
    ALWAYS_INLINE explicit SortedStretch(Pass& p)
        : p_(p), keys_(p.keys), values_(p.values), gk_(p.groupkeys), products_(p.products), n_(p.n),
          m_(p.m), at_(p.start), base_(p.group), first_start_(p.start), first_group_(p.group),
          groups_(p.groupkeys, p.m, p.group) {}

    // Takes the stretch and leaves the pass where it ends.
    //
    // One loop, each turn one step: multiply the queued runs, take a run on
    // its own, take runs in pairs, follow a block's last run, or scan the
    // next block. Each step is written once, so that the loop stays small.
    ALWAYS_INLINE Retry run() {
        Retry retry{INT64_MAX, INT64_MAX}; // by default, never
        uint64_t starts = 1;               // the runs of the block
        int64_t c = 0;                     // where its next run begins
        int64_t width = 0; // its longest closed run, as a power of two; 0 if longer than 32
        bool flush = false, stop = false, single = false, tail = false;
        for (;;) {
            if (flush) {
                queue_.flush();
                flush = false;
            }
            if (stop) break;
            Event event = Event::kDone;
            if (single) {
                event = take_run(single_.first, single_.end);
                if (event == Event::kDone) {
                    single = false;
                    c = single_.end - at_;
                    if (c >= kBlock) { // the run went past the block
                        at_ += c;
                        c = 0;
                        starts = 1;
                    }
                    if (base_ == m_) stop = flush = true; // no group is left
                    continue;
                }
            } else if (several_runs(starts >> c)) {
                const int64_t from = c;
                event = width == 1    ? take_pairs<1, false>(starts, c)
                        : width == 2  ? take_pairs<2, false>(starts, c)
                        : width == 4  ? take_pairs<4, false>(starts, c)
                        : width == 8  ? take_pairs<8, false>(starts, c)
                        : width == 16 ? take_pairs<16, false>(starts, c)
                        : width == 32 ? take_pairs<32, false>(starts, c)
                                      : take_pairs<32, true>(starts, c);
                // One closed run left over: the next block begins with it,
                // unless no pair was taken.
                if (event == Event::kDone && several_runs(starts >> c)) {
                    if (c != from) {
                        starts = 1;
                        tail = false;
                        continue;
                    }
                    single_ = {at_ + c, at_ + next_start(starts, c)};
                    event = Event::kSingle;
                }
            } else if (tail) {
                // The block's last run, if long, is followed to its end.
                tail = false;
                if (kBlock - c >= kLongTail) {
                    const int64_t j = at_ + c;
                    single_ = {j, run_end(keys_, at_ + kBlock, n_, keys_[j])};
                    single = single_.end < n_;
                    stop = flush = !single;
                }
                continue;
            } else {
                // The next block begins at the last run.
                at_ += c;
                c = 0;
                starts = 1;
                if (n_ - at_ < kBlock + kSlack) {
                    stop = flush = true;
                    continue;
                }
                // A run that looks long is followed to its end at once.
                if (keys_[at_ + kLongTail - 1] == keys_[at_]) {
                    const int64_t e = run_end(keys_, at_ + 1, n_, keys_[at_]);
                    if (e - at_ >= kLongTail) {
                        single_ = {at_, e};
                        single = e < n_;
                        stop = flush = !single;
                        continue;
                    }
                }
                starts = run_starts(keys_ + at_);
                tail = true;
                width = closed_runs_within<1>(starts)    ? 1
                        : closed_runs_within<2>(starts)  ? 2
                        : closed_runs_within<4>(starts)  ? 4
                        : closed_runs_within<8>(starts)  ? 8
                        : closed_runs_within<16>(starts) ? 16
                        : closed_runs_within<32>(starts) ? 32
                                                         : 0;
                continue;
            }
            if (event == Event::kSingle) {
                single = true;
            } else if (event == Event::kFlush) {
                flush = true;
            } else if (event == Event::kOutOfOrder) {
                retry = Retry{groups_.end + 1, 0};
                stop = flush = true;
            } else if (event == Event::kDisorder) {
                retry = Retry{0, single_.first + 1};
                stop = flush = true;
            }
        }
        at_ += c;
        finish();
        return retry;
    }

  private:
    // What ends a step.
    enum class Event {
        kDone,       // the step is done
        kSingle,     // single_ is to be taken on its own
        kFlush,      // the queued runs must be multiplied first
        kOutOfOrder, // the group key after the checked ones is out of order or NaN
        kDisorder,   // single_ breaks the order of the keys
    };

    // Where the run that begins at offset c ends: where the next begins.
    static ALWAYS_INLINE int64_t next_start(uint64_t starts, int64_t c) {
        return __builtin_ctzll(starts & (~uint64_t{1} << c));
    }

    // Takes the run [j, e), whose end is known, on its own: first skipping
    // groups eight at a time while all eight are below it, then counting
    // those below it among the next eight (one at a time where fewer are
    // checked). Long runs are queued; short ones multiplied at once. Does
    // nothing if the run breaks the order of the keys, the queue must be
    // multiplied first, or the run's group lies past a group key that is
    // out of order.
    //
    // A NaN key is a run no group takes, if the keys either side of it
    // ascend. But where the key after it equals the key before it, the
    // group of that key (the one before base_) has not seen the last of its
    // keys: base_ goes back to it, so that the run after the NaN finds it,
    // once the queue no longer holds that group.
    ALWAYS_INLINE Event take_run(int64_t j, int64_t e) {
        const double r = keys_[j];
        if (r != r) {
            const double next = keys_[j + 1];
            if (taken_ && !(last_ <= next)) return Event::kDisorder;
            if (next != next) return Event::kDisorder;
            if (taken_ && base_ > first_group_ && next == gk_[base_ - 1]) {
                if (queue_.holds(products_ + base_ - 1)) return Event::kFlush;
                --base_;
            }
            return Event::kDone;
        }
        // Not below the last key taken: equal to it only where NaN keys
        // came between, and the group of that key goes on.
        if (taken_ && !(r >= last_)) return Event::kDisorder;
        int64_t g = base_;
        for (;;) {
            if (g + kWindow > groups_.end && !checked_to(g + kWindow)) {
                while (g < groups_.end && gk_[g] < r)
                    ++g;
                if (g == groups_.end && g < m_) return Event::kOutOfOrder;
                break;
            }
            if (gk_[g + kWindow - 1] < r) {
                g += kWindow;
                continue;
            }
            g += below(Window(gk_ + g), _mm_set1_pd(r));
            break;
        }
        if (g < m_ && gk_[g] == r) {
            double* to = products_ + g;
            // A run followed by a NaN key may go on after it, and the rest
            // would wait on the queue: it is multiplied at once.
            if (e - j > kQueuedRun && keys_[e] == keys_[e]) {
                if (queue_.full()) return Event::kFlush;
                queue_.push(to, values_ + j, e - j);
            } else {
                multiply_run(to, values_ + j, e - j);
            }
            ++g;
        }
        base_ = g;
        last_ = r;
        taken_ = true;
        return Event::kDone;
    }

    // Whether the group keys up to `end` are checked, checking more if
    // need be.
    ALWAYS_INLINE bool checked_to(int64_t end) {
        while (groups_.end < end)
            if (!groups_.extend()) return false;
        return true;
    }

    // Takes the closed runs of a block from offset c two at a time, each of
    // at most kWidth elements unless kLong, where longer runs are queued.
    // Stops where a run must be taken on its own (its group lies further
    // on, it is NaN or breaks the order, or the group keys it meets are not
    // checked yet), where one closed run is left, or where the queue must
    // be multiplied.
    //
    // The runs' groups are base_ or later, and no queued run goes to those,
    // so the queue need not be asked whether it holds them.
    template <int64_t kWidth, bool kLong>
    ALWAYS_INLINE Event take_pairs(uint64_t starts, int64_t& at_run) {
        const double* const k = keys_ + at_;
        const double* const f = values_ + at_;
        const double* const last_four = gk_ + groups_.end - 4; // the last checked window of four
        const double* const last_eight = gk_ + groups_.end - kWindow; // and of eight
        const double* g = gk_ + base_;
        double* p = products_ + base_;
        uint64_t c = static_cast<uint64_t>(at_run);
        uint64_t rest = starts & (~uint64_t{1} << c); // runs after the one at c
        // The key of the last run taken, in the high lane.
        __m128d before = _mm_set1_pd(taken_ ? last_ : -__builtin_inf());
        Event event = Event::kDone;
        while (several_runs(rest)) {
            uint64_t e0 = static_cast<uint64_t>(__builtin_ctzll(rest));
            uint64_t after = rest & (rest - 1);
            uint64_t e1 = static_cast<uint64_t>(__builtin_ctzll(after));
            if (g > last_four) {
                event = Event::kSingle;
                break;
            }
            if (!kLong) {
                // Pairs that go to the next two groups, the usual case, in
                // a loop of their own. (Their keys then ascend.)
                __m128d r = _mm_loadh_pd(_mm_load_sd(k + c), k + e0);
                if (kWidth == 1) {
                    // Every closed run is one key: eight at a time while
                    // the keys are the next eight groups'.
                    const uint64_t last = static_cast<uint64_t>(63 - __builtin_clzll(starts));
                    const uint64_t first = c;
                    while (c + 8 <= last && g + 8 <= last_four + 4) {
                        const double* kc = k + c;
                        const __m128d eq01 = _mm_cmpeq_pd(_mm_loadu_pd(kc), _mm_loadu_pd(g));
                        const __m128d eq23 =
                            _mm_cmpeq_pd(_mm_loadu_pd(kc + 2), _mm_loadu_pd(g + 2));
                        const __m128d eq45 =
                            _mm_cmpeq_pd(_mm_loadu_pd(kc + 4), _mm_loadu_pd(g + 4));
                        const __m128d eq67 =
                            _mm_cmpeq_pd(_mm_loadu_pd(kc + 6), _mm_loadu_pd(g + 6));
                        if (_mm_movemask_pd(
                                _mm_and_pd(_mm_and_pd(eq01, eq23), _mm_and_pd(eq45, eq67))) != 3)
                            break;
                        const double* fc = f + c;
                        _mm_storeu_pd(p, _mm_mul_pd(_mm_loadu_pd(p), _mm_loadu_pd(fc)));
                        _mm_storeu_pd(p + 2, _mm_mul_pd(_mm_loadu_pd(p + 2), _mm_loadu_pd(fc + 2)));
                        _mm_storeu_pd(p + 4, _mm_mul_pd(_mm_loadu_pd(p + 4), _mm_loadu_pd(fc + 4)));
                        _mm_storeu_pd(p + 6, _mm_mul_pd(_mm_loadu_pd(p + 6), _mm_loadu_pd(fc + 6)));
                        g += 8, p += 8, c += 8;
                    }
                    if (c != first) {
                        rest = starts & (~uint64_t{1} << c);
                        before = _mm_load1_pd(k + c - 1);
                    }
                    if (!several_runs(rest)) break;
                    e0 = static_cast<uint64_t>(__builtin_ctzll(rest));
                    after = rest & (rest - 1);
                    e1 = static_cast<uint64_t>(__builtin_ctzll(after));
                    if (g > last_four) {
                        event = Event::kSingle;
                        break;
                    }
                    r = _mm_loadh_pd(_mm_load_sd(k + c), k + e0);
                }
                const int next = _mm_movemask_pd(_mm_cmpeq_pd(r, _mm_loadu_pd(g)));
                if (next == 3) {
                    multiply_next_two<kWidth>(p, f + c, static_cast<int64_t>(e0 - c), f + e0,
                                              static_cast<int64_t>(e1 - e0));
                    g += 2;
                    p += 2;
                    before = r;
                    c = e1;
                    rest = after & (after - 1);
                    continue;
                }
                // One run the next group's and the other between groups,
                // no group's: the usual way keys no group has come. Before
                // the next group's (it then ascends from the last taken,
                // as above), or after it and before the group after that.
                const double r0 = k[c], r1 = k[e0];
                const bool stray_after = next == 1 && r0 < r1 && r1 < g[1];
                const bool stray_before = next == 0 && r1 == g[0] && r0 < r1 &&
                                          r0 > _mm_cvtsd_f64(_mm_unpackhi_pd(before, before));
                if (stray_after || stray_before) {
                    double* const to0 = stray_after ? p : &scratch_;
                    double* const to1 = stray_after ? &scratch_ : p;
                    multiply_pair<kWidth>(
                        to0, stray_after ? p : &one_, f + c, static_cast<int64_t>(e0 - c), to1,
                        stray_after ? &one_ : p, f + e0, static_cast<int64_t>(e1 - e0));
                    g += 1;
                    p += 1;
                    before = r;
                    c = e1;
                    rest = after & (after - 1);
                    continue;
                }
            }
            // Any other pair. The runs' keys must ascend from the last one
            // taken (so neither is NaN); then how many of the next four
            // group keys are below each run, and whether the key after
            // those equals it.
            const __m128d r = _mm_loadh_pd(_mm_load_sd(k + c), k + e0);
            const __m128i w01 = _mm_castpd_si128(_mm_loadu_pd(g));
            const __m128i w23 = _mm_castpd_si128(_mm_loadu_pd(g + 2));
            const __m128d from = _mm_shuffle_pd(before, r, 1);
            const __m128i below01 = _mm_add_epi64(
                _mm_castpd_si128(_mm_cmplt_pd(_mm_castsi128_pd(_mm_shuffle_epi32(w01, 0x44)), r)),
                _mm_castpd_si128(_mm_cmplt_pd(_mm_castsi128_pd(_mm_shuffle_epi32(w01, 0xee)), r)));
            const __m128i below23 = _mm_add_epi64(
                _mm_castpd_si128(_mm_cmplt_pd(_mm_castsi128_pd(_mm_shuffle_epi32(w23, 0x44)), r)),
                _mm_castpd_si128(_mm_cmplt_pd(_mm_castsi128_pd(_mm_shuffle_epi32(w23, 0xee)), r)));
            const __m128i count =
                _mm_sub_epi64(_mm_setzero_si128(), _mm_add_epi64(below01, below23));
            const int64_t c0 = _mm_cvtsi128_si64(count);
            const int64_t c1 = _mm_cvtsi128_si64(_mm_unpackhi_epi64(count, count));
            const int order = _mm_movemask_pd(_mm_cmplt_pd(from, r));
            if (kLong && queue_.nearly_full()) {
                event = Event::kFlush;
                break;
            }
            if (kLong && k[e1] != k[e1]) { // a NaN key after the pair: see take_run
                event = Event::kSingle;
                break;
            }
            if (((c0 | c1) & 4) != 0 || order != 3) {
                // Run c on its own, if its key ascends from the last one
                // taken: skipping groups eight at a time while all eight
                // are below it, then counting those below it among the
                // next eight. Near the end of the checked groups, or for a
                // key out of order or NaN, the run is left to take_run.
                if ((order & 1) == 0) {
                    event = Event::kSingle;
                    break;
                }
                const double r0 = _mm_cvtsd_f64(r);
                const double* q = g;
                while (q <= last_eight && q[kWindow - 1] < r0)
                    q += kWindow;
                if (q > last_eight) {
                    event = Event::kSingle;
                    break;
                }
                q += below(Window(q), _mm_unpacklo_pd(r, r));
                const bool own = *q == r0;
                double* const to = own ? p + (q - g) : &scratch_;
                int64_t n = static_cast<int64_t>(e0 - c);
                if (kLong && own && n > kWidth) {
                    queue_.push(to, f + c, n);
                } else {
                    if (n > kWidth) n = 1; // a long run no group has
                    multiply_pair<kWidth>(to, own ? to : &one_, f + c, n, &scratch_, &one_, f + c,
                                          1);
                }
                const int64_t past = (q - g) + own;
                g += past;
                p += past;
                before = _mm_unpacklo_pd(r, r);
                c = e0;
                rest = after;
                continue;
            }
            const int matched =
                _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadh_pd(_mm_load_sd(g + c0), g + c1), r));
            double* to0 = matched & 1 ? p + c0 : &scratch_;
            double* to1 = matched & 2 ? p + c1 : &scratch_;
            int64_t n0 = static_cast<int64_t>(e0 - c), n1 = static_cast<int64_t>(e1 - e0);
            if (kLong) {
                if (n0 > kWidth) {
                    if (to0 != &scratch_) queue_.push(to0, f + c, n0);
                    to0 = &scratch_, n0 = 1;
                }
                if (n1 > kWidth) {
                    if (to1 != &scratch_) queue_.push(to1, f + e0, n1);
                    to1 = &scratch_, n1 = 1;
                }
            }
            multiply_pair<kWidth>(to0, to0 == &scratch_ ? &one_ : to0, f + c, n0, to1,
                                  to1 == &scratch_ ? &one_ : to1, f + e0, n1);
            const int64_t past = c1 + (matched >> 1); // the next group above both runs
            g += past;
            p += past;
            before = r;
            c = e1;
            rest = after & (after - 1);
        }
        const auto at = static_cast<int64_t>(c);
        if (event == Event::kSingle) single_ = {at_ + at, at_ + next_start(starts, at)};
        if (at != at_run) {
            last_ = _mm_cvtsd_f64(_mm_unpackhi_pd(before, before));
            taken_ = true;
        }
        base_ = g - gk_;
        at_run = at;
        return event;
    }

    // Leaves the pass where the stretch ends, every queued run multiplied:
    // the next group the first above the last run taken, and the cursor
    // where that group's scan would begin, the first key above the key of
    // the group before it.
    ALWAYS_INLINE void finish() {
        int64_t j = at_ - 1;
        while (j >= first_start_ && keys_[j] != keys_[j])
            --j;
        if (j < first_start_) return; // nothing but NaN keys taken, if anything
        const double r = keys_[j];
        // The group of the last run taken, if it has one: the group before
        // base_, or base_ itself where a NaN key after the run sent base_
        // back to it.
        const int64_t own = base_ > first_group_ && gk_[base_ - 1] == r ? base_ - 1
                            : base_ < m_ && gk_[base_] == r             ? base_
                                                                        : -1;
        if (own >= 0) {
            // Its scan has ended on the key after the run, which is above
            // r, unless NaN keys follow the run and then a key that is not
            // above r (or none): then the scan goes on from here, as it
            // would in the pass.
            int64_t q = at_;
            while (q < n_ && keys_[q] != keys_[q])
                ++q;
            if (!(q < n_ && keys_[q] > r)) {
                resume(own, r);
                return;
            }
        }
        // Groups repeating the last run's key take nothing.
        int64_t g = base_;
        while (g < m_ && gk_[g] == r)
            ++g;
        p_.group = g;
        p_.start = scan_start(g);
    }

    // Where the scan of group g begins when the stretch ends before it:
    // the first key above the key of the group before it, the greatest of
    // the groups taken.
    ALWAYS_INLINE int64_t scan_start(int64_t g) const {
        if (g == first_group_) return first_start_;
        const double before = gk_[g - 1];
        int64_t s = at_;
        while (s > first_start_ && !(keys_[s - 1] <= before))
            --s;
        return s;
    }

    // Goes on with the scan of group g, of key r, element by element from
    // at_, and leaves the pass after it.
    ALWAYS_INLINE void resume(int64_t g, double r) {
        double* to = products_ + g;
        double q = *to;
        int64_t j = at_;
        for (; j < n_; ++j) {
            const double k = keys_[j];
            if (k > r) break;
            if (k >= r) q = q * values_[j];
        }
        *to = q;
        p_.group = g + 1;
        if (j < n_) {
            p_.start = j;
        } else {
            p_.start = scan_start(g);
            p_.limit = r;
        }
    }

    Pass& p_;
    const double* const keys_;
    const double* const values_;
    const double* const gk_;
    double* const products_;
    const int64_t n_, m_;
    int64_t at_;   // the first element not taken: where a run begins
    int64_t base_; // the first group above the runs taken (or sent back to the last one's)
    const int64_t first_start_, first_group_;
    CheckedGroups groups_;
    double last_ = 0;    // the key of the last run taken that is not NaN,
    bool taken_ = false; // if any
    struct {
        int64_t first, end;
    } single_ = {0, 0}; // a run to take on its own
    LongRuns queue_;
    double scratch_ = 0; // where runs no group has are multiplied
    const double one_ = 1.0;
};

} // namespace tavrel

#endif
