// libFuzzer target for the split of one call into parts (tavrel_split.h).
// Each input becomes a call, from a small pool of keys (-0.0, 0.0,
// infinities, NaN, alone or in runs about as long as the split looks past)
// sorted, nearly sorted or in any order, or from a survey shape; repeated
// and NaN group keys; counts that are fractions, short of the arrays, zero,
// negative or NaN; and a number of parts. The split's parts must follow one
// another and cover the call; where every part passes the order check, the
// module called on each part must give the bits of one call. The same for a
// cut the input names, where tavrel_cut_check accepts it. Where products
// overlaps another argument, there must be one part. Any failure aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "../bench/shapes.h"
#include "differential.h"
#include "tavrel_split.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const double kKeys[] = {kNaN, -0.0, 0, 1, -kInf, -1, 0.5, 2, 3, kInf};
const double kFactors[] = {1,     2,      0.5,      -1,   3,     0.1,  0,    -0.0,
                           1e300, 1e-300, 4.9e-324, kInf, -kInf, kNaN, 0.75, -2};

// n keys from the pool (or its first four), sorted (NaN keys left where they fell), nearly
// sorted or in any order, with now and then a run of NaN keys about as long
// as the split looks past. Sorted keys are sorted on each side of `apart`
// on their own, so that the order across it is anything when apart < n (a
// run of NaN keys inserted before it moves it on).
std::vector<double> keys_from(FuzzedDataProvider& in, std::size_t n, std::size_t& apart) {
    std::vector<double> k(n);
    const std::size_t pool = in.ConsumeBool() ? 4 : 10; // the first four repeat more often
    for (double& x : k)
        x = kKeys[in.ConsumeIntegralInRange<std::size_t>(0, pool - 1)];
    const int order = in.ConsumeIntegralInRange(0, 3); // sorted (twice as likely), nearly, any
    auto sort = [&](std::size_t from, std::size_t to) {
        std::vector<double> ordered;
        for (std::size_t j = from; j < to; ++j)
            if (k[j] == k[j]) ordered.push_back(k[j]);
        std::sort(ordered.begin(), ordered.end());
        for (std::size_t j = from, o = 0; j < to; ++j)
            if (k[j] == k[j]) k[j] = ordered[o++];
    };
    if (order < 3) sort(0, apart), sort(apart, n);
    if (order == 2 && n > 1)
        std::swap(k[in.ConsumeIntegralInRange<std::size_t>(0, n - 1)],
                  k[in.ConsumeIntegralInRange<std::size_t>(0, n - 1)]);
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        const std::size_t at =
            in.ConsumeBool() ? apart : in.ConsumeIntegralInRange<std::size_t>(0, n);
        const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(TAVREL_SPLIT_NAN_RUN - 4,
                                                                          TAVREL_SPLIT_NAN_RUN + 4);
        k.insert(k.begin() + static_cast<std::ptrdiff_t>(at), length, kNaN);
        if (at < apart) apart += length;
    }
    return k;
}

// A survey shape, from a few of the family's parameters.
ShapeData shape_from(FuzzedDataProvider& in) {
    ShapeParams p;
    p.sizes = ShapeParams::Sizes::Uniform;
    p.a = 1, p.b = in.ConsumeIntegralInRange(1, 100);
    p.empty = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 0.95) : 0;
    p.nan = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 0.05) : 0;
    p.nan_tail = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 0.3) : 0;
    p.swapped = in.ConsumeIntegralInRange(0, 3) == 0 ? 1e-3 : 0;
    p.repeated = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 0.5) : 0;
    p.past = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 2.0) : 0;
    return make_shape(p, in.ConsumeIntegralInRange<std::size_t>(1, 5000),
                      in.ConsumeIntegral<std::uint32_t>());
}

// A count that covers at most n positions.
double count_for(FuzzedDataProvider& in, std::size_t n) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
        return in.ConsumeBool() ? kNaN : -static_cast<double>(in.ConsumeIntegralInRange(0, 9));
    case 1:
        return n ? static_cast<double>(n - 1) + in.ConsumeFloatingPointInRange(1e-9, 0.999) : 0;
    case 2:
        return static_cast<double>(in.ConsumeIntegralInRange<std::size_t>(0, n));
    default:
        return static_cast<double>(n);
    }
}

// The positions a count no larger than its arrays covers.
std::int64_t covered(double count) {
    return count > 0 ? static_cast<std::int64_t>(std::ceil(count)) : 0;
}

// Aborts unless the module called on every part gives the bits of one call.
// Each array is an exactly sized heap block, so that AddressSanitizer
// reports a part that reaches past the call's arrays.
void expect_same_bits(const std::vector<double>& keys, const std::vector<double>& values,
                      const std::vector<double>& groupkeys, const std::vector<double>& products,
                      double nkeys, double ngroups, const tavrel_part* parts, std::size_t count) {
    auto k = heap_copy(keys.data(), keys.size()), v = heap_copy(values.data(), values.size());
    auto g = heap_copy(groupkeys.data(), groupkeys.size());
    auto one = heap_copy(products.data(), products.size());
    auto parted = heap_copy(products.data(), products.size());
    module(k.get(), &nkeys, &ngroups, v.get(), g.get(), one.get());
    for (std::size_t p = 0; p < count; ++p)
        tavrel_aggregate_part(module, k.get(), v.get(), g.get(), parted.get(), &parts[p]);
    abort_on_difference(parted.get(), one.get(), products.size());
}

bool all_in_order(const std::vector<double>& keys, const std::vector<double>& groupkeys,
                  const tavrel_part* parts, std::size_t count) {
    for (std::size_t p = 0; p < count; ++p)
        if (!tavrel_part_in_order(keys.data(), groupkeys.data(), &parts[p])) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    std::vector<double> keys, groupkeys;
    std::size_t e_apart = 0, c_apart = 0; // where the keys need not ascend across
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        ShapeData d = shape_from(in);
        keys = std::move(d.keys);
        groupkeys = std::move(d.groupkeys);
    } else {
        const bool longer = in.ConsumeIntegralInRange(0, 3) == 0;
        const std::size_t elements = in.ConsumeIntegralInRange<std::size_t>(0, longer ? 60 : 24);
        const std::size_t groups = in.ConsumeIntegralInRange<std::size_t>(0, longer ? 30 : 12);
        e_apart = in.ConsumeBool() ? elements : in.ConsumeIntegralInRange<std::size_t>(0, elements);
        c_apart = in.ConsumeBool() ? groups : in.ConsumeIntegralInRange<std::size_t>(0, groups);
        keys = keys_from(in, elements, e_apart);
        groupkeys = keys_from(in, groups, c_apart);
        // Group keys repeated from the one before.
        for (std::size_t i = 1; i < groupkeys.size(); ++i)
            if (in.ConsumeIntegralInRange(0, 3) == 0) groupkeys[i] = groupkeys[i - 1];
    }
    const std::size_t n = keys.size(), m = groupkeys.size();
    std::mt19937_64 rng(in.ConsumeIntegral<std::uint32_t>());
    std::vector<double> values(n), products(m);
    for (double& v : values)
        v = kFactors[rng() % 16];
    for (double& p : products)
        p = kFactors[rng() % 16];
    const double nkeys = count_for(in, n), ngroups = count_for(in, m);
    const std::size_t most = in.ConsumeIntegralInRange<std::size_t>(1, 16);

    // Products laid over what the call covers of another argument: one
    // part, the whole call.
    const auto cn = static_cast<std::size_t>(covered(nkeys));
    const auto cm = static_cast<std::size_t>(covered(ngroups));
    const int over = in.ConsumeIntegralInRange(0, 7);
    if (over < 3 && cn > 0 && cm > 0) {
        std::vector<double> image = keys;
        image.insert(image.end(), values.begin(), values.end());
        image.insert(image.end(), groupkeys.begin(), groupkeys.end());
        image.insert(image.end(), m, 1.0);
        const std::size_t at[] = {rng() % cn, n + rng() % cn, 2 * n + rng() % cm};
        tavrel_part parts[16];
        if (tavrel_split(image.data(), &nkeys, &ngroups, image.data() + n, image.data() + 2 * n,
                         image.data() + at[over], most, parts) != 1)
            std::abort();
        return 0;
    }

    tavrel_part parts[16];
    const std::size_t count = tavrel_split(keys.data(), &nkeys, &ngroups, values.data(),
                                           groupkeys.data(), products.data(), most, parts);
    if (count < 1 || count > most) std::abort();
    std::int64_t e = 0, c = 0;
    for (std::size_t p = 0; p < count; ++p) {
        if (parts[p].first_key != e || parts[p].first_group != c || parts[p].nkeys < 0 ||
            parts[p].ngroups < 0)
            std::abort();
        e += parts[p].nkeys, c += parts[p].ngroups;
    }
    if (e != static_cast<std::int64_t>(cn) || c != static_cast<std::int64_t>(cm)) std::abort();
    if (count > 1 && all_in_order(keys, groupkeys, parts, count))
        expect_same_bits(keys, values, groupkeys, products, nkeys, ngroups, parts, count);

    // A cut the input names, within the positions the counts cover: where
    // the keys need not ascend across, or anywhere, with the first group
    // above the last key before it anywhere, or shortly before the group
    // cut.
    const auto ni = static_cast<std::int64_t>(cn), mi = static_cast<std::int64_t>(cm);
    const auto ce = in.ConsumeBool() ? std::min(static_cast<std::int64_t>(e_apart), ni)
                                     : in.ConsumeIntegralInRange<std::int64_t>(0, ni);
    const auto cc = in.ConsumeBool() ? std::min(static_cast<std::int64_t>(c_apart), mi)
                                     : in.ConsumeIntegralInRange<std::int64_t>(0, mi);
    const auto c_lo = in.ConsumeBool()
                          ? std::max<std::int64_t>(0, cc - in.ConsumeIntegralInRange(0, 2))
                          : in.ConsumeIntegralInRange<std::int64_t>(0, mi);
    const tavrel_part two[] = {{0, ce, 0, cc}, {ce, ni - ce, cc, mi - cc}};
    if (tavrel_cut_check(keys.data(), ni, groupkeys.data(), mi, ce, c_lo, cc) == TAVREL_CUT_YES &&
        all_in_order(keys, groupkeys, two, 2))
        expect_same_bits(keys, values, groupkeys, products, nkeys, ngroups, two, 2);
    return 0;
}
