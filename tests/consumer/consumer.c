#include <dlfcn.h>
#include <stdio.h>

#include <tavrel.h>
#include <tavrel_split.h>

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

    /* Cut into parts with tavrel_split.h, each part called on its own. */
    double parted[] = {1, 1};
    tavrel_part parts[2];
    size_t count = tavrel_split(keys, &nkeys, &ngroups, values, groupkeys, parted, 2, parts), p;
    for (p = 0; p < count; ++p)
        if (!tavrel_part_in_order(keys, groupkeys, &parts[p])) return 3;
    for (p = 0; p < count; ++p)
        tavrel_aggregate_part(fn, keys, values, groupkeys, parted, &parts[p]);

    printf("linked %g %g, loaded %g %g, in %zu parts %g %g\n", linked[0], linked[1], loaded[0],
           loaded[1], count, parted[0], parted[1]);
    if (linked[0] != 6 || linked[1] != 5 || loaded[0] != 6 || loaded[1] != 5) return 1;
    return count == 2 && parted[0] == 6 && parted[1] == 5 ? 0 : 1;
}
