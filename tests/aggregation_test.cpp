// Behaviour of the loaded module, called through its exported symbol.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "../bench/shapes.h"
#include "support.h"

namespace {

struct Example {
    const char* what;
    std::vector<double> keys, values, groupkeys, products, expected;
    std::optional<double> nkeys = {}, ngroups = {}; // default: the arrays' lengths
};

Call call_of(const Example& e) {
    Call c{e.keys,
           e.values,
           e.groupkeys,
           e.products,
           e.nkeys.value_or(static_cast<double>(e.keys.size())),
           e.ngroups.value_or(static_cast<double>(e.groupkeys.size()))};
    if (c.products.empty()) c.products.assign(e.groupkeys.size(), 1.0);
    return c;
}

// Worked cases with their products written out by hand. Products start at
// 1 unless given.
const Example kExamples[] = {
    {"equal keys multiply in, in order",
     {1, 1, 2, 2, 2, 3},
     {2, 3, 5, 7, 11, 13},
     {1, 2, 3},
     {},
     {6, 385, 13}},
    {"a group no element has keeps its product", {1, 3}, {2, 5}, {1, 2, 3}, {}, {2, 1, 5}},
    {"elements below the first group are passed over", {0, 1}, {7, 3}, {1}, {10}, {30}},
    {"a repeated group key: the first takes the factors", {1, 1, 2}, {2, 3, 5}, {1, 1}, {}, {6, 1}},
    {"a repeated group key with no greater key: both scan to the end",
     {1, 1},
     {2, 3},
     {1, 1},
     {},
     {6, 6}},
    {"unsorted elements: one below an earlier key is missed",
     {1, 2, 1},
     {2, 3, 5},
     {1, 2},
     {},
     {2, 3}},
    {"descending groups: the later group starts at the cursor",
     {1, 2, 3, 4},
     {2, 3, 5, 7},
     {2, 1},
     {},
     {3, 1}},
    {"groups beyond all keys scan to the end and leave the cursor",
     {1, 2, 3},
     {2, 3, 5},
     {1, 2, 7, 8},
     {},
     {2, 3, 1, 1}},
    {"a smaller group after one past the end still finds its key",
     {1, 2, 3},
     {2, 3, 5},
     {9, 2, 3},
     {},
     {1, 3, 5}},
    {"every element above every group", {5, 6, 7}, {2, 3, 5}, {1, 2}, {}, {1, 1}},
    {"a NaN element neither matches nor ends a scan",
     {1, kNaN, 1, 2},
     {2, 100, 3, 5},
     {1, 2},
     {},
     {6, 5}},
    {"a NaN group scans to the end and leaves the cursor", {1, 2}, {2, 3}, {kNaN, 2}, {}, {1, 3}},
    {"negative zero matches zero", {-0.0, 1}, {2, 3}, {0.0, 1}, {}, {2, 3}},
    {"infinite keys match and order", {-kInf, 1, kInf}, {2, 3, 5}, {-kInf, kInf}, {}, {2, 5}},
    {"non-integral keys compare exactly",
     {0.1, 0.30000000000000004, 0.3},
     {2, 3, 5},
     {0.3},
     {},
     {1}},
    {"a factor of NaN or infinity propagates",
     {1, 1, 2},
     {kInf, 0, kNaN},
     {1, 2},
     {},
     {kNaN, kNaN}},
    {"fractional element count covers the position above", {1, 1, 1}, {2, 3, 5}, {1}, {}, {6}, 1.5},
    {"fractional group count covers the group above",
     {1, 2, 3},
     {2, 3, 5},
     {1, 2, 3},
     {},
     {2, 3, 1},
     {},
     1.2},
    {"element count zero", {1}, {2}, {1}, {7}, {7}, 0},
    {"element count NaN", {1}, {2}, {1}, {7}, {7}, kNaN},
    {"element count negative", {1}, {2}, {1}, {7}, {7}, -3},
    {"element count minus infinity", {1}, {2}, {1}, {7}, {7}, -kInf},
    {"group count zero", {1}, {2}, {1}, {7}, {7}, {}, 0},
    {"group count NaN", {1}, {2}, {1}, {7}, {7}, {}, kNaN},
    {"group count negative", {1}, {2}, {1}, {7}, {7}, {}, -1},
    {"group count minus infinity", {1}, {2}, {1}, {7}, {7}, {}, -kInf},
};

TEST(Aggregation, WorkedExamples) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.what);
        Outcome out = run_both(call_of(e));
        EXPECT_EQ(first_difference(out.module, e.expected), -1);
        // The reference pass must agree with the hand-written answers, or
        // every differential test below proves nothing.
        EXPECT_EQ(first_difference(out.oracle, e.expected), -1);
    }
}

TEST(Aggregation, ProductsAccumulateOneFactorAtATime) {
    // (1e308 * 10) * 0.1 overflows to infinity; 1e308 * (10 * 0.1) would not.
    // Likewise 1e-308 * 1e-10 is subnormal and loses bits before * 1e10.
    Call c{{1, 1, 2, 2}, {10, 0.1, 1e-10, 1e10}, {1, 2}, {1e308, 1e-308}, 4, 2};
    c.run(module_aggregation());
    EXPECT_EQ(c.products[0], kInf);
    EXPECT_EQ(bits_of(c.products[1]), bits_of((1e-308 * 1e-10) * 1e10));
    EXPECT_NE(bits_of(c.products[1]), bits_of(1e-308));
}

// Random inputs in every shape the contract allows, against the reference.
TEST(Aggregation, MatchesReferenceOnRandomInput) {
    std::mt19937_64 rng(20261220);
    const Order orders[] = {Order::Sorted, Order::NearlySorted, Order::Any};
    for (int round = 0; round < 20000; ++round) {
        const std::size_t n = rng() % (round % 100 == 0 ? 5000 : 60);
        const std::size_t m = rng() % (round % 100 == 0 ? 2000 : 30);
        const Order order = orders[rng() % 3];
        const bool specials = rng() % 2;
        Call c;
        if (rng() % 3 == 0) {
            c.keys = ascending_walk(n, rng);
            c.groupkeys = ascending_walk(m, rng);
        } else {
            c.keys = random_keys(n, order, specials, rng);
            c.groupkeys = random_keys(m, orders[rng() % 3], specials, rng);
        }
        c.values = random_factors(n, rng);
        c.products = random_factors(m, rng);
        c.nkeys = count_covering(n, rng);
        c.ngroups = count_covering(m, rng);
        if (rng() % 50 == 0) c.nkeys = -c.nkeys;
        if (rng() % 50 == 0) c.ngroups = kNaN;

        Outcome out = run_both(c);
        const long at = first_difference(out.module, out.oracle);
        ASSERT_EQ(at, -1) << "round " << round << ", n " << n << ", m " << m << ": module "
                          << out.module[static_cast<std::size_t>(at)] << ", reference "
                          << out.oracle[static_cast<std::size_t>(at)];
    }
}

// Long inputs in the shapes that make the pass change how it takes groups:
// groups of one size, of random sizes, with empty groups among them (or
// mostly empty), with unmatched keys between them, and with both, at random, then disturbed by a
// few NaN keys and swapped elements, and by group keys swapped or moved past the last key (whose
// scans run off the end midway, sometimes followed by the key of an element just before). Shapes
// also change midway through an input.
TEST(Aggregation, MatchesReferenceOnLongShapedInput) {
    std::mt19937_64 rng(11);
    std::vector<std::size_t> first; // where each group's keys begin
    auto grow = [&](Call& c, int shape, std::size_t groups) {
        double key = c.groupkeys.empty() ? 0 : c.groupkeys.back() + 1;
        for (std::size_t g = 0; g < groups; ++g, key += 1 + static_cast<double>(rng() % 2)) {
            std::size_t size = 0, strays = 0;
            switch (shape) {
            case 0:
                size = 3;
                break;
            case 1:
                size = 1 + rng() % 8;
                break;
            case 2:
                size = rng() % 2 ? 0 : 1 + rng() % 4;
                break;
            case 3:
                size = 1 + rng() % 4, strays = 1 + rng() % 4;
                break;
            case 4:
                size = rng() % 2 ? 0 : 1 + rng() % 4, strays = rng() % 2 ? 1 + rng() % 3 : 0;
                break;
            case 5:
                size = rng() % 8 ? 0 : 1 + rng() % 4;
                break;
            case 6: // long stretches of groups with no elements
                size = rng() % 40 ? 0 : 1 + rng() % 4;
                break;
            default:
                size = rng() % 3 ? 1 + rng() % 30 : 40 + rng() % 60;
                break;
            }
            c.groupkeys.push_back(key);
            first.push_back(c.keys.size());
            c.keys.insert(c.keys.end(), size, key);
            c.keys.insert(c.keys.end(), strays, key + 0.5);
        }
    };
    for (int round = 0; round < 1000; ++round) {
        Call c;
        first.clear();
        for (int part = 0; part < 3; ++part)
            grow(c, static_cast<int>(rng() % 8), 50 + rng() % 300);
        const std::size_t n = c.keys.size(), m = c.groupkeys.size();
        for (int d = static_cast<int>(rng() % 4); d > 0 && n > 1; --d) {
            if (rng() % 2)
                c.keys[rng() % n] = kNaN;
            else
                std::swap(c.keys[rng() % n], c.keys[rng() % n]);
        }
        const double beyond[] = {c.groupkeys.back() + 1, kInf, kNaN};
        for (int d = static_cast<int>(rng() % 4); d > 0; --d) {
            const std::size_t at = rng() % m;
            switch (rng() % 3) {
            case 0:
                c.groupkeys[at] = beyond[rng() % 3];
                break;
            case 1:
                std::swap(c.groupkeys[at], c.groupkeys[rng() % m]);
                break;
            default:
                // A scan that runs off the end, then a group with the key of
                // an element shortly before it: whether that group matches
                // depends on exactly where the scan that ran off began.
                c.groupkeys[at] = beyond[rng() % 2];
                if (first[at] > 0 && at + 1 < m)
                    c.groupkeys[at + 1] =
                        c.keys[first[at] - 1 - rng() % std::min<std::size_t>(first[at], 8)];
                break;
            }
        }
        fill_factors(c, rng);
        const Outcome out = run_both(c);
        ASSERT_EQ(first_difference(out.module, out.oracle), -1) << "round " << round;
    }
}

// Keys out of order every few dozen elements (NaN keys, or keys swapped with
// a near one) among short groups end sorted blocks early, and among groups
// of one size they stop the batches; the pass then scans stretches of
// groups plainly. Stretches begin and end anywhere, so each input also has
// NaN group keys and groups past the last key, whose scans run off the end,
// group keys below the one before them, and a clean sorted part after the
// disorder, so that the pass goes back to blocks.
TEST(Aggregation, MatchesReferenceWhereKeysAreOftenOutOfOrder) {
    struct Disorder {
        const char* what;
        double nan, swapped;
        double lo, hi;
    };
    const Disorder kDisorders[] = {
        {"2% NaN keys, groups of 1 to 8", 0.02, 0, 1, 8},
        {"5% NaN keys, groups of 1 to 8", 0.05, 0, 1, 8},
        {"20% NaN keys, groups of 1 to 4", 0.20, 0, 1, 4},
        {"5% NaN keys, groups of 1 to 30", 0.05, 0, 1, 30},
        {"10% keys swapped, groups of 1 to 8", 0, 0.10, 1, 8},
        {"5% NaN and 5% swapped, groups of 1 to 8", 0.05, 0.05, 1, 8},
        // Groups of one size: batches that stop at a NaN key, the groups
        // after them scanned plainly, and batches again.
        {"1% NaN keys, groups of 4", 0.01, 0, 4, 4},
        {"0.1% NaN keys, groups of 12", 0.001, 0, 12, 12},
        {"2% keys swapped, groups of 2", 0, 0.02, 2, 2},
    };
    std::mt19937_64 rng(41);
    for (const Disorder& d : kDisorders) {
        SCOPED_TRACE(d.what);
        for (int round = 0; round < 8; ++round) {
            ShapeParams p;
            p.sizes = ShapeParams::Sizes::Uniform, p.a = d.lo, p.b = d.hi;
            p.nan = d.nan, p.swapped = d.swapped;
            const ShapeData disordered = make_shape(p, 2000 + rng() % 20000, rng());
            Call c{disordered.keys, {}, disordered.groupkeys, {}, 0, 0};
            // A sorted part after it, its keys above every key before.
            ShapeParams clean;
            clean.sizes = ShapeParams::Sizes::Uniform, clean.a = 1, clean.b = 8;
            const ShapeData tail = make_shape(clean, 1000 + rng() % 3000, rng());
            const double above = disordered.groupkeys.back() + 1;
            for (double k : tail.keys)
                c.keys.push_back(k + above);
            for (double g : tail.groupkeys)
                c.groupkeys.push_back(g + above);
            // Group keys whose scans run off the end, and ones below the
            // group before them, whose scans depend on where the cursor is.
            const std::size_t m = c.groupkeys.size();
            for (int k = static_cast<int>(rng() % 24); k > 0; --k) {
                const std::size_t at = rng() % m;
                const double back = at > 8 ? c.groupkeys[at - 1 - rng() % 8] : kInf;
                c.groupkeys[at] = rng() % 3 == 0 ? kNaN : rng() % 2 ? kInf : back;
            }
            fill_factors(c, rng);
            const Outcome out = run_both(c);
            ASSERT_EQ(first_difference(out.module, out.oracle), -1) << "round " << round;
        }
    }
}

// Groups that all have one size, the shape the pass takes many groups at a
// time, each input disturbed in one place so that a batch that should not
// fit is caught: its products would differ from the reference pass.
TEST(Aggregation, GroupsOfOneSizeDisturbedInOnePlace) {
    struct Disturbance {
        const char* what;
        std::function<void(Call&, std::size_t size, std::size_t group, std::mt19937_64&)> apply;
    };
    const Disturbance disturbances[] = {
        {"none", [](Call&, std::size_t, std::size_t, std::mt19937_64&) {}},
        {"a key between two groups' keys",
         [](Call& c, std::size_t size, std::size_t g, std::mt19937_64& rng) {
             c.keys[size * g + rng() % size] = c.groupkeys[g] + 0.5;
         }},
        {"a key below its group's",
         [](Call& c, std::size_t size, std::size_t g, std::mt19937_64& rng) {
             c.keys[size * g + rng() % size] = c.groupkeys[g] - 0.5;
         }},
        {"a NaN key", [](Call& c, std::size_t size, std::size_t g,
                         std::mt19937_64& rng) { c.keys[size * g + rng() % size] = kNaN; }},
        {"a group with one key more",
         [](Call& c, std::size_t size, std::size_t g, std::mt19937_64&) {
             c.keys.insert(c.keys.begin() + static_cast<std::ptrdiff_t>(size * g), c.groupkeys[g]);
             c.values.push_back(0.5);
         }},
        {"a group with one key fewer",
         [](Call& c, std::size_t size, std::size_t g, std::mt19937_64&) {
             c.keys.erase(c.keys.begin() + static_cast<std::ptrdiff_t>(size * g));
             c.values.pop_back();
         }},
        {"a group key repeated",
         [](Call& c, std::size_t, std::size_t g, std::mt19937_64&) {
             if (g > 0) c.groupkeys[g] = c.groupkeys[g - 1];
         }},
        {"a NaN group key",
         [](Call& c, std::size_t, std::size_t g, std::mt19937_64&) { c.groupkeys[g] = kNaN; }},
        {"a group key past the last key",
         [](Call& c, std::size_t, std::size_t g, std::mt19937_64&) {
             c.groupkeys[g] = c.groupkeys.back() + 1;
         }},
        {"-0.0 keys in a group of key +0.0",
         [](Call& c, std::size_t size, std::size_t g, std::mt19937_64&) {
             for (std::size_t j = size * g; j < size * (g + 1); ++j)
                 c.keys[j] = -0.0;
             c.groupkeys[g] = 0.0;
             // Every earlier group's key must stay below it.
             for (std::size_t e = 0; e < g; ++e)
                 c.groupkeys[e] -= 1e6;
             for (std::size_t j = 0; j < size * g; ++j)
                 c.keys[j] -= 1e6;
         }},
        {"elements ending on the last group's run",
         [](Call& c, std::size_t, std::size_t, std::mt19937_64&) {
             c.keys.pop_back();
             c.values.pop_back();
         }},
    };
    std::mt19937_64 rng(17);
    for (const Disturbance& d : disturbances) {
        // Every length with code of its own, and lengths of the shared loop
        // up to and past where scans count as long.
        for (std::size_t size :
             {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 15u, 16u, 23u, 31u, 32u, 33u}) {
            // At a random group of 33 to 200, and then on each of sixteen
            // groups in a row in turn, so on every place in a batch.
            struct Case {
                std::size_t groups, disturbed;
            };
            std::vector<Case> cases;
            for (std::size_t m : {33u, 48u, 64u, 100u, 200u})
                cases.push_back({m, static_cast<std::size_t>(rng() % m)});
            for (std::size_t k = 0; k < 16; ++k)
                cases.push_back({200, 100 + k});
            for (const auto& [m, disturbed] : cases) {
                SCOPED_TRACE(testing::Message() << d.what << " at group " << disturbed << " of "
                                                << m << " groups of " << size);
                Call c;
                for (std::size_t g = 0; g < m; ++g) {
                    c.groupkeys.push_back(static_cast<double>(g + 1));
                    c.keys.insert(c.keys.end(), size, static_cast<double>(g + 1));
                }
                c.keys.push_back(static_cast<double>(m + 1)); // a greater key after them
                c.values = random_factors(c.keys.size(), rng);
                c.products = random_factors(m, rng);
                d.apply(c, size, disturbed, rng);
                c.nkeys = static_cast<double>(c.keys.size());
                c.ngroups = static_cast<double>(c.groupkeys.size());
                const Outcome out = run_both(c);
                ASSERT_EQ(first_difference(out.module, out.oracle), -1);
            }
        }
    }
}

// A group whose scan runs off the end leaves the next scan where its own
// began, which the pass has to know exactly even when it got there inside a
// sorted block, between groups without runs. Here unmatched keys, then
// groups without a run, then one past the last key come at every offset in
// a stretch of groups that is half empty, and the group after the one that
// ran off takes a key just before its start: one that an exact start leaves
// unmatched.
TEST(Aggregation, ScanThatRunsOffTheEndLeavesTheNextWhereItBegan) {
    std::mt19937_64 rng(23);
    for (std::size_t prefix = 40; prefix < 120; ++prefix) {
        for (std::size_t empty : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 9u, 17u}) {
            for (bool empty_first : {false, true}) {
                for (int next = 0; next < 3; ++next) {
                    SCOPED_TRACE(testing::Message()
                                 << prefix << " groups, then " << empty << " groups without a run "
                                 << (empty_first ? "before" : "after")
                                 << " a run and unmatched keys, next " << next);
                    Call c;
                    double key = 1;
                    auto add = [&](std::size_t size, std::size_t strays) {
                        c.groupkeys.push_back(key);
                        c.keys.insert(c.keys.end(), size, key);
                        c.keys.insert(c.keys.end(), strays, key + 0.5);
                        key += 1;
                    };
                    auto half_empty = [&](std::size_t groups) {
                        for (std::size_t g = 0; g < groups; ++g)
                            add(rng() % 2 ? 0 : 1 + rng() % 4, 0);
                    };
                    half_empty(prefix);
                    if (empty_first)
                        for (std::size_t e = 0; e < empty; ++e)
                            add(0, 0);
                    const double empty_key = key - 1, run_key = key, stray_key = key + 0.5;
                    add(2, 2);
                    if (!empty_first)
                        for (std::size_t e = 0; e < empty; ++e)
                            add(0, 0);
                    c.groupkeys.push_back(1e9); // past the last key: runs off the end
                    const double follow[] = {stray_key, run_key, empty_first ? empty_key : key - 1};
                    c.groupkeys.push_back(follow[next]);
                    half_empty(100);
                    fill_factors(c, rng);
                    const Outcome out = run_both(c);
                    ASSERT_EQ(first_difference(out.module, out.oracle), -1);
                }
            }
        }
    }
}

// Runs of every length up to well past the point where long runs are
// handled apart, each followed by every kind of key a scan can meet next.
TEST(Aggregation, RunsOfAnyLengthFollowedByAnyKey) {
    struct Tail {
        const char* what;
        std::vector<double> keys;
    };
    const Tail tails[] = {
        {"a greater key", {5}},
        {"the end of the elements", {}},
        {"a smaller key, then more equal keys", {1, 2, 2, 5}},
        {"a NaN key, then more equal keys", {kNaN, 2, 5}},
        {"a smaller key, then the end", {1}},
    };
    std::mt19937_64 rng(5);
    for (const Tail& tail : tails) {
        for (std::size_t run = 1; run <= 80; ++run) {
            SCOPED_TRACE(testing::Message() << "run of " << run << " then " << tail.what);
            Call c;
            c.keys = {1, 1};
            c.keys.insert(c.keys.end(), run, 2.0);
            c.keys.insert(c.keys.end(), tail.keys.begin(), tail.keys.end());
            c.groupkeys = {1, 2, 2, 3, 5};
            fill_factors(c, rng);
            const Outcome out = run_both(c);
            ASSERT_EQ(first_difference(out.module, out.oracle), -1);
        }
    }
}

// With ascending element keys and strictly ascending group keys, products
// carry over between calls: consecutive chunks of elements give the bits of
// one call over all of them.
TEST(Aggregation, ChunksOfElementsGiveTheSameBits) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 500; ++round) {
        const std::size_t n = rng() % 400, m = 1 + rng() % 100;
        Call whole;
        whole.keys = ascending_walk(n, rng);
        whole.groupkeys = ascending_walk(m, rng);
        whole.groupkeys.erase(std::unique(whole.groupkeys.begin(), whole.groupkeys.end()),
                              whole.groupkeys.end());
        whole.values = random_factors(n, rng);
        whole.products.assign(whole.groupkeys.size(), 1.0);
        whole.nkeys = static_cast<double>(n);
        whole.ngroups = static_cast<double>(whole.groupkeys.size());

        std::vector<double> chunked = whole.products;
        for (std::size_t at = 0; at < n;) {
            const std::size_t len = std::min(n - at, 1 + rng() % 50);
            const double count = static_cast<double>(len);
            module_aggregation()(whole.keys.data() + at, &count, &whole.ngroups,
                                 whole.values.data() + at, whole.groupkeys.data(), chunked.data());
            at += len;
        }
        whole.run(module_aggregation());
        ASSERT_EQ(first_difference(chunked, whole.products), -1) << "round " << round;
    }
}

// Every shape of the speed survey's family (group sizes of every kind,
// groups without elements, keys no group has, NaN keys, keys out of order,
// repeated group keys, groups past the last key), at lengths that end the
// arrays at every point of a block, with random factors and products and
// now and then a count that stops short of the arrays.
TEST(Aggregation, MatchesReferenceOnEverySurveyShape) {
    std::mt19937_64 rng(31);
    for (const Shape& shape : survey_shapes()) {
        SCOPED_TRACE(shape.family + " " + shape.point);
        for (int round = 0; round < 6; ++round) {
            const std::size_t n = 64 + rng() % (round < 3 ? 300 : 3000);
            const ShapeData d = make_shape(shape.params, n, rng());
            Call c{d.keys, {}, d.groupkeys, {}, 0, 0};
            fill_factors(c, rng);
            if (rng() % 4 == 0) c.nkeys = static_cast<double>(rng() % (c.keys.size() + 1));
            const Outcome out = run_both(c);
            ASSERT_EQ(first_difference(out.module, out.oracle), -1) << "round " << round;
        }
    }
}

// The same in calls of over 2^17 elements, as large as a host's: long
// stretches of each mechanism, the queue of long runs refilled many times
// over, and the factors fetched ahead of many blocks and batches.
TEST(Aggregation, MatchesReferenceOnEverySurveyShapeInLargeCalls) {
    std::mt19937_64 rng(37);
    for (const Shape& shape : survey_shapes()) {
        SCOPED_TRACE(shape.family + " " + shape.point);
        const std::size_t n = (std::size_t{1} << 17) + rng() % 30000;
        const ShapeData d = make_shape(shape.params, n, rng());
        Call c{d.keys, {}, d.groupkeys, {}, 0, 0};
        fill_factors(c, rng);
        const Outcome out = run_both(c);
        ASSERT_EQ(first_difference(out.module, out.oracle), -1);
    }
}

// Arguments that share memory. All six live in one buffer; products is laid
// over another argument, so each store can change what the pass reads next.
// Factors stay within [-1, 1] or NaN, so a count that products overwrites
// can only shrink, turn negative or turn NaN, never outgrow the buffer.
TEST(Aggregation, OverlappingArgumentsFollowTheStepByStepPass) {
    enum Over { Keys, Values, GroupKeys, NKeys, NGroups };
    const char* names[] = {"keys", "values", "group keys", "element count", "group count"};
    std::mt19937_64 rng(42);
    for (int round = 0; round < 4000; ++round) {
        const Over over = static_cast<Over>(round % 5);
        const std::size_t n = 1 + rng() % 40, m = 1 + rng() % 20;
        // Layout: [nkeys ngroups | keys (n) | values (n) | groupkeys (m) | spare (m)]
        const std::size_t k0 = 2, v0 = k0 + n, g0 = v0 + n, spare = g0 + m;
        std::vector<double> buf(spare + m + 64);

        const auto keys = random_keys(n, rng() % 2 ? Order::Sorted : Order::Any, true, rng);
        const auto groups = random_keys(m, Order::Sorted, true, rng);
        static const double factors[] = {1, 0.5, -0.5, 0.75, -1, 0, kNaN, 1, 0.25};
        std::copy(keys.begin(), keys.end(), buf.data() + k0);
        std::copy(groups.begin(), groups.end(), buf.data() + g0);
        for (std::size_t j = 0; j < n; ++j)
            buf[v0 + j] = factors[rng() % 9];
        buf[0] = static_cast<double>(n);
        buf[1] = static_cast<double>(m);

        // products starts inside (or just before) the argument it overlaps.
        std::size_t p0 = 0;
        switch (over) {
        case Keys:
            p0 = k0 + rng() % n;
            break;
        case Values:
            p0 = v0 + rng() % n;
            break;
        case GroupKeys:
            p0 = g0 + rng() % m;
            break;
        case NKeys:
            p0 = 0;
            break;
        case NGroups:
            p0 = 1;
            break;
        }
        if (over != NKeys && over != NGroups && rng() % 2)
            p0 = over == Keys ? k0 : over == Values ? v0 : g0; // the very same array

        std::vector<double> a = buf, b = buf;
        module_aggregation()(a.data() + k0, a.data(), a.data() + 1, a.data() + v0, a.data() + g0,
                             a.data() + p0);
        oracle_aggregation(b.data() + k0, b.data(), b.data() + 1, b.data() + v0, b.data() + g0,
                           b.data() + p0);
        ASSERT_EQ(first_difference(a, b), -1)
            << "round " << round << ", products over " << names[over];
    }
}

} // namespace
