// The two yardsticks the module is timed against, as functions with the
// module's signature:
//
//   streaming_floor  reads keys, factors and group keys and reads and writes
//                    products, once each, and computes nothing else: the
//                    time memory alone takes.
//   plain_pass       the pass written plainly: counts read once into 64-bit
//                    positions, each group's product kept in a local while
//                    its scan runs, nothing else. The module must never be
//                    slower than this.
#ifndef TAVREL_BENCH_CONTENDERS_H
#define TAVREL_BENCH_CONTENDERS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define TAVREL_BENCH_NOINLINE __attribute__((noinline))
#else
#define TAVREL_BENCH_NOINLINE
#endif

TAVREL_BENCH_NOINLINE inline void streaming_floor(const double* keys, const double* nkeys,
                                                  const double* ngroups, const double* values,
                                                  const double* groupkeys, double* products) {
    const auto n = static_cast<std::size_t>(*nkeys), m = static_cast<std::size_t>(*ngroups);
    std::uint64_t acc = 0;
    for (std::size_t j = 0; j < n; ++j) {
        std::uint64_t k, v;
        std::memcpy(&k, keys + j, 8);
        std::memcpy(&v, values + j, 8);
        acc ^= k ^ v;
    }
    volatile double one_source = 1.0;
    const double one = one_source;
    for (std::size_t i = 0; i < m; ++i) {
        std::uint64_t g;
        std::memcpy(&g, groupkeys + i, 8);
        acc ^= g;
        products[i] = products[i] * one;
    }
    volatile std::uint64_t sink = acc;
    (void)sink;
}

// Positions a count covers: ceil(count) for counts in (0, 2^62), none for
// zero, negative or NaN counts.
inline std::int64_t plain_positions(double count) {
    if (!(count > 0)) return 0;
    const auto whole = static_cast<std::int64_t>(count);
    return static_cast<double>(whole) < count ? whole + 1 : whole;
}

TAVREL_BENCH_NOINLINE inline void plain_pass(const double* keys, const double* nkeys,
                                             const double* ngroups, const double* values,
                                             const double* groupkeys, double* products) {
    const std::int64_t m = plain_positions(*ngroups);
    if (m == 0) return;
    const std::int64_t n = plain_positions(*nkeys);
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < m; ++i) {
        const double g = groupkeys[i];
        double p = products[i];
        bool hit = false;
        for (std::int64_t j = start; j < n; ++j) {
            if (keys[j] == g) {
                p = p * values[j];
                hit = true;
            } else if (keys[j] > g) {
                start = j;
                break;
            }
        }
        if (hit) products[i] = p;
    }
}

#endif
