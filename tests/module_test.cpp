// Properties of the module as a whole: its version, positions past the
// 32-bit range and, on Windows, the version resource.
#include <gtest/gtest.h>

#include "support.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace {

// One version number: the project's, which the header must follow.
TEST(Module, HeaderVersionIsTheProjectVersion) {
    EXPECT_EQ(TAVREL_VERSION_MAJOR, TAVREL_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(TAVREL_VERSION_MINOR, TAVREL_PROJECT_VERSION_MINOR);
    EXPECT_EQ(TAVREL_VERSION_PATCH, TAVREL_PROJECT_VERSION_PATCH);
}

#if !defined(_WIN32) && !defined(TAVREL_SANITIZED)
// 2^31 + 2 elements: more than a 32-bit position can index. The arrays are
// anonymous mappings that are never written except on their last page, so
// reading them costs (huge) zero pages and no real memory.
TEST(Module, PositionsBeyondThe32BitRange) {
    const std::size_t n = (std::size_t{1} << 31) + 2;
    const std::size_t bytes = n * sizeof(double);
    auto map = [bytes]() -> double* {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        madvise(p, bytes, MADV_HUGEPAGE);
        return static_cast<double*>(p);
    };
    double* keys = map();
    double* values = map();
    if (!keys || !values) GTEST_SKIP() << "cannot map " << 2 * bytes << " bytes of address space";

    // Every key is 0 but the last, 1. The group of key 0.5 passes over all
    // the zeros and stops at the last element; the group of key 1 then
    // starts there and takes its factor.
    keys[n - 1] = 1;
    values[n - 1] = 3;
    const double groupkeys[] = {0.5, 1};
    for (double nkeys : {static_cast<double>(n), static_cast<double>(n) - 0.5}) {
        double products[] = {7, 7};
        const double ngroups = 2;
        module_aggregation()(keys, &nkeys, &ngroups, values, groupkeys, products);
        EXPECT_EQ(products[0], 7);
        EXPECT_EQ(products[1], 21);
    }
    munmap(keys, bytes);
    munmap(values, bytes);
}
#endif

#if defined(_WIN32)
// The DLL carries a version resource naming the module and the header's
// version.
TEST(Module, VersionResourceNamesTheModule) {
    HMODULE module = GetModuleHandleA(TAVREL_MODULE);
    if (!module) module_aggregation(); // loads it
    module = GetModuleHandleA(TAVREL_MODULE);
    ASSERT_NE(module, nullptr);
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(module, path, MAX_PATH), 0u);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), TAVREL_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), TAVREL_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), TAVREL_VERSION_PATCH);

    char* name = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\ProductName",
                               reinterpret_cast<void**>(&name), &len));
    EXPECT_STREQ(name, "Tavrel");
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\OriginalFilename",
                               reinterpret_cast<void**>(&name), &len));
    EXPECT_STREQ(name, "Tavrel.dll");
}
#endif

} // namespace
