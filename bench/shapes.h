// The family of input shapes the survey measures. Each shape is made from a
// few parameters: how many elements each group has (one size, uniform over a
// range, geometric, heavy-tailed), which groups have none, how many keys no
// group has lie between groups, and disturbances (NaN keys, keys out of
// order, NaN keys sorted last, repeated group keys, groups past the last
// key). Shapes come in
// sweeps: points along one parameter with the others held, so that a cliff
// between neighbouring points shows.
//
// Factors within a run of equal keys alternate about 2 and about 0.5 (an odd
// run ends on about 1), each off by a small random amount of its own (at
// most 2^-9 of it). So every group's product differs from every other's,
// and a factor multiplied into the wrong group, left out, or taken out of
// order shows in the bits; yet a product moves little in a call, and the
// many calls of a survey neither overflow it nor sink it into subnormals.
// The factors come from a generator of their own, so that the keys of a
// shape are the same whatever the factors.
#ifndef TAVREL_BENCH_SHAPES_H
#define TAVREL_BENCH_SHAPES_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct ShapeData {
    std::vector<double> keys, values, groupkeys, products;
    // For element j, the first group its key can belong to (its group, or
    // the next one for a key no group has): where a host that feeds
    // elements in chunks would cut the groups.
    std::vector<std::size_t> owner;
};

struct ShapeParams {
    enum class Sizes { Fixed, Uniform, Geometric, Pareto };
    Sizes sizes = Sizes::Fixed;
    double a = 1, b = 1;   // fixed a; uniform a..b; geometric of mean a; Pareto of index a, cap b
    double empty = 0;      // chance that a group has no elements
    std::size_t every = 0; // if set, only every `every`-th group has elements
    std::size_t strays_lo = 0, strays_hi = 0; // keys no group has after each group
    double nan = 0;                           // chance that an element key is NaN
    double nan_tail = 0;                      // share of the elements that are NaN keys, last
    double swapped = 0;                       // chance that an element key swaps with a near one
    bool nonintegral = false;                 // keys step by irregular fractions
    double repeated = 0;                      // chance that a group key is given twice
    double past = 0;                          // groups past the last key, per group before them
};

struct Shape {
    std::string family; // the parameter swept
    std::string point;  // its value here
    bool long_groups;   // one size of 32 or more, or sizes that average 50 or more
    ShapeParams params;
};

namespace shape_detail {

inline std::size_t group_size(const ShapeParams& p, std::mt19937_64& rng) {
    switch (p.sizes) {
    case ShapeParams::Sizes::Fixed:
        return static_cast<std::size_t>(p.a);
    case ShapeParams::Sizes::Uniform: {
        const auto lo = static_cast<std::size_t>(p.a), hi = static_cast<std::size_t>(p.b);
        return lo + rng() % (hi - lo + 1);
    }
    case ShapeParams::Sizes::Geometric: {
        std::geometric_distribution<std::size_t> d(1.0 / p.a);
        return 1 + d(rng);
    }
    case ShapeParams::Sizes::Pareto: {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        const double x = std::floor(std::pow(1.0 - u, -1.0 / p.a));
        return static_cast<std::size_t>(std::min(x, p.b));
    }
    }
    return 1;
}

// Sizes uniform over lo..hi.
inline ShapeParams uniform(double lo, double hi) {
    ShapeParams p;
    p.sizes = ShapeParams::Sizes::Uniform, p.a = lo, p.b = hi;
    return p;
}

// A point's name: x with no trailing zeros ("0.1", "5").
inline std::string number(double x) {
    std::string s = std::to_string(x);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

inline std::string percent(double chance) {
    return number(chance * 100) + "%";
}

} // namespace shape_detail

// About n elements in the given shape, from a fixed seed. Where most groups
// have no elements, the groups stop at 32 n, so that a sparse list stays
// within memory: then there are fewer elements.
inline ShapeData make_shape(const ShapeParams& p, std::size_t n, std::uint64_t seed = 2026) {
    using shape_detail::group_size;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::mt19937_64 factor_rng(seed ^ 0x9e3779b97f4a7c15);
    // About `base`, off by at most 2^-9 of it, in steps of 2^-18.
    auto factor = [&](double base) {
        const auto off = static_cast<double>(static_cast<int>(factor_rng() >> 54) - 512);
        return base * (1.0 + std::ldexp(off, -18));
    };
    ShapeData d;
    auto run = [&](double key, std::size_t count, std::size_t owner) {
        for (std::size_t c = 0; c < count; ++c) {
            d.keys.push_back(key);
            d.values.push_back(factor(c + 1 == count && count % 2 ? 1.0 : c % 2 ? 0.5 : 2.0));
            d.owner.push_back(owner);
        }
    };
    // A NaN tail: as a host's sort leaves NaN keys, after all the others.
    const auto tail = static_cast<std::size_t>(p.nan_tail * static_cast<double>(n));
    const std::size_t sorted = n - tail, most_groups = 32 * n + 1;
    double key = 0;
    for (std::size_t t = 0; d.keys.size() < sorted && d.groupkeys.size() < most_groups; ++t) {
        bool has = p.every ? t % p.every == 0 : !(unit(rng) < p.empty);
        const std::size_t size = has ? std::min(group_size(p, rng), sorted - d.keys.size()) : 0;
        const std::size_t group = d.groupkeys.size();
        d.groupkeys.push_back(key);
        if (p.repeated > 0 && unit(rng) < p.repeated) d.groupkeys.push_back(key);
        run(key, size, group);
        const double step = p.nonintegral ? 0.001 + static_cast<double>(rng() % 1000) * 1e-7 : 2.0;
        const std::size_t strays =
            p.strays_lo + (p.strays_hi > p.strays_lo ? rng() % (p.strays_hi - p.strays_lo + 1) : 0);
        run(key + step / 2, strays, d.groupkeys.size());
        key += step;
    }
    for (std::size_t c = 0; c < tail; ++c) {
        d.keys.push_back(std::numeric_limits<double>::quiet_NaN());
        d.values.push_back(factor(c % 2 ? 0.5 : 2.0));
        d.owner.push_back(d.groupkeys.size());
    }
    const std::size_t before = d.groupkeys.size();
    for (std::size_t t = 0; t < static_cast<std::size_t>(p.past * static_cast<double>(before)); ++t)
        d.groupkeys.push_back(key + static_cast<double>(t));
    d.products.assign(d.groupkeys.size(), 1.0);

    const std::size_t count = d.keys.size();
    if (p.swapped > 0 && count > 8) {
        for (std::size_t j = 0; j + 8 < count; ++j)
            if (unit(rng) < p.swapped) std::swap(d.keys[j], d.keys[j + 1 + rng() % 8]);
    }
    if (p.nan > 0) {
        for (double& k : d.keys)
            if (unit(rng) < p.nan) k = std::numeric_limits<double>::quiet_NaN();
    }
    return d;
}

// Every shape of the survey, sweep by sweep, in the order of each sweep.
inline std::vector<Shape> survey_shapes() {
    using S = ShapeParams::Sizes;
    std::vector<Shape> out;
    auto add = [&](std::string family, std::string point, bool long_groups, ShapeParams p) {
        out.push_back({std::move(family), std::move(point), long_groups, p});
    };
    using shape_detail::number;
    using shape_detail::percent;
    using shape_detail::uniform;
    // A sweep of one chance (empty groups, NaN keys, ...) over shapes whose
    // sizes are uniform over lo..hi, each point named as a percentage.
    auto chance_sweep = [&](const std::string& family, double lo, double hi, bool long_groups,
                            std::initializer_list<double> chances, double ShapeParams::*field) {
        for (double chance : chances) {
            ShapeParams p = uniform(lo, hi);
            p.*field = chance;
            add(family, percent(chance), long_groups, p);
        }
    };

    // One size for every group.
    std::vector<int> sizes;
    for (int s = 1; s <= 40; ++s)
        sizes.push_back(s);
    for (int s : {48, 56, 64, 80, 96, 128, 160, 192, 256})
        sizes.push_back(s);
    for (int s : sizes) {
        ShapeParams p;
        p.a = s;
        add("size", std::to_string(s), s >= 32, p);
    }
    // Sizes uniform over 1..k, finely where groups are long and mixed.
    for (int k : {2, 4, 8, 16, 24, 30, 40, 48, 56, 64, 80, 100, 128, 160, 200, 256, 320, 400, 500})
        add("uniform", "1.." + std::to_string(k), (1 + k) / 2.0 >= 50, uniform(1, k));
    for (double mean : {2, 4, 8, 16, 24, 32, 48, 64, 96, 128, 192, 256}) {
        ShapeParams p;
        p.sizes = S::Geometric, p.a = mean;
        add("geometric mean", number(mean), mean >= 50, p);
    }
    // Heavy tails: Pareto sizes, mostly short groups with a few very long.
    for (double index : {2.5, 1.8, 1.3, 1.1}) {
        ShapeParams p;
        p.sizes = S::Pareto, p.a = index, p.b = 100000;
        add("pareto index", number(index), false, p);
    }
    chance_sweep("empty, 1..8", 1, 8, false, {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95},
                 &ShapeParams::empty);
    chance_sweep("empty, 1..100", 1, 100, true, {0.0, 0.5, 0.9}, &ShapeParams::empty);
    // Sparse group lists: a full calendar or list of ids, of which only
    // some groups have elements.
    for (std::size_t every : {1u, 2u, 5u, 10u, 30u, 100u, 300u, 1000u}) {
        ShapeParams p = uniform(1, 8);
        p.every = every;
        add("1 group in k has 1..8", std::to_string(every), false, p);
    }
    for (std::size_t every : {2u, 5u, 10u, 30u, 100u, 300u, 1000u}) {
        ShapeParams p = uniform(1, 100);
        p.every = every;
        add("1 group in k has 1..100", std::to_string(every), true, p);
    }
    // Keys no group has between the groups: a fixed count, or at random.
    for (std::size_t strays = 0; strays <= 4; ++strays) {
        ShapeParams p = uniform(1, 4);
        p.strays_lo = p.strays_hi = strays;
        add("unmatched between 1..4", std::to_string(strays), false, p);
    }
    for (int lo : {0, 1}) {
        for (int hi : {4, 8, 30}) {
            for (std::size_t strays = 1; strays <= 4; ++strays) {
                if (lo == 1 && strays == 1 && hi == 4) continue; // a fixed count, above
                ShapeParams p = uniform(1, hi);
                p.strays_lo = static_cast<std::size_t>(lo), p.strays_hi = strays;
                add("unmatched " + std::to_string(lo) + "..k between 1.." + std::to_string(hi),
                    std::to_string(strays), false, p);
            }
        }
    }
    chance_sweep("NaN keys, 1..8", 1, 8, false, {0.0, 0.001, 0.01, 0.05}, &ShapeParams::nan);
    chance_sweep("NaN keys, 1..100", 1, 100, true, {0.0, 0.001, 0.01}, &ShapeParams::nan);
    chance_sweep("NaN keys last, 1..8", 1, 8, false, {0.01, 0.05, 0.2}, &ShapeParams::nan_tail);
    chance_sweep("NaN keys last, 1..100", 1, 100, true, {0.01, 0.2}, &ShapeParams::nan_tail);
    chance_sweep("keys out of order, 1..8", 1, 8, false, {0.0, 1e-5, 1e-4, 1e-3},
                 &ShapeParams::swapped);
    for (double k : {1, 5, 30, 100}) {
        ShapeParams p = uniform(1, k);
        p.nonintegral = true;
        add("non-integral keys, 1..k", number(k), (1 + k) / 2 >= 50, p);
    }
    chance_sweep("repeated group keys, 1..8", 1, 8, false, {0.0, 0.01, 0.1, 0.5},
                 &ShapeParams::repeated);
    chance_sweep("groups past the last key, 1..8", 1, 8, false, {0.0, 0.01, 0.1, 1.0},
                 &ShapeParams::past);
    return out;
}

// Points of the same families that the survey does not hold, to check that
// a mechanism tuned on the survey wins across its family and not only at
// the survey's points (tavrel_survey --held-out).
inline std::vector<Shape> held_out_shapes() {
    using S = ShapeParams::Sizes;
    std::vector<Shape> out;
    auto add = [&](std::string family, std::string point, bool long_groups, ShapeParams p) {
        out.push_back({std::move(family), std::move(point), long_groups, p});
    };
    using shape_detail::percent;
    using shape_detail::uniform;
    for (int s : {44, 52, 60, 72, 112}) {
        ShapeParams p;
        p.a = s;
        add("size", std::to_string(s), true, p);
    }
    for (auto [lo, hi] : {std::pair{1, 36},
                          {1, 44},
                          {1, 52},
                          {1, 60},
                          {1, 72},
                          {1, 90},
                          {1, 144},
                          {9, 32},
                          {9, 64},
                          {17, 48},
                          {33, 64}})
        add("uniform", std::to_string(lo) + ".." + std::to_string(hi), (lo + hi) / 2.0 >= 50,
            uniform(lo, hi));
    for (int mean : {12, 20, 28, 40}) {
        ShapeParams p;
        p.sizes = S::Geometric, p.a = mean;
        add("geometric mean", std::to_string(mean), false, p);
    }
    // Keys no group has at random counts between short groups.
    for (auto [glo, ghi, strays] : {std::tuple{1, 4, 5},
                                    {1, 4, 6},
                                    {1, 6, 1},
                                    {1, 6, 3},
                                    {2, 4, 1},
                                    {2, 4, 2},
                                    {1, 2, 1},
                                    {1, 12, 2}}) {
        ShapeParams p = uniform(glo, ghi);
        p.strays_hi = static_cast<std::size_t>(strays);
        add("unmatched 0..k between " + std::to_string(glo) + ".." + std::to_string(ghi),
            std::to_string(strays), false, p);
    }
    for (auto [lo, hi] : {std::pair{1, 4}, {2, 3}}) {
        ShapeParams p = uniform(1, 4);
        p.strays_lo = static_cast<std::size_t>(lo), p.strays_hi = static_cast<std::size_t>(hi);
        add("unmatched " + std::to_string(lo) + "..k between 1..4", std::to_string(hi), false, p);
    }
    for (double chance : {0.33, 0.6}) {
        ShapeParams p = uniform(1, 8);
        p.empty = chance;
        add("empty, 1..8", percent(chance), false, p);
    }
    for (std::size_t every : {3u, 20u, 50u}) {
        ShapeParams p = uniform(1, 8);
        p.every = every;
        add("1 group in k has 1..8", std::to_string(every), false, p);
    }
    for (double chance : {0.1, 0.4}) {
        ShapeParams p = uniform(1, 8);
        p.nan_tail = chance;
        add("NaN keys last, 1..8", percent(chance), false, p);
    }
    // Keys out of order, denser than the survey's and among other sizes.
    for (auto [lo, hi, chance] :
         {std::tuple{1, 8, 0.02}, {1, 8, 0.1}, {1, 8, 0.2}, {1, 30, 0.03}, {1, 100, 0.05}}) {
        ShapeParams p = uniform(lo, hi);
        p.nan = chance;
        add("NaN keys, " + std::to_string(lo) + ".." + std::to_string(hi), percent(chance),
            hi >= 100, p);
    }
    {
        ShapeParams p;
        p.sizes = S::Geometric, p.a = 4, p.nan = 0.05;
        add("NaN keys, geometric mean 4", percent(p.nan), false, p);
    }
    // NaN keys among groups of one size, where the batches take the groups
    // between them.
    for (auto [size, chance] : {std::pair{2, 0.05},
                                {4, 0.001},
                                {4, 0.01},
                                {4, 0.05},
                                {8, 0.01},
                                {8, 0.05},
                                {16, 0.001},
                                {16, 0.02}}) {
        ShapeParams p;
        p.a = size, p.nan = chance;
        add("NaN keys, size " + std::to_string(size), percent(chance), false, p);
    }
    for (double chance : {0.03, 0.1}) {
        ShapeParams p = uniform(1, 8);
        p.swapped = chance;
        add("keys out of order, 1..8", percent(chance), false, p);
    }
    return out;
}

#endif
