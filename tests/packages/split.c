/* A host in C that cuts one call into parts with tavrel_split.h and calls
 * the module (linked, through the import of `aggregation`) on each part in
 * turn, after every part has passed its order check; it fails unless the
 * products have the bits of one call. Then the same for a call with no
 * elements whose keys and factors are null pointers, which the module never
 * reads. Built as C99 by the test suite (under the sanitizers too) and
 * against each unpacked package. Prints "split: <parts> parts, same bits". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tavrel_split.h>

#define MAX_PARTS 8

/* Splits the call, checks every part, then calls every part on `parts_out`
 * and once on `one`; returns the number of parts, or 0 if a part is out of
 * order (which it must not be here). */
static size_t split_and_call(const double* keys, double nkeys, const double* values,
                             const double* groupkeys, double ngroups, double* one,
                             double* parts_out) {
    tavrel_part parts[MAX_PARTS];
    const size_t count =
        tavrel_split(keys, &nkeys, &ngroups, values, groupkeys, parts_out, MAX_PARTS, parts);
    size_t p;
    for (p = 0; p < count; ++p)
        if (!tavrel_part_in_order(keys, groupkeys, &parts[p])) return 0;
    for (p = 0; p < count; ++p)
        tavrel_aggregate_part(aggregation, keys, values, groupkeys, parts_out, &parts[p]);
    aggregation(keys, &nkeys, &ngroups, values, groupkeys, one);
    return count;
}

int main(void) {
    /* Groups of 1 to 8 elements, a NaN key now and then, every seventh
     * group key repeated and, after them, groups past the last key. */
    enum { GROUPS = 20000, PAST = 5000 };
    double *keys = malloc(8 * GROUPS * sizeof *keys), *values = malloc(8 * GROUPS * sizeof *values);
    double* groupkeys = malloc((2 * GROUPS + PAST) * sizeof *groupkeys);
    double *one = malloc((2 * GROUPS + PAST) * sizeof *one), *parted;
    size_t n = 0, m = 0, g, c, count;
    if (!keys || !values || !groupkeys || !one) return 2;
    for (g = 0; g < GROUPS; ++g) {
        groupkeys[m++] = (double)g;
        if (g % 7 == 0) groupkeys[m++] = (double)g;
        for (c = 0; c <= g % 8; ++c, ++n) {
            keys[n] = n % 97 == 0 ? (double)NAN : (double)g;
            values[n] = c % 2 ? 0.75 : 1.25 + (double)(n % 5);
        }
    }
    for (g = 0; g < PAST; ++g)
        groupkeys[m++] = (double)(GROUPS + g);
    parted = malloc(m * sizeof *parted);
    if (!parted) return 2;
    for (g = 0; g < m; ++g)
        one[g] = parted[g] = 1.0 + (double)(g % 3);

    count = split_and_call(keys, (double)n, values, groupkeys, (double)m, one, parted);
    if (count < 2 || memcmp(one, parted, m * sizeof *one) != 0) {
        printf("split: %zu parts, products differ\n", count);
        return 1;
    }
    /* No elements, given as null pointers: one part, and nothing changes. */
    if (split_and_call(NULL, 0, NULL, groupkeys, (double)m, one, parted) != 1 ||
        memcmp(one, parted, m * sizeof *one) != 0) {
        printf("split: a call with no elements went wrong\n");
        return 1;
    }
    printf("split: %zu parts, same bits\n", count);
    free(keys);
    free(values);
    free(groupkeys);
    free(one);
    free(parted);
    return 0;
}
