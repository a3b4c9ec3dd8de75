// The shape survey: the module against the streaming floor and the plain
// pass, on every shape of the family in shapes.h, at 4M and 64K elements,
// and in small calls as hosts that feed elements in chunks make them.
//
//   tavrel_survey [--sizes 4M,64K,small] [--reps N] [--filter TEXT]
//                 [--module PATH] [--baseline PATH] [--all-small] [--held-out]
//   tavrel_survey --counted SHAPE [--sizes 64K] [--module PATH]
//   tavrel_survey --list [--filter TEXT] [--held-out]
//
// --held-out surveys points of the same families that the survey itself
// does not hold (held_out_shapes in shapes.h), to check that a change wins
// across a family and not only at the survey's points.
//
// --counted makes the one shape named SHAPE (as the survey prints it) at
// the first size and calls the module and the plain pass twice each, timing
// nothing: bench/counts.py runs it under cachegrind to count instructions
// and mispredicted branches per element, figures that do not move with the
// machine's memory speed.
//
// For each shape the contenders are called in turn, one call each per
// repetition, in an order that rotates, so that a slow spell of this shared
// machine falls on all of them; a ratio is the median over repetitions of
// that repetition's ratio. Each row prints the floor's ns per element beside
// the ratios, since the floor moves with the memory's speed while the
// module's computing does not. After each size: the worst shapes, the
// geometric mean, the largest step between neighbouring points of a sweep,
// and whether the targets hold.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../tests/module.h"
#include "contenders.h"
#include "shapes.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Contender {
    const char* name;
    tavrel_aggregation_fn fn;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// One shape's figures at one size: ns per element for each contender, and
// the medians of the per-repetition ratios.
struct Row {
    const Shape* shape;
    std::vector<double> ns; // per contender
    double module_floor, plain_module, baseline_floor, baseline_module;
};

// Times `calls` calls of each contender per repetition, in turn.
Row measure(const Shape& shape, const ShapeData& d, const std::vector<Contender>& cs, int reps,
            int calls) {
    const double nkeys = static_cast<double>(d.keys.size());
    const double ngroups = static_cast<double>(d.groupkeys.size());
    std::vector<std::vector<double>> products(cs.size(), d.products);
    std::vector<std::vector<double>> seconds(cs.size());
    auto once = [&](std::size_t c) {
        cs[c].fn(d.keys.data(), &nkeys, &ngroups, d.values.data(), d.groupkeys.data(),
                 products[c].data());
    };
    for (std::size_t c = 0; c < cs.size(); ++c)
        once(c); // warm up: page in the products, train nothing in particular
    for (int r = 0; r < reps; ++r) {
        for (std::size_t k = 0; k < cs.size(); ++k) {
            const std::size_t c = (k + static_cast<std::size_t>(r)) % cs.size();
            const auto t0 = Clock::now();
            for (int call = 0; call < calls; ++call)
                once(c);
            seconds[c].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
    Row row{&shape, {}, 0, 0, 0, 0};
    std::vector<double> mf, pm, bf, bm;
    for (int r = 0; r < reps; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        mf.push_back(seconds[1][ri] / seconds[0][ri]);
        pm.push_back(seconds[2][ri] / seconds[1][ri]);
        if (cs.size() > 3) {
            bf.push_back(seconds[3][ri] / seconds[0][ri]);
            bm.push_back(seconds[3][ri] / seconds[1][ri]);
        }
    }
    for (std::size_t c = 0; c < cs.size(); ++c)
        row.ns.push_back(median(seconds[c]) / calls / nkeys * 1e9);
    row.module_floor = median(mf);
    row.plain_module = median(pm);
    row.baseline_floor = bf.empty() ? 0 : median(bf);
    row.baseline_module = bm.empty() ? 0 : median(bm);
    return row;
}

struct Options {
    std::vector<std::string> sizes = {"4M", "64K", "small"};
    int reps = 11;
    std::string filter;
    const char* module = TAVREL_MODULE;
    const char* baseline = nullptr;
    bool all_small = false;
    std::string counted;
    bool list = false;
    bool held_out = false;
};

std::string label(const Shape& s) {
    return s.family + " " + s.point;
}

// Checks the module against the plain pass once per shape, on fresh
// products: a survey of a wrong answer is worth nothing. Every group's
// factors have a product of their own (see shapes.h), so a run multiplied
// into the wrong group shows. Returns the first group whose bits differ, or
// -1.
std::ptrdiff_t first_difference(const ShapeData& d, tavrel_aggregation_fn module) {
    const double nkeys = static_cast<double>(d.keys.size());
    const double ngroups = static_cast<double>(d.groupkeys.size());
    std::vector<double> a = d.products, b = d.products;
    module(d.keys.data(), &nkeys, &ngroups, d.values.data(), d.groupkeys.data(), a.data());
    plain_pass(d.keys.data(), &nkeys, &ngroups, d.values.data(), d.groupkeys.data(), b.data());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

int failures = 0;

void verdict(bool met, const char* what, double value, double bound) {
    std::printf("  %-7s %-58s %7.3f (bound %.2f)\n", met ? "met" : "MISSED", what, value, bound);
    failures += !met;
}

void survey_size(const std::vector<Shape>& shapes, const std::string& size, std::size_t n,
                 const std::vector<Contender>& cs, const Options& o) {
    const bool big = n >= (std::size_t{1} << 22);
    const int calls = big ? 1 : 8;
    std::printf("\n== %s elements: ns per element; ratios are medians of %d repetitions' ratios\n",
                size.c_str(), o.reps);
    std::printf("%-40s %8s %8s %8s %8s %8s%s\n", "shape", "floor", "module", "plain", "mod/floor",
                "plain/mod", cs.size() > 3 ? " base/floor base/mod" : "");
    std::vector<Row> rows;
    for (const Shape& s : shapes) {
        const ShapeData d = make_shape(s.params, n);
        if (const std::ptrdiff_t at = first_difference(d, cs[1].fn); at >= 0) {
            std::printf("%-40s module and plain pass differ from group %td of %zu\n",
                        label(s).c_str(), at, d.groupkeys.size());
            ++failures;
            continue;
        }
        Row r = measure(s, d, cs, o.reps, calls);
        std::printf("%-40s %8.3f %8.3f %8.3f %8.2f %8.2f", label(s).c_str(), r.ns[0], r.ns[1],
                    r.ns[2], r.module_floor, r.plain_module);
        if (cs.size() > 3) std::printf(" %10.2f %8.2f", r.baseline_floor, r.baseline_module);
        std::printf("\n");
        std::fflush(stdout);
        rows.push_back(std::move(r));
    }
    if (rows.empty()) return;

    double log_sum = 0, log_base = 0, floor_lo = 1e9, floor_hi = 0;
    int slower = 0, slower_than_base = 0;
    const Row *worst = &rows[0], *worst_long = nullptr, *slowest = &rows[0];
    for (const Row& r : rows) {
        log_sum += std::log(r.module_floor);
        slower += r.plain_module < 1.0;
        if (cs.size() > 3) {
            log_base += std::log(r.baseline_module);
            slower_than_base += r.baseline_module < 0.95;
        }
        floor_lo = std::min(floor_lo, r.ns[0]);
        floor_hi = std::max(floor_hi, r.ns[0]);
        if (r.module_floor > worst->module_floor) worst = &r;
        if (r.plain_module < slowest->plain_module) slowest = &r;
        if (r.shape->long_groups && (!worst_long || r.module_floor > worst_long->module_floor))
            worst_long = &r;
    }
    const double geomean = std::exp(log_sum / static_cast<double>(rows.size()));
    // Neighbouring points of each sweep.
    double cliff = 1;
    std::string cliff_at;
    for (std::size_t k = 1; k < rows.size(); ++k) {
        if (rows[k].shape->family != rows[k - 1].shape->family) continue;
        const double a = rows[k - 1].module_floor, b = rows[k].module_floor;
        const double step = std::max(a, b) / std::min(a, b);
        if (step > cliff) {
            cliff = step;
            cliff_at = label(*rows[k - 1].shape) + " -> " + rows[k].shape->point;
        }
    }
    std::printf("-- %s: %zu shapes, floor %.3f to %.3f ns/el\n", size.c_str(), rows.size(),
                floor_lo, floor_hi);
    std::printf("   worst module/floor  %.2f  %s\n", worst->module_floor,
                label(*worst->shape).c_str());
    if (worst_long)
        std::printf("   worst long groups   %.2f  %s\n", worst_long->module_floor,
                    label(*worst_long->shape).c_str());
    std::printf("   least plain/module  %.2f  %s\n", slowest->plain_module,
                label(*slowest->shape).c_str());
    std::printf("   geometric mean module/floor %.3f\n", geomean);
    std::printf("   shapes slower than the plain pass %d\n", slower);
    if (cs.size() > 3)
        std::printf("   geometric mean baseline/module %.3f, shapes over 5%% slower than the "
                    "baseline %d\n",
                    std::exp(log_base / static_cast<double>(rows.size())), slower_than_base);
    std::printf("   largest step between neighbours %.2f  %s\n", cliff, cliff_at.c_str());
    std::printf("   targets:\n");
    verdict(slowest->plain_module >= 1.0, "never slower than the plain pass", slowest->plain_module,
            1.0);
    if (big) {
        verdict(worst->module_floor <= 2.0, "module/floor everywhere", worst->module_floor, 2.0);
        if (worst_long)
            verdict(worst_long->module_floor <= 1.25, "module/floor where groups are long",
                    worst_long->module_floor, 1.25);
        verdict(geomean <= 1.4, "geometric mean of module/floor", geomean, 1.4);
    } else {
        verdict(worst->module_floor <= 3.0, "module/floor everywhere", worst->module_floor, 3.0);
    }
    verdict(cliff <= 1.3, "step between neighbouring points", cliff, 1.3);
}

// A host that feeds elements in chunks: consecutive slices of `per_call`
// elements, each with the groups its keys can belong to.
struct Chunk {
    std::size_t first_key, first_group;
    double nkeys, ngroups;
};

std::vector<Chunk> chunks_of(const ShapeData& d, std::size_t per_call, std::size_t most) {
    std::vector<Chunk> out;
    const std::size_t n = d.keys.size();
    for (std::size_t e = 0; e + per_call <= n && out.size() < most; e += per_call) {
        const std::size_t g0 = d.owner[e];
        const std::size_t g1 = e + per_call < n ? d.owner[e + per_call] : d.groupkeys.size();
        // A group of the last key of the slice may go on into the next one.
        const std::size_t g_end = std::min(std::max(g1, g0) + 1, d.groupkeys.size());
        out.push_back({e, g0, static_cast<double>(per_call), static_cast<double>(g_end - g0)});
    }
    return out;
}

// Best of five loops of calls over the chunks, ns per call.
double ns_per_call(const ShapeData& d, const std::vector<Chunk>& chunks, tavrel_aggregation_fn fn) {
    std::vector<double> products = d.products;
    double best = 1e30;
    for (int loop = 0; loop < 6; ++loop) { // the first loop warms up
        const auto t0 = Clock::now();
        for (const Chunk& c : chunks)
            fn(d.keys.data() + c.first_key, &c.nkeys, &c.ngroups, d.values.data() + c.first_key,
               d.groupkeys.data() + c.first_group, products.data() + c.first_group);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (loop > 0) best = std::min(best, s);
    }
    return best / static_cast<double>(chunks.size()) * 1e9;
}

void survey_small(const std::vector<Shape>& shapes, const std::vector<Contender>& cs,
                  const Options& o) {
    static const std::size_t per_call[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1000};
    std::printf("\n== small calls: ns per call, best of 5 loops of calls over consecutive "
                "chunks of a 64K-element input\n");
    std::vector<ShapeData> data;
    for (const Shape& s : shapes)
        data.push_back(make_shape(s.params, std::size_t{64} << 10));
    std::printf("%-6s %9s %9s %9s  %-40s %s\n", "size", "module", "plain", "worst +ns", "where",
                "shapes slower");
    for (std::size_t c : per_call) {
        double worst = -1e30, sum_m = 0, sum_p = 0;
        std::size_t slower = 0;
        std::string where;
        for (std::size_t k = 0; k < shapes.size(); ++k) {
            const auto chunks = chunks_of(data[k], c, 2048);
            const double m = ns_per_call(data[k], chunks, cs[1].fn);
            const double p = ns_per_call(data[k], chunks, cs[2].fn);
            sum_m += m, sum_p += p;
            slower += m > p;
            if (o.all_small)
                std::printf("  %-6zu %-40s %9.1f %9.1f\n", c, label(shapes[k]).c_str(), m, p);
            if (m - p > worst) worst = m - p, where = label(shapes[k]);
        }
        const double count = static_cast<double>(shapes.size());
        std::printf("%-6zu %9.1f %9.1f %+9.1f  %-40s %zu of %zu\n", c, sum_m / count, sum_p / count,
                    worst, where.c_str(), slower, shapes.size());
        const std::string what = "small calls of " + std::to_string(c) +
                                 (c >= 256 ? ": never slower (worst +ns)" : ": +ns at most");
        verdict(worst <= (c >= 256 ? 0.0 : 5.0), what.c_str(), worst, c >= 256 ? 0.0 : 5.0);
    }
    std::printf("(module and plain: mean ns per call over the shapes)\n");
}

std::size_t elements_of(const std::string& size) {
    if (size == "4M") return std::size_t{4} << 20;
    if (size == "64K") return std::size_t{64} << 10;
    return 0;
}

// The calls bench/counts.py counts: the module's and the plain pass's, two
// each, on one shape. Prints the elements and groups of the call.
int counted(const Options& o) {
    const std::size_t n = elements_of(o.sizes.empty() ? "64K" : o.sizes[0]);
    std::vector<Shape> all = survey_shapes();
    for (const Shape& s : held_out_shapes())
        all.push_back(s);
    for (const Shape& s : all) {
        if (label(s) != o.counted) continue;
        const ShapeData d = make_shape(s.params, n ? n : std::size_t{64} << 10);
        const double nkeys = static_cast<double>(d.keys.size());
        const double ngroups = static_cast<double>(d.groupkeys.size());
        const tavrel_aggregation_fn module = load_aggregation(o.module);
        std::vector<double> products = d.products;
        for (tavrel_aggregation_fn fn : {module, module, &plain_pass, &plain_pass})
            fn(d.keys.data(), &nkeys, &ngroups, d.values.data(), d.groupkeys.data(),
               products.data());
        std::printf("elements %zu groups %zu calls 2\n", d.keys.size(), d.groupkeys.size());
        return 0;
    }
    std::fprintf(stderr, "no shape named %s\n", o.counted.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        auto value = [&]() -> const char* {
            if (a + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++a];
        };
        if (arg == "--sizes") {
            o.sizes.clear();
            std::string list = value();
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                o.sizes.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else if (arg == "--reps") {
            o.reps = std::max(1, std::atoi(value()));
        } else if (arg == "--filter") {
            o.filter = value();
        } else if (arg == "--module") {
            o.module = value();
        } else if (arg == "--baseline") {
            o.baseline = value();
        } else if (arg == "--all-small") {
            o.all_small = true;
        } else if (arg == "--counted") {
            o.counted = value();
        } else if (arg == "--list") {
            o.list = true;
        } else if (arg == "--held-out") {
            o.held_out = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--sizes 4M,64K,small] [--reps N] [--filter TEXT] "
                         "[--module PATH] [--baseline PATH] [--all-small] [--held-out]\n"
                         "       %s --counted SHAPE [--sizes 64K] [--module PATH]\n"
                         "       %s --list [--filter TEXT] [--held-out]\n",
                         argv[0], argv[0], argv[0]);
            return 2;
        }
    }
    if (!o.counted.empty()) return counted(o);
    std::vector<Shape> shapes;
    for (const Shape& s : o.held_out ? held_out_shapes() : survey_shapes())
        if (o.filter.empty() || label(s).find(o.filter) != std::string::npos) shapes.push_back(s);
    if (o.list) {
        for (const Shape& s : shapes)
            std::printf("%s\n", label(s).c_str());
        return 0;
    }

    std::vector<Contender> cs = {
        {"floor", streaming_floor}, {"module", load_aggregation(o.module)}, {"plain", plain_pass}};
    if (o.baseline) cs.push_back({"baseline", load_aggregation(o.baseline)});
    std::printf("module %s%s%s\n", o.module, o.baseline ? ", baseline " : "",
                o.baseline ? o.baseline : "");

    for (const std::string& size : o.sizes) {
        if (elements_of(size) != 0)
            survey_size(shapes, size, elements_of(size), cs, o);
        else if (size == "small")
            survey_small(shapes, cs, o);
        else
            std::fprintf(stderr, "unknown size %s\n", size.c_str());
    }
    std::printf("\n%d target(s) missed\n", failures);
    return 0;
}
