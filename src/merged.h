// The pass for calls with nothing shared with products: the form that picks
// among the mechanisms, group by group.
#ifndef TAVREL_SRC_MERGED_H
#define TAVREL_SRC_MERGED_H

#include "batches.h"
#include "blocks.h"
#include "long_runs.h"
#include "pass.h"

namespace tavrel {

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
//     taken in batches of that shape (see "Batches of one shape"), and
//     where the batches stop, the next groups are scanned plainly (see
//     kBatchRetry).
//   - When the scans change shape from group to group (their lengths vary,
//     groups have no run, or elements lie between runs), each such branch
//     would mispredict. Sorted blocks of keys are taken instead, and groups
//     move through them run by run: first the runs that belong to the next
//     groups in turn, two at a time (see take_in_order), then the rest of
//     the block merged with the groups (see merge_runs). Where a block
//     holds only one run too long to pair with another, the scan takes
//     the groups again (see leave_blocks). Where keys out of order keep
//     ending blocks after a few runs, stretches of groups are scanned
//     plainly instead (see "Keys out of order").
//
// A product is stored only if at least one element matched.
//
// Groups whose scan can be shown to change nothing are not scanned: see
// "Skipped groups" and "Groups with no elements" in pass.h.

// When at least kIrregular of the last kWindow groups scanned element by
// element changed shape, sorted blocks take the next groups.
constexpr int64_t kWindow = 16;
constexpr int64_t kIrregular = 4;

// When the groups passed over at once at the end of a window are at least
// kSparseGap, the next groups are taken in the sparse form (see "Sparse
// group lists"). It is left once kWindow groups with elements had fewer
// than kSparseGap groups without between them on average: shorter gaps,
// where their lengths vary, are taken better by sorted blocks.
constexpr int64_t kSparseGap = 16;

// When all of the last kWindow scans had one length, the next groups are
// tried in batches. Once a batch does not fit, this many groups are scanned
// plainly (scan_plainly) before the element loop looks at their shape and
// tries batches again, so that a shape that only looks regular (keys
// between the runs, say) costs little. Where a NaN key now and then stops
// the batches among groups of one size, the element loop's counts of each
// window cost more than the plain scan: at 1% NaN keys among groups of 4,
// 20 instructions an element, against 15 with the plain scan and 13.7 for
// the plain pass. Scans of no elements are not batched and go on in the
// element loop, which passes over empty groups in bulk.
constexpr int64_t kBatchRetry = 8 * kWindow;

// A sorted block shorter than this is not worth taking: the keys ahead do
// not ascend for long.
constexpr int64_t kShortBlock = 8;

// Keys out of order. A sorted block ends at the first key out of order (a
// NaN, or a key below the one before it). Where such keys lie among short
// groups every few dozen elements, blocks end after a few runs each, and
// the groups go back and forth between them and the element loop, paying
// for both: at 5% NaN keys among groups of 1 to 8, 28 instructions an
// element against the plain pass's 13. So when sorted blocks end on a key
// out of order within kOutOfOrderSpan elements of where they began, twice
// in a row, the next kWindow groups are scanned plainly (scan_plainly), and
// each time it happens again in a row, twice as many and kWindow more, up
// to kPlainMost groups. Blocks that go on for kOutOfOrderSpan elements or
// more start the count again. After each stretch the element loop looks at
// the shape once more, and so takes blocks again where keys out of order
// grow rare.
//
// The span is one block's length. With half of it, at 5% NaN keys one run
// of blocks in five went that far without meeting one and started the
// count again, and the groups after it went back to the element loop: at
// 5% NaN keys among groups of 2, 25 instructions an element, against 22
// with a whole block and the plain pass's 18.
constexpr int64_t kOutOfOrderSpan = kBlock;
constexpr int64_t kPlainMost = 31 * kWindow;

// Whether the groups go back to the scan of one group at a time instead of
// taking this block: where the keys ahead do not ascend for long (a block
// shorter than kShortBlock), where they hold one run, and where a full
// block holds two runs, the first longer than a pair of runs can be
// (kLongestPair). The block would take only that run, alone, at the
// latency of one multiplication after another and with a mispredict at
// the end of its loop, as the scan does, and with the block's compares on
// top. Where such runs come, the groups after them tend to be long too, and
// the scan took those faster than blocks. The three cases make one test:
// with a branch of its own for the last, blocks of short runs ran slower.
ALWAYS_INLINE bool leave_blocks(const SortedBlock& block) {
    const uint64_t after_first = block.starts & (block.starts - 1);
    const uint64_t after_second = after_first & (after_first - 1);
    const bool first_is_long = (after_first & ((uint64_t{2} << kLongestPair) - 1)) == 0;
    return (block.length < kShortBlock) | !several_runs(block) |
           ((after_second == 0) & (block.length == kBlock) & first_is_long);
}

// When a block had at least this many groups without a run, the next block
// takes its runs in pairs.
constexpr int64_t kPassed = 4;

// Blocks whose runs are at most this long are first taken in order (see
// take_in_order). Once a block is not taken whole that way, the next
// kInOrderRetry blocks are merged without trying.
constexpr int64_t kLongestInOrder = 8;
constexpr int64_t kInOrderRetry = 16;

// How many groups of a block's second in-order loop show whether runs that
// belong to no group come at random (see take_in_order).
constexpr int64_t kPassesSeen = 8;

ALWAYS_INLINE void pass_merged(const Pass& pass) {
    const auto& [keys, n, values, groupkeys, products, m] = pass;
    Cursor cursor;
    int64_t i = 0;
    // See "Keys out of order": how many groups the last plain stretch took,
    // or -1 after one block that ended early, or 0.
    int64_t plain = 0;
    while (i < m) {
        // Element by element, while scans keep one shape (the same number
        // of elements looked at, group after group), which the branches
        // then predict. The group whose scan a block merge left under way
        // is finished first; from then on every scan begins at the cursor,
        // and the loop below keeps the cursor in locals of its own, the
        // same scan as scan_group's with nothing else live, so that all of
        // it stays in registers: this loop carries the regular shapes.
        bool long_runs = false, blocks = false, sparse = false;
        if (cursor.at != cursor.start) long_runs = scan_group(pass, i++, cursor) >= kLongRun;
        {
            int64_t start = cursor.start, irregular = 0, last = -1, retry = i;
            double limit = cursor.limit;
            while (!long_runs && i < m) {
                const double g = groupkeys[i];
                int64_t j = start;
                if (g <= limit) { // else skipped: see "Skipped groups"
                    double p = products[i];
                    bool hit = false;
                    ALIGN_HOT_LOOP(); // see pass.h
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
                const bool same = j - start == last;
                irregular += !same;
                last = j - start;
                long_runs = last >= kLongRun && (same || last >= kMixedLongRun);
                start = j;
                if ((i & (kWindow - 1)) == 0) {
                    // Where the next group's scan would end at once, so do
                    // those after it: see "Groups with no elements". Where
                    // that passes over many, the group list is sparse.
                    if (i < m && keys[start] > groupkeys[i]) {
                        const int64_t next = first_not_below(groupkeys, i + 1, m, keys[start]);
                        sparse = next - i >= kSparseGap;
                        i = next;
                        if (sparse) break;
                    }
                    if (irregular >= kIrregular) {
                        blocks = true;
                        break;
                    }
                    if (irregular == 0 && i >= retry) {
                        while (take_batch(pass, i, start, last)) {
                            i += kBatch;
                            start += kBatch * last;
                        }
                        retry = i + kBatchRetry;
                        if (last >= 1) break; // see kBatchRetry
                    }
                    irregular = 0;
                }
            }
            cursor.start = cursor.at = start;
            cursor.limit = limit;
        }

        // Sparse group lists: most groups have no elements. Each group is
        // scanned element by element, and where the next scan would end at
        // once, so would those of the groups after it up to the first one
        // whose key is at least the cursor's: they are passed over in bulk
        // (see "Groups with no elements"). Left when the gaps grow short, or
        // a scan is long.
        for (int64_t scanned = 0, passed = 0; sparse;) {
            // The search is made whether or not the next group has
            // elements: a branch on it would follow the input.
            const int64_t next = first_not_below(groupkeys, i, m, keys[cursor.start], products);
            passed += next - i;
            i = next;
            if (i == m) break;
            const int64_t start = cursor.start;
            scan_group(pass, i++, cursor);
            long_runs = cursor.start - start >= kLongRun;
            if (long_runs) break;
            if (++scanned == kWindow) {
                if (passed < kSparseGap * kWindow) break;
                scanned = passed = 0;
            }
        }

        // Long runs: groups taken run by run, the long runs queued, until
        // several groups in a row are short (see kShortRuns).
        if (long_runs) {
            RunQueue queue;
            int64_t short_runs = 0;
            while (short_runs < kShortRuns && i < m) {
                if (keys[cursor.at] > groupkeys[i]) {
                    // See "Groups with no elements". The products ahead are
                    // fetched as the search goes: where groups with long
                    // runs lie dozens apart, each one's product would
                    // otherwise be a miss, met after its run was found.
                    i = first_not_below(groupkeys, i + 1, m, keys[cursor.at], products);
                    continue;
                }
                int64_t length = take_run(pass, i, cursor, queue);
                if (length == 0) length = scan_group(pass, i, cursor);
                short_runs = length >= kShortGroup ? 0 : short_runs + 1;
                ++i;
            }
            queue.flush();
        }

        // Sorted blocks, until the keys ahead do not ascend for long, the
        // runs grow long (see leave_blocks) or the groups take one shape
        // again.
        bool pairs = false, select_passes = false;
        int64_t wait_in_order = 0;
        const int64_t blocks_from = cursor.at;
        bool out_of_order = false;
        while (blocks && i < m && n - cursor.at >= kBlock + kSlack) {
            const SortedBlock block = sorted_block(keys + cursor.at, values + cursor.at);
            if (leave_blocks(block)) {
                out_of_order = block.length < kBlock;
                break;
            }
            const bool wide = run_longer_than<4>(block);
            // Runs in order first, while they keep taking whole blocks.
            InOrder in_order{block, false, 0, 0};
            if (pairs || wait_in_order > 0) {
                wait_in_order -= wait_in_order > 0;
            } else if (!run_longer_than<kLongestInOrder>(block)) {
                in_order = wide ? take_in_order<8>(block, pass, i, cursor, select_passes)
                                : take_in_order<4>(block, pass, i, cursor, select_passes);
                if (several_runs(in_order.rest)) wait_in_order = kInOrderRetry;
                // Runs passed by some of the groups and not by others, as
                // they came at random: the next block takes them without
                // a branch. Where nearly all groups or nearly none passed
                // one, the branch follows a pattern (see own_run).
                if (in_order.between >= kPassesSeen) {
                    const int64_t mixed = in_order.passes < in_order.between - in_order.passes
                                              ? in_order.passes
                                              : in_order.between - in_order.passes;
                    select_passes = 4 * mixed >= in_order.between;
                }
            }
            const SortedBlock& rest = in_order.rest;
            Merged got{0, true};
            if (several_runs(rest) && i < m)
                got = pairs ? (wide ? merge_runs<true, 8>(rest, pass, i, cursor)
                                    : merge_runs<true, 4>(rest, pass, i, cursor))
                            : (wide ? merge_runs<false, 8>(rest, pass, i, cursor)
                                    : merge_runs<false, 4>(rest, pass, i, cursor));
            // Back to the scan of one group at a time, where its batches
            // can take the groups: only where at least two whole runs show
            // the length (with one, any block of long runs looks regular).
            if (got.regular && !in_order.strays && one_length(block) &&
                several_runs(SortedBlock{0, block.starts & (block.starts - 1)}))
                break;
            pairs = got.passed >= kPassed;
        }
        if (blocks) {
            const bool early = cursor.at - blocks_from < kOutOfOrderSpan;
            if (!early) {
                plain = 0;
            } else if (out_of_order && plain == 0) {
                plain = -1;
            } else if (__builtin_expect(out_of_order, 0)) {
                // Marked rare so that the compiler lays the stretch out of
                // line: laid out here, it moved the code after it, and the
                // mispredicts of mixed lengths under cachegrind rose 3 to
                // 8% with the same instructions.
                plain = plain < 0                          ? kWindow
                        : 2 * plain + kWindow > kPlainMost ? kPlainMost
                                                           : 2 * plain + kWindow;
                if (cursor.at != cursor.start && i < m) scan_group(pass, i++, cursor);
                scan_plainly(pass, i, plain, cursor);
            }
        } else if (!long_runs & !sparse & (i < m)) {
            // The element loop stopped where a batch did: see kBatchRetry.
            scan_plainly(pass, i, kBatchRetry, cursor);
        }
    }
}

} // namespace tavrel

#endif
