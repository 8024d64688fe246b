#include "heap.h"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepHeapSmall()
{
#if defined(__GLIBC__)
    // A fixed threshold: large blocks are mapped and unmapped each time, where glibc would
    // otherwise raise it past the largest block freed and keep such blocks in its heaps.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // The threads that pass documents to one another share a few heaps instead of one each.
    mallopt(M_ARENA_MAX, 4);
#endif
}

void giveBackMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
