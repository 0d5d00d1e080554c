// Working buffers that the keypad editors allocate for one call (the
// password echo, the digits of the number entry).
//
// The allocator can be replaced so that tests reach the editors' "no
// memory" path and can see that a buffer is wiped before it is released.
#pragma once

#include <cstddef>

namespace termsdk::keyboard {

struct WorkingBufferAllocator {
    void *(*allocate)(size_t size);  // null when no memory
    void (*release)(void *p);        // gets every non-null result of allocate
};

// Installs the allocator the editors use (copied); nullptr, or a record
// with a null member, restores std::malloc and std::free.
void setWorkingBufferAllocator(const WorkingBufferAllocator *allocator);

}  // namespace termsdk::keyboard
