// Two streams read side by side, or in turns: why the pass fetches a
// stretch's factors while it reads the stretch's keys.
//
//   tavrel_streams [--elements N] [--reps R]
//
// Reads N keys and N factors (default 4M each, 64 MB in all, far past a
// core's own cache) and computes nothing but an XOR of their bits, four
// ways:
//
//   side by side     a key and its factor, element after element: what the
//                    plain pass and the streaming floor do;
//   in turns B       B keys, then their B factors, stretch after stretch: what
//                    a sorted block (B = 64) or a batch of sixteen groups
//                    (B = 16 to 500) does when it checks keys before it
//                    multiplies;
//   in turns B, fetched
//                    the same, with each factor line fetched into the cache
//                    as the keys beside it are read (what the pass does for
//                    large calls; see "Lockstep fetching" in src/pass.h).
//
// Every way is timed in each repetition, in turn, and the table gives the
// median ns per element of each and its ratio to side by side. The hardware
// fetches a stream ahead only while it is being read, so in turns each
// burst starts cold; fetched, both streams move together again.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

__attribute__((noinline)) std::uint64_t side_by_side(const double* k, const double* f,
                                                     std::size_t n) {
    __m128i acc = _mm_setzero_si128();
    for (std::size_t j = 0; j + 2 <= n; j += 2)
        acc = _mm_xor_si128(acc, _mm_xor_si128(_mm_castpd_si128(_mm_loadu_pd(k + j)),
                                               _mm_castpd_si128(_mm_loadu_pd(f + j))));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc));
}

template <bool kFetch>
__attribute__((noinline)) std::uint64_t in_turns(const double* k, const double* f, std::size_t n,
                                                 std::size_t stretch) {
    __m128i acc = _mm_setzero_si128();
    for (std::size_t b = 0; b < n; b += stretch) {
        const std::size_t e = std::min(n, b + stretch);
        for (std::size_t j = b; j < e; j += 8) {
            if (kFetch) _mm_prefetch(reinterpret_cast<const char*>(f + j), _MM_HINT_T0);
            for (std::size_t q = j; q < j + 8 && q + 2 <= e; q += 2)
                acc = _mm_xor_si128(acc, _mm_castpd_si128(_mm_loadu_pd(k + q)));
        }
        for (std::size_t j = b; j + 2 <= e; j += 2)
            acc = _mm_xor_si128(acc, _mm_castpd_si128(_mm_loadu_pd(f + j)));
    }
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t n = std::size_t{4} << 20;
    int reps = 9;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--elements" && a + 1 < argc) {
            n = static_cast<std::size_t>(std::strtoull(argv[++a], nullptr, 10));
        } else if (arg == "--reps" && a + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++a]));
        } else {
            std::fprintf(stderr, "usage: %s [--elements N] [--reps R]\n", argv[0]);
            return 2;
        }
    }
    n = std::max<std::size_t>(n & ~std::size_t{7}, 4096);
    std::vector<double> keys(n), factors(n);
    for (std::size_t j = 0; j < n; ++j) {
        keys[j] = static_cast<double>(j / 16);
        factors[j] = 1.0 + static_cast<double>(j % 7) * 0x1p-20;
    }

    struct Way {
        std::string name;
        std::uint64_t (*run)(const double*, const double*, std::size_t, std::size_t);
        std::size_t stretch;
        std::vector<double> ns;
    };
    std::vector<Way> ways;
    ways.push_back({"side by side",
                    [](const double* k, const double* f, std::size_t m, std::size_t) {
                        return side_by_side(k, f, m);
                    },
                    0,
                    {}});
    for (const std::size_t b : {64, 384, 4096}) {
        ways.push_back({"in turns " + std::to_string(b), in_turns<false>, b, {}});
        ways.push_back({"in turns " + std::to_string(b) + ", fetched", in_turns<true>, b, {}});
    }

    volatile std::uint64_t sink = 0;
    for (auto& w : ways) // warm up: page everything in
        sink = sink ^ w.run(keys.data(), factors.data(), n, w.stretch);
    for (int r = 0; r < reps; ++r) {
        for (std::size_t t = 0; t < ways.size(); ++t) {
            Way& w = ways[(t + static_cast<std::size_t>(r)) % ways.size()];
            const auto t0 = Clock::now();
            sink = sink ^ w.run(keys.data(), factors.data(), n, w.stretch);
            w.ns.push_back(std::chrono::duration<double>(Clock::now() - t0).count() * 1e9 /
                           static_cast<double>(n));
        }
    }

    const double base = median(ways[0].ns);
    std::printf("%zu keys and %zu factors, %d repetitions; median ns per element\n", n, n, reps);
    std::printf("%-26s %8s %14s\n", "way", "ns/el", "/ side by side");
    for (const auto& w : ways)
        std::printf("%-26s %8.3f %14.2f\n", w.name.c_str(), median(w.ns), median(w.ns) / base);
    return 0;
}
