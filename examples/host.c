/* A minimal host: load the Tavrel module at run time, resolve `aggregation`,
 * and aggregate three groups.
 *
 *   host [path-to-module]
 *
 * The module is the one named on the command line, else the one named by
 * TAVREL_MODULE when the program was built (-DTAVREL_MODULE="..."), else
 * Tavrel.so or Tavrel.dll in the program's own folder. When it cannot be
 * loaded, the program says why, as the system's loader puts it. */
/* readlink() is POSIX, not ISO C: declare it under -std=c99 too. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200112L
#endif
#include <stdio.h>
#include <string.h>

#include "tavrel.h"

#if defined(_WIN32)
#include <windows.h>
#define MODULE_NAME "Tavrel.dll"
#define SEPARATORS  "\\/"

/* The program's own path, or 0. */
static size_t program_path(char* path, size_t size) {
    DWORD length = GetModuleFileNameA(NULL, path, (DWORD)size);
    return length < size ? length : 0;
}

static tavrel_aggregation_fn load(const char* path, char* why, size_t size) {
    HMODULE module = LoadLibraryA(path);
    FARPROC fn = module ? GetProcAddress(module, "aggregation") : NULL;
    if (!fn) {
        DWORD error = GetLastError();
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      NULL, error, 0, why, (DWORD)size, NULL);
        while (length > 0 && (why[length - 1] == '\n' || why[length - 1] == '\r'))
            why[--length] = '\0';
        if (length == 0) snprintf(why, size, "error %lu", (unsigned long)error);
        return NULL;
    }
    return (tavrel_aggregation_fn)(void (*)(void))fn;
}
#else
#include <dlfcn.h>
#include <unistd.h>
#define MODULE_NAME "Tavrel.so"
#define SEPARATORS  "/"

static size_t program_path(char* path, size_t size) {
    ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    return (size_t)length;
}

static tavrel_aggregation_fn load(const char* path, char* why, size_t size) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void* fn = module ? dlsym(module, "aggregation") : NULL;
    if (!fn) {
        const char* error = dlerror();
        snprintf(why, size, "%s", error ? error : "no aggregation in the module");
        return NULL;
    }
    tavrel_aggregation_fn aggregation_fn;
    memcpy(&aggregation_fn, &fn, sizeof fn);
    return aggregation_fn;
}
#endif

/* MODULE_NAME in the folder that holds the program, or just MODULE_NAME if
 * that folder is not known. */
static const char* beside_program(char* path, size_t size) {
    size_t length = program_path(path, size);
    size_t folder = length;
    while (folder > 0 && !strchr(SEPARATORS, path[folder - 1]))
        --folder;
    if (folder == 0 || folder + sizeof MODULE_NAME > size) return MODULE_NAME;
    memcpy(path + folder, MODULE_NAME, sizeof MODULE_NAME);
    return path;
}

int main(int argc, char** argv) {
    char place[4096];
    const char* path = beside_program(place, sizeof place);
#if defined(TAVREL_MODULE)
    path = TAVREL_MODULE;
#endif
    if (argc > 1) path = argv[1];
    char why[1024];
    tavrel_aggregation_fn aggregation_fn = load(path, why, sizeof why);
    if (!aggregation_fn) {
        fprintf(stderr, "cannot load aggregation from %s: %s\n", path, why);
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
