/* The parts tavrel_split makes, for the Python wrapper's test to compare
 * with its own split: the same rule must give the same parts.
 *
 *   split_parts FILE N M PARTS
 *
 * FILE holds N keys then M group keys, as native doubles. Prints one line
 * per part: first key, keys, first group, groups. */
#include <stdio.h>
#include <stdlib.h>

#include "tavrel_split.h"

int main(int argc, char** argv) {
    static tavrel_part parts[TAVREL_SPLIT_MAX_PARTS];
    double *keys, *groupkeys, *products, nkeys, ngroups;
    size_t n, m, p, count, i;
    FILE* f;
    if (argc != 5) {
        fprintf(stderr, "usage: split_parts FILE N M PARTS\n");
        return 2;
    }
    n = strtoul(argv[2], NULL, 10);
    m = strtoul(argv[3], NULL, 10);
    p = strtoul(argv[4], NULL, 10);
    keys = malloc((n + m + 1) * sizeof(double));
    products = malloc((m + 1) * sizeof(double)); /* shares nothing with the input */
    f = fopen(argv[1], "rb");
    if (!keys || !products || !f || fread(keys, sizeof(double), n + m, f) != n + m) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    fclose(f);
    groupkeys = keys + n;
    nkeys = (double)n;
    ngroups = (double)m;
    count = tavrel_split(keys, &nkeys, &ngroups, keys, groupkeys, products, p, parts);
    for (i = 0; i < count; ++i)
        printf("%lld %lld %lld %lld\n", (long long)parts[i].first_key, (long long)parts[i].nkeys,
               (long long)parts[i].first_group, (long long)parts[i].ngroups);
    free(keys);
    free(products);
    return 0;
}
