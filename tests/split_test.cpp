// One call cut into parts by tavrel_split.h, each part a call of the module
// (loaded by name): wherever every part passes its order check, the parts'
// calls give the bits of one call. On every survey shape and the fuzzers'
// kinds of input, at cuts wanted anywhere, in the cases at a cut that need
// care, with the parts sharing the work evenly, and on threads.
#include <gtest/gtest.h>

#include <thread>

#include "../bench/shapes.h"
#include "support.h"
#include "tavrel_split.h"

namespace {

using Parts = std::vector<tavrel_part>;

// The parts tavrel_split makes of the call, at most `most` of them.
Parts split_of(const Call& c, std::size_t most) {
    Parts parts(std::max<std::size_t>(most, 1));
    parts.resize(tavrel_split(c.keys.data(), &c.nkeys, &c.ngroups, c.values.data(),
                              c.groupkeys.data(), c.products.data(), most, parts.data()));
    return parts;
}

bool all_in_order(const Call& c, const Parts& parts) {
    return std::all_of(parts.begin(), parts.end(), [&](const tavrel_part& p) {
        return tavrel_part_in_order(c.keys.data(), c.groupkeys.data(), &p) != 0;
    });
}

std::vector<double> one_call(Call c) {
    c.run(module_aggregation());
    return c.products;
}

// The products after the module is called on each part in turn.
std::vector<double> part_calls(const Call& c, const Parts& parts) {
    std::vector<double> products = c.products;
    for (const tavrel_part& p : parts)
        tavrel_aggregate_part(module_aggregation(), c.keys.data(), c.values.data(),
                              c.groupkeys.data(), products.data(), &p);
    return products;
}

// The positions a count covers, for counts no larger than their arrays.
std::int64_t covered(double count) {
    return count > 0 ? static_cast<std::int64_t>(std::ceil(count)) : 0;
}

// Whether the parts follow one another and cover n elements and m groups.
testing::AssertionResult tiles(const Parts& parts, std::int64_t n, std::int64_t m) {
    std::int64_t e = 0, g = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const tavrel_part& part = parts[p];
        if (part.first_key != e || part.first_group != g || part.nkeys < 0 || part.ngroups < 0)
            return testing::AssertionFailure()
                   << "part " << p << " is elements " << part.first_key << " + " << part.nkeys
                   << ", groups " << part.first_group << " + " << part.ngroups << ", after " << e
                   << ", " << g;
        e += part.nkeys, g += part.ngroups;
    }
    if (e != n || g != m)
        return testing::AssertionFailure() << "the parts cover " << e << " elements and " << g
                                           << " groups of " << n << ", " << m;
    return testing::AssertionSuccess();
}

// What the split and the check made of many calls.
struct Tally {
    long exact = 0;        // cut into parts, all in order, and the same bits
    long refused = 0;      // cut into parts, and a part out of order
    long would_differ = 0; // of those refused, how many parts' calls would differ
};

// Splits the call into at most `most` parts, which must tile it; where every
// part passes the check, their calls must give the bits of one call. Where
// one fails, the parts are called anyway, to count how often that would
// have given other bits. `ordered`: both key lists ascend (NaN aside), and
// the check must pass.
void expect_exact(const Call& c, std::size_t most, bool ordered, Tally& tally) {
    const Parts parts = split_of(c, most);
    ASSERT_GE(parts.size(), 1u);
    ASSERT_LE(parts.size(), most);
    ASSERT_TRUE(tiles(parts, covered(c.nkeys), covered(c.ngroups)));
    const bool in_order = all_in_order(c, parts);
    ASSERT_TRUE(in_order || !ordered) << "a part of ascending input fails the check";
    if (parts.size() == 1) return;
    const long at = first_difference(part_calls(c, parts), one_call(c));
    if (in_order) {
        ASSERT_EQ(at, -1) << parts.size() << " parts in order give other bits";
        ++tally.exact;
    } else {
        ++tally.refused;
        tally.would_differ += at != -1;
    }
}

// Every survey shape, twice as it comes (keys out of order only where the
// shape has them) and once with one early key raised to +infinity: in one
// call every scan after it stops there, which calls that start later do not
// know, so the parts must fail the check.
TEST(Split, EverySurveyShapeInOneToSixteenParts) {
    std::mt19937_64 rng(41);
    Tally tally;
    for (const Shape& shape : survey_shapes()) {
        SCOPED_TRACE(shape.family + " " + shape.point);
        for (int round = 0; round < 3; ++round) {
            const ShapeData d = make_shape(shape.params, 64 + rng() % 4000, rng());
            Call c{d.keys, {}, d.groupkeys, {}, 0, 0};
            fill_factors(c, rng);
            const bool raised = round == 2;
            if (raised) c.keys[rng() % (c.keys.size() * 3 / 4)] = kInf;
            for (std::size_t most = 1; most <= 16; ++most)
                ASSERT_NO_FATAL_FAILURE(
                    expect_exact(c, most, !raised && shape.params.swapped == 0, tally))
                    << "round " << round << ", " << most << " parts";
        }
    }
    EXPECT_GT(tally.exact, 4000);
    EXPECT_GT(tally.would_differ, 1000);
}

// Inputs of the kinds the fuzzers make: keys from a small pool with -0.0,
// 0.0, infinities and NaN, sorted, nearly sorted or in any order; ascending
// walks; runs of NaN keys and NaN group keys, short and longer than the
// split looks past; repeated group keys; counts that are fractions, or
// cover less than the arrays.
TEST(Split, TheFuzzersKindsOfInput) {
    std::mt19937_64 rng(43);
    const Order orders[] = {Order::Sorted, Order::NearlySorted, Order::Any};
    Tally tally;
    for (int round = 0; round < 20000; ++round) {
        const std::size_t n = rng() % (round % 50 == 0 ? 3000 : 300);
        const std::size_t m = rng() % (round % 50 == 0 ? 1000 : 100);
        Call c;
        bool ordered = true;
        if (rng() % 3 == 0) {
            c.keys = ascending_walk(n, rng);
            c.groupkeys = ascending_walk(m, rng);
        } else {
            const Order keys = orders[rng() % 3], groups = rng() % 2 ? Order::Sorted : keys;
            c.keys = random_keys(n, keys, rng() % 2, rng);
            c.groupkeys = random_keys(m, groups, rng() % 2, rng);
            ordered = keys == Order::Sorted && groups == Order::Sorted;
        }
        auto nan_run = [&](std::vector<double>& k) {
            const std::size_t at = rng() % k.size(), length = rng() % (TAVREL_SPLIT_NAN_RUN + 100);
            std::fill(k.begin() + static_cast<std::ptrdiff_t>(at),
                      k.begin() + static_cast<std::ptrdiff_t>(std::min(k.size(), at + length)),
                      kNaN);
        };
        if (n > 0 && rng() % 4 == 0) nan_run(c.keys);
        if (m > 0 && rng() % 8 == 0) nan_run(c.groupkeys);
        fill_factors(c, rng);
        c.nkeys = count_covering(n, rng);
        c.ngroups = count_covering(m, rng);
        if (rng() % 10 == 0) c.nkeys = static_cast<double>(rng() % (n + 1));
        if (rng() % 10 == 0) c.ngroups = static_cast<double>(rng() % (m + 1));
        ASSERT_NO_FATAL_FAILURE(expect_exact(c, 1 + rng() % 16, ordered, tally))
            << "round " << round << ", n " << n << ", m " << m;
    }
    EXPECT_GT(tally.exact, 5000);
    EXPECT_GT(tally.would_differ, 1000);
}

// Keys from a pool small enough to repeat often, with -0.0, 0.0, the
// infinities and NaN, in ascending order (NaN anywhere), in a vector of
// length n; if `apart` is below n, [0, apart) and [apart, n) ascend each on
// its own, so that the order across that point is anything.
std::vector<double> ascending_keys(std::size_t n, std::size_t apart, std::mt19937_64& rng) {
    static const double pool[] = {-kInf, -1, -0.0, 0.0, 1, 2, 3, kInf};
    std::vector<double> k(n);
    for (double& x : k)
        x = pool[rng() % 8];
    std::sort(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(std::min(apart, n)));
    std::sort(k.begin() + static_cast<std::ptrdiff_t>(std::min(apart, n)), k.end());
    const std::size_t nan = rng() % 4;
    for (double& x : k)
        if (nan && rng() % (2 * nan + 1) == 0) x = kNaN;
    if (n > 0 && rng() % 16 == 0) {
        // A run of NaN keys about as long as the split looks past.
        const std::size_t at = rng() % (n + 1);
        k.insert(k.begin() + static_cast<std::ptrdiff_t>(at), TAVREL_SPLIT_NAN_RUN - 3 + rng() % 8,
                 kNaN);
    }
    return k;
}

// Cuts wanted anywhere: tavrel_cut_near at any point of the merged order,
// and tavrel_cut_check at any elements e, groups c and first group above the
// last key c_lo. Wherever the rule accepts a cut, and both sides pass the
// check, the two calls must give the bits of one call. Half the inputs
// ascend as a whole; the other half only on each side of the cut, so that
// the conditions across it are tried too.
TEST(Split, EveryCutTheRuleAcceptsIsExact) {
    std::mt19937_64 rng(47);
    long nearby = 0, checked = 0;
    for (int round = 0; round < 400000; ++round) {
        const bool whole = round % 2 == 0;
        std::size_t n = rng() % 20, m = rng() % 12;
        std::size_t e = rng() % (n + 1), c = rng() % (m + 1);
        Call call;
        call.keys = ascending_keys(n, whole ? n : e, rng);
        call.groupkeys = ascending_keys(m, whole ? m : c, rng);
        if (call.keys.size() != n) e = rng() % (call.keys.size() + 1);
        if (call.groupkeys.size() != m) c = rng() % (call.groupkeys.size() + 1);
        fill_factors(call, rng);
        n = call.keys.size(), m = call.groupkeys.size();
        const auto ni = static_cast<std::int64_t>(n), mi = static_cast<std::int64_t>(m);

        std::int64_t ce = static_cast<std::int64_t>(e), cc = static_cast<std::int64_t>(c);
        int found;
        if (whole && rng() % 2) {
            const auto t = static_cast<std::int64_t>(rng() % (n + m + 1));
            found = tavrel_cut_near(call.keys.data(), ni, call.groupkeys.data(), mi, t, &ce, &cc);
            if (found == TAVREL_CUT_YES) {
                ASSERT_TRUE(ce >= 0 && ce <= ni && cc >= 0 && cc <= mi) << ce << ", " << cc;
                ++nearby;
            }
        } else {
            const auto c_lo = static_cast<std::int64_t>(rng() % (m + 1));
            found = tavrel_cut_check(call.keys.data(), ni, call.groupkeys.data(), mi, ce, c_lo, cc);
            checked += found == TAVREL_CUT_YES;
        }
        const Parts parts = {{0, ce, 0, cc}, {ce, ni - ce, cc, mi - cc}};
        ASSERT_FALSE(whole && found == TAVREL_CUT_DISORDER)
            << "input in order taken for out of order, round " << round;
        if (found != TAVREL_CUT_YES || !all_in_order(call, parts)) continue;
        ASSERT_EQ(first_difference(part_calls(call, parts), one_call(call)), -1)
            << "round " << round << ": cut at " << ce << " elements, " << cc << " groups of " << n
            << ", " << m;
    }
    EXPECT_GT(nearby, 50000);
    EXPECT_GT(checked, 20000);
}

// `count` copies of x; x, x + 1, ... (count of them); the lists given one
// after another.
std::vector<double> rep(double x, std::size_t count) {
    return std::vector<double>(count, x);
}
std::vector<double> ascending(double x, std::size_t count) {
    std::vector<double> out(count);
    for (double& k : out)
        k = x++;
    return out;
}
std::vector<double> cat(std::initializer_list<std::vector<double>> lists) {
    std::vector<double> out;
    for (const auto& l : lists)
        out.insert(out.end(), l.begin(), l.end());
    return out;
}

// What products is laid over, in the table below.
enum class Over { Nothing, Keys, Values, GroupKeys, NKeys, NGroups };

struct Edge {
    const char* what;
    std::vector<double> keys, groupkeys;
    std::size_t most, parts;                        // parts asked for, and made
    bool in_order = true;                           // whether every part passes the check
    std::optional<double> nkeys = {}, ngroups = {}; // default: the arrays' lengths
    Over over = Over::Nothing;
};

const double kHuge = 4503599627370497.0; // 2^52 + 1, more than any array holds

const Edge kEdges[] = {
    {"a group spanning the wanted cut: it moves to the nearer end of the run",
     {1, 2, 2, 2, 2, 2, 3},
     {1, 2, 3},
     2,
     2},
    {"groups with no elements at the wanted cut go to either side",
     {1, 1, 5, 5},
     {1, 2, 3, 4, 5},
     2,
     2},
    {"a NaN key at the wanted cut", {1, 1, kNaN, 2, 2}, {1, 2}, 2, 2},
    {"NaN keys at the wanted cut, as many as the split looks past",
     cat({rep(1, 8), rep(kNaN, TAVREL_SPLIT_NAN_RUN), rep(2, 8)}),
     {1, 2},
     2,
     2},
    {"NaN keys at the wanted cut, more than the split looks past: no cut there",
     cat({rep(1, 8), rep(kNaN, TAVREL_SPLIT_NAN_RUN + 300), rep(2, 8)}),
     {1, 2},
     4,
     1},
    {"NaN group keys at the wanted cut", {1, 1, 2, 2}, {1, kNaN, kNaN, 2}, 2, 2},
    {"a -0.0 group after 0.0 keys", {-1, -1, 0.0, 0.0, 0.0, 1, 1}, {-1, -0.0, 1}, 2, 2},
    {"0.0 keys and -0.0 keys in one run, groups of both",
     {-1, -0.0, 0.0, -0.0, 0.0, 0.0, 1, 1},
     {-1, 0.0, -0.0, 1},
     3,
     3},
    {"keys descending across the wanted cut: one part", {1, 2, 2, 2, 1, 5}, {2, 3}, 2, 1, false},
    {"group keys descending across the wanted cut: one part",
     {2, 3, 5, 5, 6, 7, 8, 9},
     {4, 3, 6, 7, 8, 9},
     4,
     1,
     false},
    {"keys out of order inside a part: that part fails the check",
     {1, 3, 2, 4, 5, 6, 7, 8, 9, 10},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     2,
     2,
     false},
    {"every element in one group: the groups before it, it, and those after",
     rep(5, 20),
     {1, 2, 3, 5, 7, 8, 9},
     4,
     3},
    {"no groups", {1, 2, 3}, {}, 4, 1},
    {"no keys", {}, {1, 2, 3}, 4, 1},
    {"only NaN keys", rep(kNaN, 12), {1, 2, 3, 4}, 4, 4},
    {"repeated group keys at the cut, a greater key after: the repeats may go after it",
     {1, 2, 2, 3},
     {1, 2, 2, 2, 2, 2, 2, 3},
     2,
     2},
    {"repeated group keys at the cut, no greater key after: they stay with its elements",
     {1, 2, 2},
     {1, 2, 2, 2, 2, 2, 2},
     2,
     1},
    {"groups past the last key: cut among them anywhere",
     {1, 2, 3},
     cat({{1, 2, 3}, ascending(4, 37)}),
     4,
     4},
    {"products over the keys: one part",
     {1, 2, 3, 4},
     {1, 2, 3, 4},
     4,
     1,
     true,
     {},
     {},
     Over::Keys},
    {"products over the factors: one part",
     {1, 2, 3, 4},
     {1, 2, 3, 4},
     4,
     1,
     true,
     {},
     {},
     Over::Values},
    {"products over the group keys: one part",
     {1, 2, 3, 4},
     {1, 2, 3, 4},
     4,
     1,
     true,
     {},
     {},
     Over::GroupKeys},
    {"products over the element count: one part",
     {1, 2, 3, 4},
     {1, 2, 3, 4},
     4,
     1,
     true,
     {},
     {},
     Over::NKeys},
    {"products over the group count: one part",
     {1, 2, 3, 4},
     {1, 2, 3, 4},
     4,
     1,
     true,
     {},
     {},
     Over::NGroups},
    {"element count NaN: one part", {1, 2, 3, 4}, {1, 2, 3, 4}, 4, 1, true, kNaN},
    {"element count negative: one part", {1, 2, 3, 4}, {1, 2, 3, 4}, 4, 1, true, -4},
    {"group count NaN: one part", {1, 2, 3, 4}, {1, 2, 3, 4}, 4, 1, true, {}, kNaN},
    {"group count negative: one part", {1, 2, 3, 4}, {1, 2, 3, 4}, 4, 1, true, {}, -1},
    {"fractional counts cover the positions above them",
     {1, 1, 2, 2, 3, 3, 4, 4},
     {1, 2, 3, 4},
     4,
     4,
     true,
     7.5,
     3.25},
    {"counts short of the arrays", {1, 1, 2, 2, 3, 3, 4, 4}, {1, 2, 3, 4}, 4, 2, true, 4, 2},
    {"a huge element count: one part, nothing read", {1, 2}, {1, 2}, 4, 1, true, kHuge},
    {"an infinite group count: one part, nothing read", {1, 2}, {1, 2}, 4, 1, true, {}, kInf},
};

// Whether no key has elements on both sides of any cut between the parts.
testing::AssertionResult keys_apart(const std::vector<double>& keys, const Parts& parts) {
    for (std::size_t p = 1; p < parts.size(); ++p) {
        const auto e = static_cast<std::size_t>(parts[p].first_key);
        double before = -kInf, after = kInf;
        for (std::size_t j = 0; j < e; ++j)
            if (!std::isnan(keys[j])) before = keys[j];
        for (std::size_t j = keys.size(); j > e; --j)
            if (!std::isnan(keys[j - 1])) after = keys[j - 1];
        if (!(before < after) && before != -kInf && after != kInf)
            return testing::AssertionFailure() << "key " << before << " on both sides of cut " << p;
    }
    return testing::AssertionSuccess();
}

TEST(Split, EdgeCasesAtACut) {
    std::mt19937_64 rng(53);
    for (const Edge& edge : kEdges) {
        SCOPED_TRACE(edge.what);
        Call c{edge.keys, {}, edge.groupkeys, {}, 0, 0};
        fill_factors(c, rng);
        c.nkeys = edge.nkeys.value_or(c.nkeys);
        c.ngroups = edge.ngroups.value_or(c.ngroups);
        if (edge.over != Over::Nothing) {
            // All six in one image, products laid over one of the others:
            // [nkeys ngroups | keys | values | groupkeys].
            const std::size_t n = c.keys.size(), m = c.groupkeys.size(), k0 = 2, v0 = 2 + n,
                              g0 = v0 + n;
            std::vector<double> image =
                cat({{c.nkeys, c.ngroups}, c.keys, c.values, c.groupkeys, rep(1, m + 2)});
            const std::size_t over[] = {0, k0 + 1, v0, g0, 0, 1};
            const double* products = image.data() + over[static_cast<int>(edge.over)];
            tavrel_part parts[4];
            EXPECT_EQ(tavrel_split(image.data() + k0, image.data(), image.data() + 1,
                                   image.data() + v0, image.data() + g0, products, edge.most,
                                   parts),
                      edge.parts);
            continue;
        }
        const Parts parts = split_of(c, edge.most);
        EXPECT_EQ(parts.size(), edge.parts);
        if (c.nkeys >= kHuge || c.ngroups >= kHuge) {
            // Neither checked nor called: the arrays are nowhere near as long.
            EXPECT_TRUE(parts[0].first_key == 0 && parts[0].first_group == 0);
            continue;
        }
        EXPECT_EQ(all_in_order(c, parts), edge.in_order);
        EXPECT_TRUE(tiles(parts, covered(c.nkeys), covered(c.ngroups)));
        if (!edge.in_order) continue;
        EXPECT_TRUE(keys_apart(c.keys, parts));
        EXPECT_EQ(first_difference(part_calls(c, parts), one_call(c)), -1);
    }
}

// The longest run of equal keys (NaN keys, which sit with the key after
// them, counted in that key's run).
std::int64_t longest_run(const std::vector<double>& keys) {
    std::int64_t longest = 0, run = 0;
    double last = kNaN;
    for (double k : keys) {
        run = std::isnan(k) || k == last ? run + 1 : 1;
        if (!std::isnan(k)) last = k;
        longest = std::max(longest, run);
    }
    return longest;
}

// On ascending input the parts share elements and groups evenly: each
// part's share of the two together lies within the longest run of equal
// keys of an even share (a run is not cut). NaN keys sorted last are not
// cut into either: that part may carry them on top of its share.
TEST(Split, PartsShareTheWork) {
    using S = ShapeParams::Sizes;
    struct Case {
        const char* what;
        ShapeParams p;
        std::size_t n;
    };
    ShapeParams uniform;
    uniform.sizes = S::Uniform, uniform.a = 1, uniform.b = 8;
    std::vector<Case> cases = {{"groups of 1..8", uniform, 400000}};
    auto with = [&](const char* what, std::size_t n, auto change) {
        ShapeParams p = uniform;
        change(p);
        cases.push_back({what, p, n});
    };
    with("1 group in 1000 has elements", 30000, [](ShapeParams& p) { p.every = 1000; });
    with("a million groups past the last key", 450000, [](ShapeParams& p) { p.past = 10; });
    with("90% of the groups empty", 200000, [](ShapeParams& p) { p.empty = 0.9; });
    with("5% NaN keys", 200000, [](ShapeParams& p) { p.nan = 0.05; });
    with("half the group keys repeated", 200000, [](ShapeParams& p) { p.repeated = 0.5; });
    with("groups of about 300", 300000, [](ShapeParams& p) { p.sizes = S::Geometric, p.a = 300; });
    with("20% NaN keys sorted last", 200000, [](ShapeParams& p) { p.nan_tail = 0.2; });
    for (const Case& k : cases) {
        const ShapeData d = make_shape(k.p, k.n);
        const Call c{d.keys,
                     d.values,
                     d.groupkeys,
                     d.products,
                     static_cast<double>(d.keys.size()),
                     static_cast<double>(d.groupkeys.size())};
        const auto weight = static_cast<std::int64_t>(d.keys.size() + d.groupkeys.size());
        const auto tail = static_cast<std::int64_t>(k.p.nan_tail * static_cast<double>(k.n));
        const std::int64_t run = longest_run(d.keys);
        for (std::size_t most : {2u, 3u, 8u, 16u}) {
            SCOPED_TRACE(testing::Message() << k.what << ", " << most << " parts");
            const Parts parts = split_of(c, most);
            const auto even = weight / static_cast<std::int64_t>(most);
            if (tail == 0) {
                EXPECT_EQ(parts.size(), most);
            }
            std::int64_t total = 0;
            for (const tavrel_part& p : parts) {
                const std::int64_t share = p.nkeys + p.ngroups;
                EXPECT_LE(share, even + run + 2 + (tail > 0 ? tail : 0))
                    << "part " << &p - parts.data() << " of " << parts.size();
                if (tail == 0) {
                    EXPECT_GE(share, even - run - 2);
                }
                total += share;
            }
            EXPECT_EQ(total, weight);
        }
    }
}

// The protocol on threads: each part checked on a thread of its own; once
// every check is done, if every part is in order, each part called on a
// thread of its own, else one call. Products start as the caller gave them,
// and must end with the bits of one call either way. Returns whether the
// parts were called.
bool called_on_threads(Call& c, std::size_t threads) {
    const Parts parts = split_of(c, threads);
    std::vector<int> in_order(parts.size());
    auto on_threads = [&](auto work) {
        std::vector<std::thread> pool;
        for (std::size_t p = 0; p < parts.size(); ++p)
            pool.emplace_back(work, p);
        for (std::thread& t : pool)
            t.join();
    };
    on_threads([&](std::size_t p) {
        in_order[p] = tavrel_part_in_order(c.keys.data(), c.groupkeys.data(), &parts[p]);
    });
    if (std::find(in_order.begin(), in_order.end(), 0) != in_order.end()) {
        c.run(module_aggregation());
        return false;
    }
    on_threads([&](std::size_t p) {
        tavrel_aggregate_part(module_aggregation(), c.keys.data(), c.values.data(),
                              c.groupkeys.data(), c.products.data(), &parts[p]);
    });
    return parts.size() > 1;
}

TEST(Concurrency, SplitCheckedThenCalledOnThreads) {
    std::mt19937_64 rng(59);
    const std::vector<Shape> shapes = survey_shapes();
    int called = 0, fell_back = 0;
    for (int round = 0; round < 24; ++round) {
        ShapeParams p = shapes[rng() % shapes.size()].params;
        if (round % 3 == 0) p.swapped = 1e-3; // keys out of order: one call
        const ShapeData d = make_shape(p, 20000 + rng() % 100000, rng());
        Call c{d.keys, {}, d.groupkeys, {}, 0, 0};
        fill_factors(c, rng);
        const std::vector<double> expected = one_call(c);
        if (called_on_threads(c, 8))
            ++called;
        else
            ++fell_back;
        ASSERT_EQ(first_difference(c.products, expected), -1) << "round " << round;
    }
    EXPECT_GT(called, 8);
    EXPECT_GT(fell_back, 4);
}

} // namespace
