/*
 * Tavrel - keyed product aggregation for foreign-function hosts.
 *
 * The module (Tavrel.so on Linux, Tavrel.dll on Windows x86-64) exports one
 * plain C function, `aggregation`. Every argument is the address of a double
 * or of an array of doubles (the two counts too), so hosts whose foreign
 * function interface only passes double* can call it. Nothing is returned:
 * the caller's products array is updated in place.
 */
#ifndef TAVREL_H
#define TAVREL_H

/* The version of this header and of the module built with it: the project's
 * version (CMake's project(VERSION)), which a test checks it follows. */
#define TAVREL_VERSION_MAJOR 1
#define TAVREL_VERSION_MINOR 2
#define TAVREL_VERSION_PATCH 0

/*
 * TAVREL_API marks the one exported symbol. It is the only platform switch:
 *   - ELF: default visibility (the module is built with hidden visibility);
 *   - Windows, building the DLL: dllexport;
 *   - Windows, a host that links the import library: dllimport.
 * A host that loads the module at run time (dlopen / LoadLibrary) only uses
 * the declaration and the function pointer type below.
 */
#if defined(_WIN32)
#if defined(TAVREL_BUILDING)
#define TAVREL_API __declspec(dllexport)
#else
#define TAVREL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TAVREL_API __attribute__((visibility("default")))
#else
#define TAVREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * aggregation - multiply each group's running product by the factor of every
 * element whose key equals the group's key, in one merging pass.
 *
 *   #  argument    points to            length    access      meaning
 *   1  keys        array of doubles     *nkeys    read        key of each element
 *   2  nkeys       one double           1         read        number of elements
 *   3  ngroups     one double           1         read        number of groups
 *   4  values      array of doubles     *nkeys    read        factor of element j
 *   5  groupkeys   array of doubles     *ngroups  read        key of each group
 *   6  products    array of doubles     *ngroups  read/write  running product of group i
 *
 * Both key lists are expected in ascending order. The pass keeps a cursor
 * `start` into the elements, beginning at 0. For each group i it scans
 * j = start, start+1, ... while j < *nkeys:
 *   - keys[j] == groupkeys[i]: products[i] = products[i] * values[j];
 *   - else keys[j] > groupkeys[i]: start = j, and the group's scan ends
 *     (that element is not consumed: the next group's scan begins on it);
 *   - else (less, or either key is NaN): go on.
 * A scan that reaches the end without meeting a greater key leaves `start`
 * where it was. The cursor never moves backward.
 *
 * Keys are compared exactly with IEEE == and >: no tolerance, -0.0 equals
 * 0.0, and a NaN key (element or group) never matches and never ends a scan.
 * Each product is multiplied one factor at a time, in ascending element
 * order, starting from the value the caller put there, in double precision,
 * so the result is bit-identical to plain left-to-right multiplication.
 * (One exception, NaN meeting NaN: a product that is NaN multiplied by a
 * NaN factor is NaN, but which of the two it keeps, sign and payload, is
 * the processor's choice by the order it is handed the operands, which
 * differs between the ways the pass multiplies, as it does between
 * compilers of the plain loop.) Because products accumulate in place,
 * feeding the elements in consecutive chunks over the same groups gives the
 * same bits as one call over all of them. A slot is written only if at
 * least one element matched its group.
 *
 * Counts: a loop runs while its position, as a double, is below the count,
 * so a count covers every whole position below it (2.5 covers 0, 1 and 2)
 * and a count that is zero, negative or NaN covers none. If *ngroups covers
 * no position the call reads nothing else and writes nothing; if *nkeys
 * covers none, every product is left as it was. Counts are re-read whenever
 * a bound is tested and are never written.
 *
 * Input that breaks the expected order is not detected; the pass above is
 * followed exactly:
 *   - unsorted element keys: an element below a key before it can be
 *     skipped by a cursor that has already moved past it;
 *   - repeated group keys: the first of the repeated groups takes the
 *     matching factors and its scan ends on the greater key, so the next
 *     group with the same key ends on that same key at once and is left
 *     unchanged (unless no greater key exists, in which case each of them
 *     scans the rest of the elements again);
 *   - descending group keys: a later, smaller group starts at the cursor
 *     and sees nothing before it.
 *
 * The routine trusts the caller that:
 *   - every count covers no more positions than its arrays hold
 *     (values as long as keys, products as long as groupkeys);
 *   - no other thread writes any of the six areas during the call.
 * Arguments may share memory with each other (products overlapping keys,
 * values, group keys or a count); the result is then that of the pass above
 * carried out step by step.
 *
 * The routine reads only what the counts cover, writes only products,
 * allocates nothing, keeps no state and reports nothing. To multiply several
 * groups side by side, and short runs without a branch, it may make
 * multiplications whose results it throws away or that multiply by 1; those
 * can set floating-point status flags (inexact, overflow, underflow,
 * invalid, and on x86 denormal) where the plain loop would not. Results are
 * unchanged. Calls on different products arrays may run concurrently and
 * may share the read-only arrays.
 */
TAVREL_API void aggregation(const double* keys, const double* nkeys, const double* ngroups,
                            const double* values, const double* groupkeys, double* products);

/* The type of `aggregation`, for hosts that resolve it with dlsym or GetProcAddress. */
typedef void (*tavrel_aggregation_fn)(const double* keys, const double* nkeys,
                                      const double* ngroups, const double* values,
                                      const double* groupkeys, double* products);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_H */
