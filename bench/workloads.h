// Benchmark inputs: ascending element keys and group keys in the shapes real
// hosts send. Factors come in pairs (2, 0.5) so that every group's product
// returns to its starting value after each call: repeated calls neither
// overflow nor drift into subnormals, and need no reset between them.
#ifndef TAVREL_BENCH_WORKLOADS_H
#define TAVREL_BENCH_WORKLOADS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

struct Workload {
    std::string name;
    std::vector<double> keys, values, groupkeys, products;
    bool quadratic_for_reference = false; // the step-by-step pass is too slow here
};

namespace workload_detail {

struct Builder {
    Workload w;
    std::mt19937_64 rng{12345};

    // A group of key g with `count` matching elements.
    void group(double g, std::size_t count) {
        w.groupkeys.push_back(g);
        w.products.push_back(1.0);
        for (std::size_t c = 0; c < count; ++c) {
            w.keys.push_back(g);
            w.values.push_back(c + 1 == count && count % 2 ? 1.0 : c % 2 ? 0.5 : 2.0);
        }
    }
    // An element that matches no group.
    void stray(double key) {
        w.keys.push_back(key);
        w.values.push_back(3.0);
    }
    std::size_t pick(std::size_t lo, std::size_t hi) { return lo + rng() % (hi - lo + 1); }
};

} // namespace workload_detail

// Every workload, with about `n` elements each; or only the one named.
inline std::vector<Workload> make_workloads(std::size_t n, const std::string& only = "") {
    using workload_detail::Builder;
    std::vector<std::function<void(Builder&)>> shapes;
    std::vector<std::string> names;
    auto add = [&](std::string name, std::function<void(Builder&)> f) {
        names.push_back(std::move(name));
        shapes.push_back(std::move(f));
    };

    add("one_per_group", [n](Builder& b) {
        for (std::size_t g = 0; b.w.keys.size() < n; ++g)
            b.group(static_cast<double>(g), 1);
    });
    add("five_per_group", [n](Builder& b) {
        for (std::size_t g = 0; b.w.keys.size() < n; ++g)
            b.group(static_cast<double>(g), 5);
    });
    add("random_1_to_8", [n](Builder& b) {
        for (std::size_t g = 0; b.w.keys.size() < n; ++g)
            b.group(static_cast<double>(g), b.pick(1, 8));
    });
    add("thousand_per_group", [n](Builder& b) {
        for (std::size_t g = 0; b.w.keys.size() < n; ++g)
            b.group(static_cast<double>(g), 1000);
    });
    add("half_groups_empty", [n](Builder& b) {
        for (std::size_t g = 0; b.w.keys.size() < n; ++g)
            b.group(static_cast<double>(g), b.rng() % 2 ? 0 : b.pick(1, 4));
    });
    add("strays_between_groups", [n](Builder& b) {
        for (std::size_t g = 0; b.w.keys.size() < n; ++g) {
            b.group(static_cast<double>(2 * g), b.pick(1, 4));
            for (std::size_t s = b.pick(1, 4); s > 0; --s)
                b.stray(static_cast<double>(2 * g + 1));
        }
    });
    add("non_integral_1_to_30", [n](Builder& b) {
        double key = 0.1;
        for (; b.w.keys.size() < n;) {
            b.group(key, b.pick(1, 30));
            key += 0.001 + static_cast<double>(b.rng() % 1000) * 1e-7;
        }
    });
    add("groups_past_last_key", [n](Builder& b) {
        for (std::size_t g = 0; g < 10; ++g)
            b.group(static_cast<double>(g), n / 10);
        for (std::size_t g = 0; g < 200000; ++g)
            b.group(static_cast<double>(10 + g), 0);
        b.w.quadratic_for_reference = true;
    });

    std::vector<Workload> out;
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        if (!only.empty() && names[s] != only) continue;
        Builder b;
        b.w.name = names[s];
        shapes[s](b);
        out.push_back(std::move(b.w));
    }
    return out;
}

#endif
