// Speed of the module, called through its exported symbol as a host does,
// side by side with the streaming floor (one pass that only moves the same
// arrays through memory) and with the step-by-step reference pass.
//
// After the usual Google Benchmark output, a table gives ns per element and
// each ratio to the floor, from the medians of this one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/module.h"
#include "../tests/oracle.h"
#include "thread_pool.h"
#include "workloads.h"

namespace {

// Reads keys, factors and group keys and reads and writes products, once
// each, at the speed the compiler can stream them; computes nothing else.
void streaming_floor(const double* keys, const double* nkeys, const double* ngroups,
                     const double* values, const double* groupkeys, double* products) {
    const auto n = static_cast<std::size_t>(*nkeys), m = static_cast<std::size_t>(*ngroups);
    std::uint64_t acc = 0;
    for (std::size_t j = 0; j < n; ++j) {
        std::uint64_t k, v;
        std::memcpy(&k, keys + j, 8);
        std::memcpy(&v, values + j, 8);
        acc ^= k ^ v;
    }
    double one = 1.0;
    benchmark::DoNotOptimize(one);
    for (std::size_t i = 0; i < m; ++i) {
        std::uint64_t g;
        std::memcpy(&g, groupkeys + i, 8);
        acc ^= g;
        products[i] = products[i] * one;
    }
    benchmark::DoNotOptimize(acc);
}

// Time per element of the workload, which the table reads.
void report_per_element(benchmark::State& state, const Workload* w) {
    state.counters["ns_per_element"] = benchmark::Counter(
        static_cast<double>(w->keys.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run(benchmark::State& state, tavrel_aggregation_fn fn, const Workload* w) {
    const double nkeys = static_cast<double>(w->keys.size());
    const double ngroups = static_cast<double>(w->groupkeys.size());
    std::vector<double> products = w->products;
    for (auto _ : state) {
        fn(w->keys.data(), &nkeys, &ngroups, w->values.data(), w->groupkeys.data(),
           products.data());
        benchmark::ClobberMemory();
    }
    report_per_element(state, w);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w->keys.size()));
}

// One aggregation split into independent calls over disjoint group ranges,
// each with its matching element range, run on a host-side thread pool.
void run_threaded(benchmark::State& state, const Workload* w, ThreadPool* pool) {
    const auto fn = module_aggregation();
    const auto parts = split_by_groups(w->keys, w->groupkeys, pool->size());
    std::vector<double> products = w->products;
    for (auto _ : state) {
        pool->run(parts.size(), [&](std::size_t p) {
            const Part& part = parts[p];
            fn(w->keys.data() + part.first_key, &part.nkeys, &part.ngroups,
               w->values.data() + part.first_key, w->groupkeys.data() + part.first_group,
               products.data() + part.first_group);
        });
        benchmark::ClobberMemory();
    }
    report_per_element(state, w);
}

// Collects the median ns per element of every run and prints the table.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (!median && r.run_type == Run::RT_Aggregate) continue;
            const std::string name = r.run_name.function_name;
            auto slash = name.find('/'), slash2 = name.rfind('/');
            const std::string size = name.substr(0, slash);
            const std::string workload = name.substr(slash + 1, slash2 - slash - 1);
            const std::string impl = name.substr(slash2 + 1);
            auto it = r.counters.find("ns_per_element");
            if (it == r.counters.end()) continue;
            // A median overrides the single runs it summarises.
            if (median || !results_[size][workload].count(impl))
                results_[size][workload][impl] = it->second.value * 1e9; // s -> ns
        }
    }

    // Rows come in the order they were added, whatever order the runs take.
    void add_row(const std::string& size, const std::string& workload) {
        order_.emplace_back(size, workload);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-6s %-22s %8s %8s %8s %8s %8s %9s %9s\n", "size", "workload", "floor",
                    "module", "ratio", "oracle", "ratio", "threads", "speed-up");
        for (const auto& [size, workload] : order_) {
            if (!results_.count(size) || !results_[size].count(workload)) continue;
            auto& r = results_[size][workload];
            const double floor = r["floor"], module = r["module"];
            std::printf("%-6s %-22s %8.3f %8.3f %8.2f", size.c_str(), workload.c_str(), floor,
                        module, module / floor);
            if (r.count("oracle"))
                std::printf(" %8.3f %8.2f", r["oracle"], r["oracle"] / floor);
            else
                std::printf(" %8s %8s", "-", "-");
            if (r.count("baseline"))
                std::printf(" baseline %8.3f %5.2f", r["baseline"], r["baseline"] / floor);
            if (r.count("threads"))
                std::printf(" %9.3f %8.1fx", r["threads"], module / r["threads"]);
            std::printf("\n");
        }
        std::printf("(ns per element; ratio = time / floor; speed-up = module / threads)\n");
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
    if (const char* path = std::getenv("TAVREL_BENCH_BASELINE")) {
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        baseline = handle ? reinterpret_cast<tavrel_aggregation_fn>(dlsym(handle, "aggregation"))
                          : nullptr;
        if (!baseline) {
            std::fprintf(stderr, "cannot load aggregation from %s\n", path);
            return 1;
        }
    }

    static const std::vector<std::pair<std::string, std::size_t>> sizes = {
        {"4M", std::size_t{4} << 20}, {"64K", std::size_t{64} << 10}};
    static std::vector<std::vector<Workload>> all;
    static ThreadPool pool(std::thread::hardware_concurrency());
    TableReporter reporter;
    for (const auto& [label, n] : sizes) {
        all.push_back(make_workloads(n));
        for (const Workload& w : all.back()) {
            const std::string base = label + "/" + w.name + "/";
            reporter.add_row(label, w.name);
            benchmark::RegisterBenchmark((base + "floor").c_str(), run, streaming_floor, &w)
                ->UseRealTime();
            benchmark::RegisterBenchmark((base + "module").c_str(), run, module, &w)->UseRealTime();
            if (baseline)
                benchmark::RegisterBenchmark((base + "baseline").c_str(), run, baseline, &w)
                    ->UseRealTime();
            if (!w.quadratic_for_reference)
                benchmark::RegisterBenchmark((base + "oracle").c_str(), run, oracle_aggregation, &w)
                    ->UseRealTime();
            if (label == "4M")
                benchmark::RegisterBenchmark((base + "threads").c_str(), run_threaded, &w, &pool)
                    ->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
