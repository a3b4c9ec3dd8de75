// libFuzzer target for long calls in the shapes hosts send: each input
// describes a pattern of groups (how many keys each has, keys between them,
// groups with none), repeated to a few hundred groups with ascending keys,
// then disturbed in a few places. Such calls take the pass through its
// batches, sorted blocks and queued long runs, which the short inputs of
// fuzz_aggregation rarely reach; the disturbances make those stretches end,
// or run off the end, at any point. The module and the reference pass run
// on separate copies, each argument in its own exactly sized heap block so
// that AddressSanitizer reports any access past either end, and any
// difference in the products aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "../tests/oracle.h"
#include "differential.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const double kFactors[] = {1,     2,      0.5,      -1,   3,     0.1,  0,    -0.0,
                           1e300, 1e-300, 4.9e-324, kInf, -kInf, kNaN, 0.75, -2};

struct Group {
    std::size_t keys = 0;   // elements with the group's key
    std::size_t strays = 0; // elements after them with a key no group has
};

Group group_from(std::uint8_t b) {
    Group g;
    switch (b >> 6) {
    case 0: // short groups
        g.keys = b & 7;
        break;
    case 1: // short groups with keys between them
        g.keys = b & 7, g.strays = 1 + ((b >> 3) & 3);
        break;
    case 2: // one to sixteen keys
        g.keys = 1 + (b & 15);
        break;
    default: // long runs
        g.keys = 24 + (b & 63);
        break;
    }
    return g;
}

std::unique_ptr<double[]> block_of(const std::vector<double>& v) {
    return heap_copy(v.data(), v.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    const std::size_t groups = in.ConsumeIntegralInRange<std::size_t>(1, 600);
    const std::size_t disturbances = in.ConsumeIntegralInRange<std::size_t>(0, 6);
    std::mt19937_64 rng(in.ConsumeIntegral<std::uint32_t>());
    std::vector<std::uint8_t> pattern = in.ConsumeBytes<std::uint8_t>(16);
    if (pattern.empty()) pattern.push_back(0x01);

    std::vector<double> keys, groupkeys;
    std::vector<std::size_t> first; // where each group's keys begin
    double key = static_cast<double>(rng() % 8) - 4;
    for (std::size_t g = 0; g < groups; ++g) {
        const Group shape = group_from(pattern[g % pattern.size()]);
        groupkeys.push_back(key);
        first.push_back(keys.size());
        keys.insert(keys.end(), shape.keys, key);
        keys.insert(keys.end(), shape.strays, key + 0.5);
        key += 1 + static_cast<double>(rng() % 2);
    }
    const std::size_t n = keys.size(), m = groupkeys.size();

    for (std::size_t d = 0; d < disturbances; ++d) {
        const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, m - 1);
        const std::size_t j = n ? in.ConsumeIntegralInRange<std::size_t>(0, n - 1) : 0;
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: // an element key NaN
            if (n) keys[j] = kNaN;
            break;
        case 1: // two elements swapped
            if (n) std::swap(keys[j], keys[(j + 1 + rng() % 8) % n]);
            break;
        case 2: // an element key one of a group's: an extra key, or one out of place
            if (n) keys[j] = groupkeys[i];
            break;
        case 3: // a group key past the last key, so that its scan runs off the end
            groupkeys[i] = in.ConsumeBool() ? kInf : key + 1;
            break;
        case 4: // a NaN group key
            groupkeys[i] = kNaN;
            break;
        case 5: // a group key repeated from one of the eight before it
            if (i) groupkeys[i] = groupkeys[i - 1 - rng() % std::min<std::size_t>(i, 8)];
            break;
        case 6: // a run off the end, then the key of an element shortly before
            // it, which that group matches or not depending on exactly where
            // the scan that ran off began
            groupkeys[i] = key + 1;
            if (first[i] && i + 1 < m)
                groupkeys[i + 1] = keys[first[i] - 1 - rng() % std::min<std::size_t>(first[i], 16)];
            break;
        default: // -0.0 keys in a group of +0.0
            for (double& k : keys)
                if (k == groupkeys[i]) k = -0.0;
            groupkeys[i] = 0.0;
            break;
        }
    }

    std::vector<double> values(n), products(m);
    for (double& v : values)
        v = kFactors[rng() % 16];
    for (double& p : products)
        p = kFactors[rng() % 16];
    // Counts that cover the arrays exactly, sometimes as a fraction or short
    // of them.
    double nkeys = static_cast<double>(n), ngroups = static_cast<double>(m);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 1:
        if (n) nkeys = static_cast<double>(n) - 0.5;
        break;
    case 2:
        nkeys = static_cast<double>(in.ConsumeIntegralInRange<std::size_t>(0, n));
        break;
    case 3:
        ngroups = static_cast<double>(in.ConsumeIntegralInRange<std::size_t>(0, m));
        break;
    default:
        break;
    }

    std::vector<double> expected = products;
    oracle_aggregation(keys.data(), &nkeys, &ngroups, values.data(), groupkeys.data(),
                       expected.data());

    auto k = block_of(keys), v = block_of(values), g = block_of(groupkeys), p = block_of(products);
    auto nk = block_of({nkeys}), ng = block_of({ngroups});
    module(k.get(), nk.get(), ng.get(), v.get(), g.get(), p.get());

    abort_on_difference(p.get(), expected.data(), m);
    return 0;
}
