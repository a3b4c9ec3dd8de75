// Many threads call the module at once, each on its own products array,
// all sharing one set of read-only keys, factors and group keys. Each must
// get the single-threaded result, bit for bit. Under ThreadSanitizer this
// also shows the routine keeps no shared state.
#include <gtest/gtest.h>

#include <thread>

#include "support.h"

namespace {

TEST(Concurrency, ThreadsSharingTheReadOnlyArrays) {
    const unsigned threads = 8;
    std::mt19937_64 rng(99);
    for (int round = 0; round < 40; ++round) {
        const std::size_t n = 1000 + rng() % 20000, m = 1 + rng() % 5000;
        Call shared;
        shared.keys = ascending_walk(n, rng);
        shared.groupkeys = ascending_walk(m, rng);
        shared.values = random_factors(n, rng);
        shared.nkeys = static_cast<double>(n);
        shared.ngroups = static_cast<double>(m);

        // Each thread starts from its own products and calls several times,
        // so that calls overlap in time.
        const int calls = 5;
        std::vector<std::vector<double>> start(threads), expected(threads), got(threads);
        for (unsigned t = 0; t < threads; ++t) {
            start[t] = random_factors(m, rng);
            expected[t] = got[t] = start[t];
            for (int c = 0; c < calls; ++c)
                oracle_aggregation(shared.keys.data(), &shared.nkeys, &shared.ngroups,
                                   shared.values.data(), shared.groupkeys.data(),
                                   expected[t].data());
        }

        const tavrel_aggregation_fn fn = module_aggregation();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int c = 0; c < calls; ++c)
                    fn(shared.keys.data(), &shared.nkeys, &shared.ngroups, shared.values.data(),
                       shared.groupkeys.data(), got[t].data());
            });
        for (auto& th : pool)
            th.join();

        for (unsigned t = 0; t < threads; ++t)
            ASSERT_EQ(first_difference(got[t], expected[t]), -1)
                << "round " << round << ", thread " << t;
    }
}

} // namespace
