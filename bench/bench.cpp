// Speed of the module, called through its exported symbol as a host does,
// side by side with the streaming floor (one pass that only moves the same
// arrays through memory) and with the step-by-step reference pass.
//
// After the usual Google Benchmark output, a table gives ns per element and
// each ratio to the floor, from the medians of this one run, with the cost
// of the order check of tavrel_split.h; a second one, one call run on every
// core (split, checked and called on a pool) beside one call and the floor
// on one thread and on all.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/module.h"
#include "../tests/oracle.h"
#include "contenders.h"
#include "thread_pool.h"
#include "workloads.h"

namespace {

// An implementation timed side by side with the others.
struct Contender {
    std::string name;
    tavrel_aggregation_fn fn;
};

// Calls every contender once per iteration, one after another, each on its
// own copy of products, and times each call on its own. The first is the
// floor. Alternating call by call keeps a slow spell of this shared machine
// from falling on one contender alone: each ratio to the floor compares
// calls made milliseconds apart. Counters: ns per element under each name,
// and each ratio under "name/floor".
void run_side_by_side(benchmark::State& state, const std::vector<Contender>* contenders,
                      const Workload* w) {
    const double nkeys = static_cast<double>(w->keys.size());
    const double ngroups = static_cast<double>(w->groupkeys.size());
    std::vector<std::vector<double>> products(contenders->size(), w->products);
    std::vector<double> seconds(contenders->size(), 0.0);
    for (auto _ : state) {
        for (std::size_t c = 0; c < contenders->size(); ++c) {
            const auto start = std::chrono::steady_clock::now();
            (*contenders)[c].fn(w->keys.data(), &nkeys, &ngroups, w->values.data(),
                                w->groupkeys.data(), products[c].data());
            benchmark::ClobberMemory();
            const auto end = std::chrono::steady_clock::now();
            seconds[c] += std::chrono::duration<double>(end - start).count();
        }
    }
    const double elements = static_cast<double>(state.iterations()) * nkeys;
    for (std::size_t c = 0; c < contenders->size(); ++c) {
        const std::string& name = (*contenders)[c].name;
        state.counters[name] = seconds[c] / elements * 1e9;
        if (c > 0) state.counters[name + "/floor"] = seconds[c] / seconds[0];
    }
}

// The order check of tavrel_split.h over the whole call, with the module's
// signature: what it costs a host to learn that a part may be called on its
// own, beside the floor.
TAVREL_BENCH_NOINLINE void order_check(const double* keys, const double* nkeys,
                                       const double* ngroups, const double*,
                                       const double* groupkeys, double*) {
    const tavrel_part whole = {0, static_cast<std::int64_t>(*nkeys), 0,
                               static_cast<std::int64_t>(*ngroups)};
    volatile int in_order = tavrel_part_in_order(keys, groupkeys, &whole);
    (void)in_order;
}

// One aggregation on every core of the pool, as a host runs it: split,
// every part checked, every part called (aggregate_on_pool), timed side by
// side, call by call, with one call of the module and the floor on one
// thread, the floor on the pool over the same parts, the checks alone and
// the calls alone on the pool, and the split alone. Counters: ns per
// element of each, the split's microseconds, and the speed-up (one call's
// time over the pool's).
void run_threaded(benchmark::State& state, const Workload* w, ThreadPool* pool) {
    const tavrel_aggregation_fn module = module_aggregation();
    const double nkeys = static_cast<double>(w->keys.size());
    const double ngroups = static_cast<double>(w->groupkeys.size());
    std::vector<tavrel_part> parts(pool->size());
    parts.resize(tavrel_split(w->keys.data(), &nkeys, &ngroups, w->values.data(),
                              w->groupkeys.data(), w->products.data(), parts.size(), parts.data()));
    std::vector<double> products = w->products;
    std::vector<char> in_order(parts.size());
    std::vector<double> saved(w->groupkeys.size()); // the fused form's, its pages touched now
    const std::vector<std::function<void()>> contenders = {
        [&] {
            streaming_floor(w->keys.data(), &nkeys, &ngroups, w->values.data(), w->groupkeys.data(),
                            products.data());
        },
        [&] {
            module(w->keys.data(), &nkeys, &ngroups, w->values.data(), w->groupkeys.data(),
                   products.data());
        },
        [&] {
            pool->run(parts.size(), [&](std::size_t p) {
                tavrel_aggregate_part(streaming_floor, w->keys.data(), w->values.data(),
                                      w->groupkeys.data(), products.data(), &parts[p]);
            });
        },
        [&] {
            pool->run(parts.size(), [&](std::size_t p) {
                in_order[p] = static_cast<char>(
                    tavrel_part_in_order(w->keys.data(), w->groupkeys.data(), &parts[p]));
            });
        },
        [&] {
            pool->run(parts.size(), [&](std::size_t p) {
                tavrel_aggregate_part(module, w->keys.data(), w->values.data(), w->groupkeys.data(),
                                      products.data(), &parts[p]);
            });
        },
        [&] {
            if (aggregate_on_pool(*pool, module, w->keys.data(), &nkeys, &ngroups, w->values.data(),
                                  w->groupkeys.data(), products.data()) == 0)
                state.SkipWithError("a part of the workload is out of order");
        },
        [&] {
            if (aggregate_on_pool_fused(*pool, module, w->keys.data(), &nkeys, &ngroups,
                                        w->values.data(), w->groupkeys.data(), products.data(),
                                        saved) == 0)
                state.SkipWithError("a part of the workload is out of order");
        },
        [&] {
            std::vector<tavrel_part> again(pool->size());
            benchmark::DoNotOptimize(tavrel_split(w->keys.data(), &nkeys, &ngroups,
                                                  w->values.data(), w->groupkeys.data(),
                                                  products.data(), again.size(), again.data()));
        },
    };
    static const char* const names[] = {"t:floor", "t:module", "t:floor_pool", "t:check_pool",
                                        "t:calls", "t:pool",   "t:fused"};
    std::vector<double> seconds(contenders.size(), 0.0);
    for (auto _ : state) {
        for (std::size_t c = 0; c < contenders.size(); ++c) {
            const auto start = std::chrono::steady_clock::now();
            contenders[c]();
            benchmark::ClobberMemory();
            seconds[c] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    const double elements = static_cast<double>(state.iterations()) * nkeys;
    for (std::size_t c = 0; c + 1 < contenders.size(); ++c)
        state.counters[names[c]] = seconds[c] / elements * 1e9;
    state.counters["t:split_us"] = seconds.back() / static_cast<double>(state.iterations()) * 1e6;
    state.counters["t:parts"] = static_cast<double>(parts.size());
    state.counters["t:speed-up"] = seconds[1] / seconds[5];
}

// Collects the medians of every benchmark's counters and prints the table.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (!median && r.run_type == Run::RT_Aggregate) continue;
            // Names are size/workload/kind.
            const std::string name = r.run_name.function_name;
            const auto slash = name.find('/'), slash2 = name.rfind('/');
            auto& row = results_[name.substr(0, slash)][name.substr(slash + 1, slash2 - slash - 1)];
            for (const auto& [counter, value] : r.counters) {
                // A median overrides the single runs it summarises.
                if (median || !row.count(counter)) row[counter] = value.value;
            }
        }
    }

    // Rows come in the order they were added, whatever order the runs take.
    void add_row(const std::string& size, const std::string& workload) {
        order_.emplace_back(size, workload);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-6s %-22s %8s %8s %8s %8s %8s\n", "size", "workload", "floor", "module",
                    "ratio", "oracle", "ratio");
        for (const auto& [size, workload] : order_) {
            if (!results_.count(size) || !results_[size].count(workload)) continue;
            auto& r = results_[size][workload];
            if (!r.count("floor")) continue; // the pool's alone
            std::printf("%-6s %-22s %8.3f %8.3f %8.2f", size.c_str(), workload.c_str(), r["floor"],
                        r["module"], r["module/floor"]);
            if (r.count("oracle"))
                std::printf(" %8.3f %8.2f", r["oracle"], r["oracle/floor"]);
            else
                std::printf(" %8s %8s", "-", "-");
            if (r.count("baseline"))
                std::printf(" baseline %8.3f %5.2f", r["baseline"], r["baseline/floor"]);
            if (r.count("check")) std::printf(" check %6.3f %5.2f", r["check"], r["check/floor"]);
            std::printf("\n");
        }
        std::printf("(ns per element; ratio = time / floor, the median of ratios of calls made in "
                    "turn; check = tavrel_part_in_order over the whole call)\n");

        // The pool's rows: one call of the module on every core.
        std::printf("\n%-6s %-22s %7s %7s %7s %7s %7s %7s %7s %6s %8s %8s\n", "size", "workload",
                    "floor", "module", "floor T", "check T", "calls T", "threads", "fused", "parts",
                    "split us", "speed-up");
        for (const auto& [size, workload] : order_) {
            if (!results_.count(size) || !results_[size].count(workload)) continue;
            auto& r = results_[size][workload];
            if (!r.count("t:pool")) continue;
            std::printf("%-6s %-22s %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %6.0f %8.1f %7.2fx\n",
                        size.c_str(), workload.c_str(), r["t:floor"], r["t:module"],
                        r["t:floor_pool"], r["t:check_pool"], r["t:calls"], r["t:pool"],
                        r["t:fused"], r["t:parts"], r["t:split_us"], r["t:speed-up"]);
        }
        std::printf("(ns per element, timed call by call in turn on %u threads: floor and module "
                    "on one; floor T, the floor over the parts on all; check T and calls T, the "
                    "checks alone and the calls alone; threads, split, checks and calls; fused, "
                    "each of many small parts checked and called at once; split us, the split "
                    "alone; speed-up = module / threads)\n",
                    std::thread::hardware_concurrency());
    }

  private:
    std::map<std::string, std::map<std::string, std::map<std::string, double>>> results_;
    std::vector<std::pair<std::string, std::string>> order_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const tavrel_aggregation_fn module = module_aggregation();
    // TAVREL_BENCH_BASELINE names another build of the module to measure
    // beside this one (say, the last release), as "baseline".
    tavrel_aggregation_fn baseline = nullptr;
    if (const char* path = std::getenv("TAVREL_BENCH_BASELINE")) baseline = load_aggregation(path);

    static const std::vector<std::pair<std::string, std::size_t>> sizes = {
        {"4M", std::size_t{4} << 20}, {"64K", std::size_t{64} << 10}};
    static std::vector<std::vector<Workload>> all;
    static std::deque<std::vector<Contender>> contenders; // stays where it is as it grows
    static ThreadPool pool(std::thread::hardware_concurrency());
    TableReporter reporter;
    for (const auto& [label, n] : sizes) {
        all.push_back(make_workloads(n));
        for (const Workload& w : all.back()) {
            const std::string base = label + "/" + w.name + "/";
            reporter.add_row(label, w.name);
            std::vector<Contender> these = {
                {"floor", streaming_floor}, {"module", module}, {"check", order_check}};
            if (baseline) these.push_back({"baseline", baseline});
            if (!w.quadratic_for_reference) these.push_back({"oracle", oracle_aggregation});
            contenders.push_back(std::move(these));
            benchmark::RegisterBenchmark((base + "side_by_side").c_str(), run_side_by_side,
                                         &contenders.back(), &w)
                ->UseRealTime();
            if (label == "4M")
                benchmark::RegisterBenchmark((base + "threads").c_str(), run_threaded, &w, &pool)
                    ->UseRealTime();
        }
    }
    // TAVREL_BENCH_THREADS_AT=<elements> adds the pool's benchmark on
    // random_1_to_8 at that size, say 100000000, far beyond the caches.
    if (const char* at = std::getenv("TAVREL_BENCH_THREADS_AT")) {
        const std::size_t n = std::strtoull(at, nullptr, 10);
        const std::string label = std::to_string(n / 1000000) + "e6";
        all.push_back(make_workloads(n, "random_1_to_8"));
        for (const Workload& w : all.back()) {
            reporter.add_row(label, w.name);
            benchmark::RegisterBenchmark((label + "/" + w.name + "/threads").c_str(), run_threaded,
                                         &w, &pool)
                ->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
