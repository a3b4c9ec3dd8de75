// The module touches only what the counts cover: every array (and each
// count) sits flush against a no-access page, so one element too many, or
// one before the first, faults and ends the test program.
#include <gtest/gtest.h>

#include "../bench/shapes.h"
#include "guarded.h"
#include "support.h"

namespace {

// Run `call` with all six arguments in guarded memory and return products.
std::vector<double> run_guarded(const Call& c, Flush flush, bool products_read_only = false) {
    Guarded keys(c.keys, flush), values(c.values, flush), groupkeys(c.groupkeys, flush);
    Guarded products(c.products, flush, products_read_only);
    Guarded nkeys({c.nkeys}, flush), ngroups({c.ngroups}, flush);
    module_aggregation()(keys.get(), nkeys.get(), ngroups.get(), values.get(), groupkeys.get(),
                         products.get());
    return products.contents();
}

TEST(GuardPages, ReadsOnlyWhatTheCountsCover) {
    std::mt19937_64 rng(1);
    for (int round = 0; round < 3000; ++round) {
        // Arrays exactly as long as their counts cover; a fractional count
        // covers one more position than its whole part. Some calls are long
        // enough for the keys to be taken in sorted blocks, and some end
        // their groups inside such a block.
        const std::size_t n = rng() % 300, m = rng() % (round % 2 ? 40 : 160);
        Call c;
        const bool walk = rng() % 2;
        c.keys = walk ? ascending_walk(n, rng) : random_keys(n, Order::NearlySorted, true, rng);
        c.groupkeys = walk ? ascending_walk(m, rng) : random_keys(m, Order::Sorted, true, rng);
        c.values = random_factors(n, rng);
        c.products = random_factors(m, rng);
        c.nkeys = count_covering(n, rng);
        c.ngroups = count_covering(m, rng);

        Call expected = c;
        expected.run(oracle_aggregation);
        for (Flush flush : {Flush::End, Flush::Start}) {
            ASSERT_EQ(first_difference(run_guarded(c, flush), expected.products), -1)
                << "round " << round;
        }
    }
}

// Groups that all have one size, the shape the pass checks many groups at a
// time with block loads, ending exactly where the arrays end (or a key or
// two later), so that any load past the last element or group faults.
TEST(GuardPages, GroupsOfOneSizeUpToTheEnd) {
    std::mt19937_64 rng(2);
    for (std::size_t size = 1; size <= 9; ++size) {
        for (std::size_t m = 16; m <= 80; ++m) {
            Call c;
            for (std::size_t g = 0; g < m; ++g) {
                c.groupkeys.push_back(static_cast<double>(g));
                c.keys.insert(c.keys.end(), size, static_cast<double>(g));
            }
            for (std::size_t extra = rng() % 3; extra > 0; --extra)
                c.keys.push_back(static_cast<double>(m));
            fill_factors(c, rng);

            Call expected = c;
            expected.run(oracle_aggregation);
            for (Flush flush : {Flush::End, Flush::Start}) {
                ASSERT_EQ(first_difference(run_guarded(c, flush), expected.products), -1)
                    << m << " groups of " << size;
            }
        }
    }
}

// Runs of random length, the shape taken in sorted blocks with runs
// multiplied several factors at a time, in inputs of every length, so that
// blocks end at every distance from the end of the arrays. Runs of up to 8
// keys are taken in order; runs of up to 30 in pairs of long runs, whose
// lanes read as far as the longer run goes.
TEST(GuardPages, RunsOfRandomLengthUpToTheEnd) {
    std::mt19937_64 rng(4);
    for (std::size_t longest : {std::size_t{8}, std::size_t{30}}) {
        for (int round = 0; round < 4000; ++round) {
            Call c;
            const std::size_t runs = 20 + rng() % 60;
            for (std::size_t r = 0; r < runs; ++r) {
                const double key = static_cast<double>(r);
                if (rng() % 4) c.groupkeys.push_back(key);            // else a run no group has
                if (rng() % 4 == 0) c.groupkeys.push_back(key + 0.5); // a group with no run
                c.keys.insert(c.keys.end(), 1 + rng() % longest, key);
            }
            fill_factors(c, rng);

            Call expected = c;
            expected.run(oracle_aggregation);
            ASSERT_EQ(first_difference(run_guarded(c, Flush::End), expected.products), -1)
                << "runs up to " << longest << ", round " << round;
        }
    }
}

// Every shape of the speed survey's family, its arrays flush against
// no-access pages, at lengths that end them at every point of a block.
TEST(GuardPages, EverySurveyShapeUpToTheEnd) {
    std::mt19937_64 rng(5);
    for (const Shape& shape : survey_shapes()) {
        for (int round = 0; round < 8; ++round) {
            const ShapeData d = make_shape(shape.params, 72 + rng() % 200, rng());
            Call c{d.keys, {}, d.groupkeys, {}, 0, 0};
            fill_factors(c, rng);
            Call expected = c;
            expected.run(oracle_aggregation);
            ASSERT_EQ(first_difference(run_guarded(c, Flush::End), expected.products), -1)
                << shape.family << " " << shape.point << ", round " << round;
        }
    }
}

TEST(GuardPages, NonPositiveGroupCountReadsNothingElse) {
    for (double ngroups : {0.0, -0.0, -1.0, -0.5, -kInf, kNaN, -kNaN}) {
        SCOPED_TRACE(ngroups);
        Guarded count({ngroups}, Flush::End);
        module_aggregation()(nullptr, nullptr, count.get(), nullptr, nullptr, nullptr);
    }
}

TEST(GuardPages, NoElementsReadsNoElementArrays) {
    const std::vector<double> groupkeys = {1, 2, 3}, products = {5, 6, 7};
    for (double nkeys : {0.0, -2.0, -kInf, kNaN}) {
        SCOPED_TRACE(nkeys);
        Guarded g(groupkeys, Flush::End), p(products, Flush::End, true);
        Guarded nk({nkeys}, Flush::End), ng({3.0}, Flush::End);
        module_aggregation()(nullptr, nk.get(), ng.get(), nullptr, g.get(), p.get());
        EXPECT_EQ(p.contents(), products);
    }
}

// Products in read-only memory: a call in which no element matches any
// group must not store to products at all, not even its own values back.
TEST(GuardPages, WritesNoProductThatNothingMatched) {
    std::mt19937_64 rng(3);
    for (int round = 0; round < 500; ++round) {
        const std::size_t n = rng() % 50, m = 1 + rng() % 30;
        Call c;
        c.keys = ascending_walk(n, rng);
        for (double& k : c.keys)
            k += 0.25; // between the group keys, which are multiples of 0.5
        c.groupkeys = ascending_walk(m, rng);
        fill_factors(c, rng);
        for (Flush flush : {Flush::End, Flush::Start})
            ASSERT_EQ(first_difference(run_guarded(c, flush, true), c.products), -1);
    }
}

} // namespace
