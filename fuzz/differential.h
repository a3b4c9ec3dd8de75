// What the fuzz targets share: the module under test, exactly sized heap
// copies of arguments, and the rule that decides whether the module and the
// reference pass differ. Each target includes this from its one source file.
#ifndef TAVREL_FUZZ_DIFFERENTIAL_H
#define TAVREL_FUZZ_DIFFERENTIAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../tests/module.h"

// Loaded before fuzzing starts, so that libFuzzer registers the module's
// coverage counters along with its own.
static tavrel_aggregation_fn module;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    module = load_aggregation();
    return 0;
}

// `count` doubles from `from` in a heap block of exactly that size, so that
// AddressSanitizer reports any access past either end of it.
inline std::unique_ptr<double[]> heap_copy(const double* from, std::size_t count) {
    std::unique_ptr<double[]> block(new double[count]);
    std::copy(from, from + count, block.get());
    return block;
}

// Aborts, for libFuzzer to report, unless every double of `a` has the bits
// of the same double of `b`, or both are NaN.
inline void abort_on_difference(const double* a, const double* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t x, y;
        std::memcpy(&x, &a[i], 8);
        std::memcpy(&y, &b[i], 8);
        if (x != y && !(std::isnan(a[i]) && std::isnan(b[i]))) std::abort();
    }
}

#endif
