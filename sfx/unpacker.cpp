// The front of a packed module: unpacks the module's code and read-only data
// to the addresses it was linked for, makes those pages read and execute
// (they are never writable and executable at once), gives the model's table
// back and jumps to the module's own entry with the stack as the kernel
// left it.
#include "sfx/image_model.h"

namespace {

long system_call(long number, long a, long b, long c) {
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
}

constexpr long nr_mprotect = 10, nr_munmap = 11, nr_madvise = 28, nr_exit_group = 231;
constexpr long madv_hugepage = 14;
constexpr long prot_read_execute = 1 | 4;

}  // namespace

// The packer puts the header and the packed bytes right here.
extern "C" const ekv::sfx::image::PackedHeader packed_header;

extern "C" __attribute__((used)) uint64_t unpack_image() {
  using namespace ekv::sfx::image;
  const PackedHeader& header = packed_header;
  // In large pages where the system allows it: the model reaches all over
  // the table, and small pages would cost a fault for each.
  system_call(nr_madvise, header.table, static_cast<long>(table_bytes), madv_hugepage);
  unpack_bytes(reinterpret_cast<const uint8_t*>(&header + 1), reinterpret_cast<uint8_t*>(uintptr_t{header.image}),
               header.image_size, reinterpret_cast<uint8_t*>(uintptr_t{header.table}));
  if (system_call(nr_mprotect, header.protect_start, header.protect_length, prot_read_execute) != 0)
    system_call(nr_exit_group, 8, 0, 0);  // as when the module runs out of memory
  system_call(nr_munmap, header.table, static_cast<long>(table_bytes), 0);
  return header.entry;
}

// The kernel's stack pointer is kept in rbx across the unpacking and given
// back to the module's entry.
asm(".section .text.start,\"ax\"\n"
    ".global _start\n"
    "_start:\n"
    "  mov %rsp, %rbx\n"
    "  call unpack_image\n"
    "  mov %rbx, %rsp\n"
    "  jmp *%rax\n");
