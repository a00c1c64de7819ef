// What a program without the C library needs: the entry point, the few
// functions that the compiler calls by name, and operator new and delete
// over the arena (memory goes back with the arena's marks, so delete has
// nothing to do).
#include <cstddef>
#include <new>

#include "sfx/extractor.h"
#include "sfx/memory.h"
#include "sfx/syscalls.h"

extern "C" {

// The stack at entry holds argc, the arguments, a null, the environment.
[[noreturn]] __attribute__((used)) void sfx_start(long* stack) {
  const int argc = static_cast<int>(stack[0]);
  char** argv = reinterpret_cast<char**>(stack + 1);
  char** envp = argv + argc + 1;
  ekv::sfx::sys::exit(ekv::sfx::sfx_main(argc, argv, envp));
}

asm(".text\n"
    ".global _start\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call sfx_start\n"
    "  hlt\n"
    // The return from a signal handler.
    ".global sfx_signal_return\n"
    "sfx_signal_return:\n"
    "  mov $15, %eax\n"
    "  syscall\n"
    "  hlt\n");

void* memcpy(void* to, const void* from, size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d <= s || d >= s + count) return memcpy(to, from, count);
  while (count-- > 0) d[count] = s[count];
  return to;
}

void* memset(void* to, int value, size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

void __cxa_pure_virtual() { ekv::sfx::sys::exit(2); }

}  // extern "C"

void* operator new(size_t size) { return ekv::sfx::allocate_lasting(size); }
void* operator new[](size_t size) { return ekv::sfx::allocate_lasting(size); }
void operator delete(void*) noexcept {}
void operator delete[](void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
void operator delete[](void*, size_t) noexcept {}
