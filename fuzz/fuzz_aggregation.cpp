// libFuzzer target: each input becomes one call's arguments. The module and
// the reference pass run on separate copies of the same memory, and any
// difference in any double of it aborts.
//
// Inputs keep the caller's side of the contract: no count covers more
// positions than its array holds. Everything else is open: counts that are
// zero, negative, fractional or NaN; keys in any order with NaN, -0.0 and
// infinities; factors from zero through subnormals to infinity and NaN;
// products laid over the factors, the keys, the group keys or the counts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "../tests/oracle.h"
#include "differential.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const double kKeys[] = {-kInf, -2, -1, -0.0, 0, 0.5, 1, 1.5, 2, 3, 1e308, kInf, kNaN};
const double kFactors[] = {
    1,    2,     0.5, -1, 3, 0.1, 0, -0.0, 1e300, -1e300, 1e-300, 4.9e-324, 2.2250738585072014e-308,
    kInf, -kInf, kNaN};
// Factors for products that overlap a count: a count can then only shrink,
// change sign or become NaN, never grow past the arrays.
const double kShrinking[] = {1, 0.5, -1, 0.25, 0, -0.0, kNaN, 0.75};

template <std::size_t N> double pick(FuzzedDataProvider& in, const double (&pool)[N]) {
    return pool[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// A count that covers at most `n` positions.
double count_for(FuzzedDataProvider& in, std::size_t n) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return 0;
    case 1:
        return -static_cast<double>(in.ConsumeIntegralInRange(1, 1 << 20)) / 3;
    case 2:
        return kNaN;
    case 3:
        return -kInf;
    case 4: // a fraction covering n positions
        return n ? static_cast<double>(n - 1) + in.ConsumeFloatingPointInRange(1e-9, 0.999) : 0;
    case 5: // fewer positions than the array holds
        return static_cast<double>(in.ConsumeIntegralInRange<std::size_t>(0, n));
    default:
        return static_cast<double>(n);
    }
}

void fill_keys(FuzzedDataProvider& in, double* k, std::size_t n) {
    const int order = in.ConsumeIntegralInRange(0, 2); // sorted, nearly sorted, any
    const bool nan = in.ConsumeBool();
    for (std::size_t j = 0; j < n; ++j) {
        k[j] = pick(in, kKeys);
        if (!nan && std::isnan(k[j])) k[j] = 1;
    }
    if (order < 2) {
        // Sort what orders, then put the NaN back in their places.
        std::vector<double> ordered;
        for (std::size_t j = 0; j < n; ++j)
            if (!std::isnan(k[j])) ordered.push_back(k[j]);
        std::sort(ordered.begin(), ordered.end());
        for (std::size_t j = 0, o = 0; j < n; ++j)
            if (!std::isnan(k[j])) k[j] = ordered[o++];
    }
    if (order == 1 && n > 1)
        for (int s = in.ConsumeIntegralInRange(1, 3); s > 0; --s)
            std::swap(k[in.ConsumeIntegralInRange<std::size_t>(0, n - 1)],
                      k[in.ConsumeIntegralInRange<std::size_t>(0, n - 1)]);
}

enum Layout { Apart, OverValues, OverKeys, OverGroupKeys, OverCounts, kLayouts };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 80);
    const std::size_t m = in.ConsumeIntegralInRange<std::size_t>(0, 40);
    const auto layout = static_cast<Layout>(in.ConsumeIntegralInRange(0, kLayouts - 1));

    // One image of memory: [nkeys ngroups | keys | values | groupkeys | products].
    // Apart, products follows the rest, and the module gets each argument
    // as a separate copy. Otherwise products starts inside the area it
    // overlaps, may run on into the next one, and the module works on the
    // image itself.
    const std::size_t k0 = 2, v0 = k0 + n, g0 = v0 + n, end = g0 + m;
    std::size_t p0 = end;
    switch (layout) {
    case Apart:
        break;
    case OverValues:
        p0 = v0 + in.ConsumeIntegralInRange<std::size_t>(0, n);
        break;
    case OverKeys:
        p0 = k0 + in.ConsumeIntegralInRange<std::size_t>(0, n);
        break;
    case OverGroupKeys:
        p0 = g0 + in.ConsumeIntegralInRange<std::size_t>(0, m);
        break;
    case OverCounts:
        p0 = in.ConsumeIntegralInRange<std::size_t>(0, 1);
        break;
    case kLayouts:
        break;
    }
    const std::size_t total = std::max(end, p0 + m);
    std::vector<double> memory(total);

    fill_keys(in, &memory[k0], n);
    fill_keys(in, &memory[g0], m);
    for (std::size_t j = 0; j < n; ++j)
        memory[v0 + j] = layout == OverCounts ? pick(in, kShrinking) : pick(in, kFactors);
    for (std::size_t i = end; i < total; ++i)
        memory[i] = pick(in, kFactors);
    memory[0] = count_for(in, n);
    memory[1] = count_for(in, m);

    std::vector<double> b = memory;
    oracle_aggregation(&b[k0], &b[0], &b[1], &b[v0], &b[g0], &b[p0]);

    std::vector<double> a = memory;
    if (layout == Apart) {
        // Each argument in its own exactly sized heap block, so that
        // AddressSanitizer reports any access past either end of one.
        auto block = [&](std::size_t at, std::size_t len) { return heap_copy(&memory[at], len); };
        auto nk = block(0, 1), ng = block(1, 1), k = block(k0, n), v = block(v0, n),
             g = block(g0, m), p = block(p0, m);
        module(k.get(), nk.get(), ng.get(), v.get(), g.get(), p.get());
        // Copy every block back, the read-only ones too: they must come back
        // as they went in.
        auto back = [&](const std::unique_ptr<double[]>& from, std::size_t at, std::size_t len) {
            std::copy(from.get(), from.get() + len, &a[at]);
        };
        back(nk, 0, 1), back(ng, 1, 1), back(k, k0, n), back(v, v0, n), back(g, g0, m);
        back(p, p0, m);
    } else {
        module(&a[k0], &a[0], &a[1], &a[v0], &a[g0], &a[p0]);
    }

    abort_on_difference(a.data(), b.data(), total);
    return 0;
}
