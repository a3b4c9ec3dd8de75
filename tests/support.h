// Shared helpers for the tests: bit-level comparison and random inputs.
#ifndef TAVREL_TESTS_SUPPORT_H
#define TAVREL_TESTS_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "module.h"
#include "oracle.h"

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

inline std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Same bits, or both NaN: the payload a multiplication propagates from two
// NaN operands is the hardware's choice, not the routine's.
inline bool same_double(double a, double b) {
    return bits_of(a) == bits_of(b) || (std::isnan(a) && std::isnan(b));
}

// Index of the first slot where the two arrays differ, or -1.
inline long first_difference(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_double(a[i], b[i])) return static_cast<long>(i);
    return -1;
}

// One call's arguments, held in ordinary vectors. The counts are separate
// from the array lengths so that fractional and non-positive counts can be
// tried over arrays long enough for them.
struct Call {
    std::vector<double> keys, values, groupkeys, products;
    double nkeys = 0, ngroups = 0;

    void run(tavrel_aggregation_fn fn) {
        fn(keys.data(), &nkeys, &ngroups, values.data(), groupkeys.data(), products.data());
    }
};

// Products after the module and after the reference pass, on separate copies.
struct Outcome {
    std::vector<double> module, oracle;
};

inline Outcome run_both(const Call& call) {
    Call a = call, b = call;
    a.run(module_aggregation());
    b.run(oracle_aggregation);
    return {a.products, b.products};
}

// A count that covers exactly n positions, possibly written as a fraction
// (n - 1 + f with 0 < f < 1 covers 0 .. n-1 too).
inline double count_covering(std::size_t n, std::mt19937_64& rng) {
    if (n == 0 || rng() % 2) return static_cast<double>(n);
    static const double fractions[] = {0.5, 0.25, 0.999, 1e-9};
    return static_cast<double>(n - 1) + fractions[rng() % 4];
}

enum class Order { Sorted, NearlySorted, Any };

// Keys from a small pool, so that keys repeat and groups find elements. With
// `specials`, the pool holds -0.0, 0.0 and both infinities, and a few keys
// become NaN after ordering (NaN has no place in an order).
inline std::vector<double> random_keys(std::size_t n, Order order, bool specials,
                                       std::mt19937_64& rng) {
    static const double pool[] = {-3.5, -1, 0, 0.5, 1, 2, 2.25, 3, 7, 1e300, -0.0, kInf, -kInf};
    const std::size_t pool_size = specials ? 13 : 10;
    std::vector<double> k(n);
    for (auto& x : k)
        x = pool[rng() % pool_size];
    if (order != Order::Any) std::sort(k.begin(), k.end());
    if (order == Order::NearlySorted && n > 1)
        for (std::size_t s = 0; s < 1 + n / 16; ++s)
            std::swap(k[rng() % n], k[rng() % n]);
    if (specials)
        for (auto& x : k)
            if (rng() % 16 == 0) x = kNaN;
    return k;
}

// An ascending walk: many distinct keys with runs of equal ones, the shape of
// real sorted input. Two walks from the same start overlap in their keys.
inline std::vector<double> ascending_walk(std::size_t n, std::mt19937_64& rng) {
    static const double steps[] = {0, 0, 0, 1, 1, 2, 0.5, 5};
    std::vector<double> k(n);
    double x = static_cast<double>(rng() % 4);
    for (auto& key : k) {
        x += steps[rng() % 8];
        key = x;
    }
    return k;
}

// Factors that stress rounding: overflow, underflow into subnormals, zeros
// of both signs, infinities and NaN, mixed with ordinary values.
inline std::vector<double> random_factors(std::size_t n, std::mt19937_64& rng) {
    static const double special[] = {0.0,    -0.0, 1e300, 1e-300, 4.9e-324,
                                     -1e200, kInf, -kInf, kNaN,   2.2250738585072014e-308};
    std::uniform_real_distribution<double> ordinary(-3.0, 3.0);
    std::vector<double> v(n);
    for (auto& x : v)
        x = rng() % 6 == 0 ? special[rng() % 10] : ordinary(rng);
    return v;
}

// Random factors and starting products for the keys and group keys of `c`,
// and counts that cover its arrays exactly.
inline void fill_factors(Call& c, std::mt19937_64& rng) {
    c.values = random_factors(c.keys.size(), rng);
    c.products = random_factors(c.groupkeys.size(), rng);
    c.nkeys = static_cast<double>(c.keys.size());
    c.ngroups = static_cast<double>(c.groupkeys.size());
}

#endif
