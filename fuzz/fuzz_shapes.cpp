// libFuzzer target for long calls in the shapes hosts send, drawn from the
// family the speed survey measures (bench/shapes.h): each input picks how
// many elements each group has (one size, uniform over a range, geometric,
// heavy-tailed), which groups have none (at random, or all but one in k),
// keys between groups that no group has, NaN keys scattered or sorted last,
// keys out of order, repeated group keys and groups past the last key, and
// a length of up to a few thousand elements; then disturbs the result in a
// few places. Such calls take the pass through every mechanism it has, and
// make a mechanism end, or a scan run off the end, at any point. The module
// and the reference pass run on separate copies, each argument in its own
// exactly sized heap block so that AddressSanitizer reports any access past
// either end, and any difference in the products aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "../bench/shapes.h"
#include "../tests/oracle.h"
#include "differential.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const double kFactors[] = {1,     2,      0.5,      -1,   3,     0.1,  0,    -0.0,
                           1e300, 1e-300, 4.9e-324, kInf, -kInf, kNaN, 0.75, -2};

std::unique_ptr<double[]> block_of(const std::vector<double>& v) {
    return heap_copy(v.data(), v.size());
}

// A point of the family: sizes and the chances of each kind of shape.
ShapeParams params_from(FuzzedDataProvider& in) {
    using S = ShapeParams::Sizes;
    ShapeParams p;
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        p.sizes = S::Fixed, p.a = in.ConsumeIntegralInRange(1, 300);
        break;
    case 1:
        p.sizes = S::Uniform, p.a = in.ConsumeIntegralInRange(1, 8);
        p.b = p.a + in.ConsumeIntegralInRange(0, 500);
        break;
    case 2:
        p.sizes = S::Geometric, p.a = in.ConsumeFloatingPointInRange(1.0, 200.0);
        break;
    default:
        p.sizes = S::Pareto, p.a = in.ConsumeFloatingPointInRange(1.05, 3.0), p.b = 5000;
        break;
    }
    auto chance = [&](double most) {
        return in.ConsumeBool() ? 0.0 : in.ConsumeFloatingPointInRange(0.0, most);
    };
    p.empty = chance(0.99);
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        p.every = in.ConsumeIntegralInRange<std::size_t>(2, 1000);
    p.strays_lo = in.ConsumeIntegralInRange<std::size_t>(0, 2);
    p.strays_hi = p.strays_lo + in.ConsumeIntegralInRange<std::size_t>(0, 4);
    if (in.ConsumeBool()) p.strays_lo = p.strays_hi = 0;
    p.nan = chance(0.1);
    p.nan_tail = chance(0.5);
    p.swapped = chance(0.01);
    p.nonintegral = in.ConsumeBool();
    p.repeated = chance(0.6);
    p.past = chance(1.0);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    const ShapeParams params = params_from(in);
    const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, 3000);
    std::mt19937_64 rng(in.ConsumeIntegral<std::uint32_t>());
    ShapeData shape = make_shape(params, length, rng());
    std::vector<double>& keys = shape.keys;
    std::vector<double>& groupkeys = shape.groupkeys;
    const std::size_t n = keys.size(), m = groupkeys.size();
    if (m == 0) return 0;

    // A few disturbances beyond the family's own.
    for (int d = in.ConsumeIntegralInRange(0, 4); d > 0; --d) {
        const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, m - 1);
        const std::size_t j = n ? in.ConsumeIntegralInRange<std::size_t>(0, n - 1) : 0;
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: // two NaN keys in a row
            if (j + 1 < n) keys[j] = keys[j + 1] = kNaN;
            break;
        case 1: // an element key one of a group's: an extra key, or one out of place
            if (n) keys[j] = groupkeys[i];
            break;
        case 2: // a group key past the last key, so that its scan runs off the end
            groupkeys[i] = in.ConsumeBool() ? kInf : groupkeys.back() + 1;
            break;
        case 3: // a NaN group key
            groupkeys[i] = kNaN;
            break;
        case 4: // a group key repeated from one of the eight before it
            if (i) groupkeys[i] = groupkeys[i - 1 - rng() % std::min<std::size_t>(i, 8)];
            break;
        default: // a group key swapped with a near one
            std::swap(groupkeys[i], groupkeys[std::min(m - 1, i + 1 + rng() % 8)]);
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
