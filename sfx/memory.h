// The self-extractor's memory: one fixed arena, taken from the front and
// given back in whole steps (a mark before a member, released after it), so
// the module needs no allocator of the system's.
#pragma once

#include <cstddef>

namespace ekv::sfx {

// Memory that lasts until the mark before it is released; 16-byte aligned.
// When the arena is used up the run ends with "Out of memory" (status 8).
void* allocate_lasting(size_t size);
size_t memory_mark();
void memory_release(size_t mark);

}  // namespace ekv::sfx
