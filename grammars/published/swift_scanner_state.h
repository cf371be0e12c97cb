/* Forced into the Swift grammar's external scanner: it allocates its state with calloc(0, size),
 * a zero-byte block that it then reads and writes. Every calloc in that file gets at least one
 * element instead. */
#include <stdlib.h>

static inline void* kiv_calloc_at_least_one(size_t count, size_t size) {
    return calloc(count ? count : 1, size);
}

#define calloc(count, size) kiv_calloc_at_least_one((count), (size))
