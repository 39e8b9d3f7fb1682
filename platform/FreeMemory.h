#pragma once

namespace platform {

// Gives the memory the program has freed back to the system. The C library keeps freed memory
// for the next allocations; after an import or a read of a very large library that is hundreds
// of megabytes no longer needed. Returns whether any was given back.
bool returnFreedMemory();

} // namespace platform
