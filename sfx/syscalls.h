// The self-extractor's own system-call layer: a handful of raw Linux x86-64
// system calls, so that the module needs no C library on the machine that
// runs it. Every call returns the kernel's result: a value, or -errno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ekv::sfx::sys {

inline long call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
  return result;
}

template <typename T>
long arg(T* pointer) {
  return reinterpret_cast<long>(pointer);
}

constexpr long nr_read = 0, nr_write = 1, nr_close = 3, nr_lseek = 8, nr_rt_sigaction = 13,
               nr_ioctl = 16, nr_nanosleep = 35, nr_fchmod = 91, nr_fsetxattr = 190,
               nr_getdents64 = 217, nr_exit_group = 231, nr_openat = 257, nr_mkdirat = 258,
               nr_newfstatat = 262, nr_unlinkat = 263, nr_utimensat = 280;

constexpr int at_fdcwd = -100;
constexpr int at_symlink_nofollow = 0x100;
constexpr int o_rdonly = 0, o_wronly = 1, o_creat = 0100, o_excl = 0200, o_trunc = 01000,
              o_directory = 0200000, o_nofollow = 0400000, o_cloexec = 02000000;
constexpr long e_noent = 2, e_intr = 4, e_exist = 17;

// The kernel's struct stat on x86-64, the fields used here.
struct FileStatus {
  uint64_t dev, ino, nlink;
  uint32_t mode, uid, gid, pad0;
  uint64_t rdev;
  int64_t size, blksize, blocks;
  int64_t times[6];
  int64_t reserved[3];
};
constexpr uint32_t s_ifmt = 0170000, s_ifdir = 0040000, s_ifreg = 0100000, s_iflnk = 0120000;

inline long read(int fd, void* buffer, size_t count) { return call(nr_read, fd, arg(buffer), static_cast<long>(count)); }
inline long write(int fd, const void* buffer, size_t count) {
  return call(nr_write, fd, arg(buffer), static_cast<long>(count));
}
inline long close(int fd) { return call(nr_close, fd); }
inline long lseek(int fd, int64_t offset, int whence) { return call(nr_lseek, fd, offset, whence); }
inline long openat(int dir, const char* path, int flags, int mode = 0) {
  return call(nr_openat, dir, arg(path), flags, mode);
}
inline long mkdirat(int dir, const char* path, int mode) { return call(nr_mkdirat, dir, arg(path), mode); }
inline long unlinkat(int dir, const char* path, int flags) { return call(nr_unlinkat, dir, arg(path), flags); }
inline long fstatat(int dir, const char* path, FileStatus* status, int flags) {
  return call(nr_newfstatat, dir, arg(path), arg(status), flags);
}
inline long fchmod(int fd, uint32_t mode) { return call(nr_fchmod, fd, mode); }
inline long fsetxattr(int fd, const char* name, const void* value, size_t size) {
  return call(nr_fsetxattr, fd, arg(name), arg(value), static_cast<long>(size), 0);
}
inline long getdents64(int fd, void* buffer, size_t count) {
  return call(nr_getdents64, fd, arg(buffer), static_cast<long>(count));
}
// Sets the access and modification times of an open file to `seconds`.
inline long set_file_times(int fd, int64_t seconds) {
  const int64_t times[4] = {seconds, 0, seconds, 0};
  return call(nr_utimensat, fd, 0, arg(times), 0);
}
inline long ioctl(int fd, unsigned long request, void* argument) {
  return call(nr_ioctl, fd, static_cast<long>(request), arg(argument));
}
inline void sleep_seconds(int64_t seconds) {
  const int64_t span[2] = {seconds, 0};
  call(nr_nanosleep, arg(span), 0);
}
[[noreturn]] inline void exit(int status) {
  for (;;) call(nr_exit_group, status);
}

// The terminal's settings (the kernel's struct termios), for turning echo
// off while a password is typed.
struct TerminalSettings {
  uint32_t iflag, oflag, cflag, lflag;
  uint8_t line, cc[19];
};
constexpr unsigned long tcgets = 0x5401, tcsets = 0x5402;
constexpr uint32_t echo_flag = 0000010;

// Signals, with the kernel's own struct sigaction; x86-64 requires a
// restorer, the code that returns from a handler.
constexpr int sig_hup = 1, sig_int = 2, sig_term = 15;
struct SignalAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};
constexpr unsigned long sa_restorer = 0x04000000;
inline long set_signal_action(int signal, const SignalAction& action) {
  return call(nr_rt_sigaction, signal, arg(&action), 0, sizeof action.mask);
}

}  // namespace ekv::sfx::sys
