/* A host that links the module instead of loading it: the call goes through
 * the import of `aggregation` (on Windows, through Tavrel.dll.a). Prints the
 * products of the worked example and fails unless they are 6, 385, 13.
 *
 *   cc linked.c $(pkg-config --cflags --libs tavrel) -o linked
 *   x86_64-w64-mingw32-gcc -I <archive>/include linked.c <archive>/lib/Tavrel.dll.a -o linked.exe */
#include <stdio.h>

#include <tavrel.h>

int main(void) {
    const double keys[] = {1, 1, 2, 2, 2, 3}, values[] = {2, 3, 5, 7, 11, 13};
    const double groupkeys[] = {1, 2, 3};
    double products[] = {1, 1, 1};
    const double nkeys = 6, ngroups = 3;
    aggregation(keys, &nkeys, &ngroups, values, groupkeys, products);
    printf("linked: %g %g %g (Tavrel %d.%d.%d)\n", products[0], products[1], products[2],
           TAVREL_VERSION_MAJOR, TAVREL_VERSION_MINOR, TAVREL_VERSION_PATCH);
    return products[0] == 6 && products[1] == 385 && products[2] == 13 ? 0 : 1;
}
