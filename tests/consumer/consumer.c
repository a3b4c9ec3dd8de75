#include <dlfcn.h>
#include <stdio.h>

#include <tavrel.h>

int main(void) {
    const double keys[] = {1, 1, 2}, values[] = {2, 3, 5}, groupkeys[] = {1, 2};
    const double nkeys = 3, ngroups = 2;

    /* Linked: the call goes through the import of `aggregation`. */
    double linked[] = {1, 1};
    aggregation(keys, &nkeys, &ngroups, values, groupkeys, linked);

    /* Loaded: the package config says where the module file is. */
    void* module = dlopen(TAVREL_MODULE_FILE, RTLD_NOW);
    tavrel_aggregation_fn fn;
    *(void**)&fn = module ? dlsym(module, "aggregation") : NULL;
    if (!fn) return 2;
    double loaded[] = {1, 1};
    fn(keys, &nkeys, &ngroups, values, groupkeys, loaded);

    printf("linked %g %g, loaded %g %g\n", linked[0], linked[1], loaded[0], loaded[1]);
    return linked[0] == 6 && linked[1] == 5 && loaded[0] == 6 && loaded[1] == 5 ? 0 : 1;
}
