#include "sfx/memory.h"

#include "sfx/syscalls.h"

namespace ekv::sfx {

namespace {

// A member needs about 110 KB (the bit reader's buffer, the window, the code
// tables); the run keeps the header scan and the zone file.
constexpr size_t arena_size = size_t{1} << 20;
alignas(64) unsigned char arena[arena_size];
size_t arena_used = 0;

}  // namespace

void* allocate_lasting(size_t size) {
  const size_t rounded = (size + 15) & ~size_t{15};
  if (rounded < size || rounded > arena_size - arena_used) {
    static constexpr char message[] = "\nOut of memory\n";
    sys::write(1, message, sizeof message - 1);
    sys::exit(8);
  }
  void* block = arena + arena_used;
  arena_used += rounded;
  return block;
}

size_t memory_mark() { return arena_used; }

void memory_release(size_t mark) {
  if (mark <= arena_used) arena_used = mark;
}

}  // namespace ekv::sfx
