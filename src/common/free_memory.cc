/*
 * Calls malloc_trim(0) under glibc; with other C libraries does nothing.
 */
#include "common/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessarn {

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tessarn
