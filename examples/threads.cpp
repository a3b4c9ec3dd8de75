// A host that runs one large aggregation on every core: it cuts the call
// into parts with tavrel_split.h, checks on each thread that its part's keys
// ascend, and, once every check has passed, calls the module on each part
// on its own thread. Where a check fails it makes one call instead. It
// compares the products with those of one call and prints the speed-up.
//
//   threads [path-to-module [elements]]
//
// The module is the one named, else Tavrel.so (Linux) or Tavrel.dll
// (Windows) as the system's loader finds it. The call has `elements`
// elements (16M unless given) in groups of 1 to 8.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tavrel_split.h"

#if defined(_WIN32)
#include <windows.h>
static tavrel_aggregation_fn load(const char* path) {
    HMODULE module = LoadLibraryA(path);
    return module ? reinterpret_cast<tavrel_aggregation_fn>(
                        reinterpret_cast<void*>(GetProcAddress(module, "aggregation")))
                  : nullptr;
}
static const char* const kModule = "Tavrel.dll";
#else
#include <dlfcn.h>
static tavrel_aggregation_fn load(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void* fn = module ? dlsym(module, "aggregation") : nullptr;
    tavrel_aggregation_fn aggregation;
    std::memcpy(&aggregation, &fn, sizeof fn);
    return aggregation;
}
static const char* const kModule = "Tavrel.so";
#endif

struct Call {
    std::vector<double> keys, values, groupkeys;
    double nkeys, ngroups;
};

// Runs work(p) for every part p, each on a thread of its own, and waits.
template <typename Work> static void on_threads(std::size_t parts, Work work) {
    std::vector<std::thread> threads;
    for (std::size_t p = 1; p < parts; ++p)
        threads.emplace_back(work, p);
    work(0);
    for (std::thread& t : threads)
        t.join();
}

// The call on up to `threads` threads, as above. Returns the parts made,
// or 0 where a part was out of order and one call was made instead.
static std::size_t aggregate_on_threads(tavrel_aggregation_fn fn, const Call& c,
                                        std::vector<double>& products, unsigned threads) {
    std::vector<tavrel_part> parts(threads);
    parts.resize(tavrel_split(c.keys.data(), &c.nkeys, &c.ngroups, c.values.data(),
                              c.groupkeys.data(), products.data(), threads, parts.data()));
    // One part is the whole call, which needs no check.
    std::vector<char> in_order(parts.size(), 1);
    if (parts.size() > 1)
        on_threads(parts.size(), [&](std::size_t p) {
            in_order[p] = static_cast<char>(
                tavrel_part_in_order(c.keys.data(), c.groupkeys.data(), &parts[p]));
        });
    if (std::count(in_order.begin(), in_order.end(), 0) > 0) {
        fn(c.keys.data(), &c.nkeys, &c.ngroups, c.values.data(), c.groupkeys.data(),
           products.data());
        return 0;
    }
    on_threads(parts.size(), [&](std::size_t p) {
        tavrel_aggregate_part(fn, c.keys.data(), c.values.data(), c.groupkeys.data(),
                              products.data(), &parts[p]);
    });
    return parts.size();
}

// The fastest of five runs of f, in milliseconds.
template <typename F> static double best_ms(F f) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : kModule;
    const std::size_t elements = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16u << 20;
    const tavrel_aggregation_fn fn = load(path);
    if (!fn) {
        std::fprintf(stderr, "cannot load aggregation from %s\n", path);
        return 2;
    }

    // Groups of 1 to 8 elements with ascending keys; factors of 2 and 0.5
    // in turn, so that products stay in range however often they are run.
    Call c;
    unsigned seed = 1;
    for (double key = 0; c.keys.size() < elements; ++key) {
        c.groupkeys.push_back(key);
        seed = seed * 1103515245u + 12345u;
        for (unsigned j = 0, size = 1 + (seed >> 16) % 8; j < size; ++j) {
            c.keys.push_back(key);
            c.values.push_back(c.keys.size() % 2 ? 2.0 : 0.5);
        }
    }
    c.nkeys = static_cast<double>(c.keys.size());
    c.ngroups = static_cast<double>(c.groupkeys.size());

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<double> one(c.groupkeys.size(), 1.0), parted = one;
    const double one_ms = best_ms([&] {
        fn(c.keys.data(), &c.nkeys, &c.ngroups, c.values.data(), c.groupkeys.data(), one.data());
    });
    std::size_t parts = 0;
    const double parted_ms = best_ms([&] { parts = aggregate_on_threads(fn, c, parted, threads); });

    const bool same = std::memcmp(one.data(), parted.data(), one.size() * sizeof(double)) == 0;
    std::printf("%zu elements, %zu groups\n", c.keys.size(), c.groupkeys.size());
    std::printf("one call: %.2f ms\n", one_ms);
    std::printf("%u threads, %zu parts: %.2f ms, %.1f times as fast\n", threads, parts, parted_ms,
                one_ms / parted_ms);
    std::printf("same bits: %s\n", same ? "yes" : "no");
    return same ? 0 : 1;
}
