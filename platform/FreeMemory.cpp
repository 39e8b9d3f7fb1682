/*
 * Wraps glibc's malloc_trim, asking for no spare padding at the heap's top.
 */
#include "platform/FreeMemory.h"

#include <malloc.h>

namespace platform {

bool returnFreedMemory()
{
    return malloc_trim(0) == 1;
}

} // namespace platform
