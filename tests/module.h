// Loads the built module the way a host does: by its file name, at run time,
// then resolves `aggregation` and hands back a plain function pointer.
#ifndef TAVREL_TESTS_MODULE_H
#define TAVREL_TESTS_MODULE_H

#include <cstdio>
#include <cstdlib>

#include "tavrel.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// TAVREL_MODULE is the module's path on Linux and its bare file name on
// Windows, where LoadLibrary finds it beside the test program. Another
// build of the module can be named by its path.
inline tavrel_aggregation_fn load_aggregation(const char* path = TAVREL_MODULE) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    void* symbol =
        module ? reinterpret_cast<void*>(GetProcAddress(module, "aggregation")) : nullptr;
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void* symbol = module ? dlsym(module, "aggregation") : nullptr;
#endif
    if (!symbol) {
        std::fprintf(stderr, "cannot resolve aggregation in %s\n", path);
        std::abort();
    }
    return reinterpret_cast<tavrel_aggregation_fn>(symbol);
}

// The module's routine, loaded once per test program.
inline tavrel_aggregation_fn module_aggregation() {
    static const tavrel_aggregation_fn fn = load_aggregation();
    return fn;
}

#endif
