/* A minimal host: load the Tavrel module by name at run time, resolve
 * `aggregation`, and aggregate three groups.
 *
 *   host [path-to-module]
 *
 * Without an argument it loads ./Tavrel.so (Linux) or Tavrel.dll from the
 * program's own folder (Windows). */
#include <stdio.h>

#include "tavrel.h"

#if defined(_WIN32)
#include <windows.h>
#define MODULE_DEFAULT "Tavrel.dll"
static tavrel_aggregation_fn load(const char* path) {
    HMODULE module = LoadLibraryA(path);
    if (!module) return NULL;
    return (tavrel_aggregation_fn)(void (*)(void))GetProcAddress(module, "aggregation");
}
#else
#include <dlfcn.h>
#define MODULE_DEFAULT "./Tavrel.so"
static tavrel_aggregation_fn load(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) return NULL;
    tavrel_aggregation_fn fn;
    *(void**)&fn = dlsym(module, "aggregation");
    return fn;
}
#endif

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : MODULE_DEFAULT;
    tavrel_aggregation_fn aggregation_fn = load(path);
    if (!aggregation_fn) {
        fprintf(stderr, "cannot load aggregation from %s\n", path);
        return 1;
    }

    /* Elements (key, factor), sorted by key; groups start with product 1. */
    const double keys[] = {1, 1, 2, 2, 2, 3};
    const double values[] = {2, 3, 5, 7, 11, 13};
    const double groupkeys[] = {1, 2, 3};
    double products[] = {1, 1, 1};
    const double nkeys = 6, ngroups = 3;

    aggregation_fn(keys, &nkeys, &ngroups, values, groupkeys, products);

    for (int i = 0; i < 3; ++i)
        printf("group %g: %g\n", groupkeys[i], products[i]);
    return 0;
}
