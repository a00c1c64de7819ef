// DOS attributes over host permissions and the user.DOSATTRIB extended
// attribute, and the by-name file information and date services.
#include "dos/dos_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/dos_clock.h"
#include "dos/dos_internal.h"
#include "dos/dos_names.h"

namespace ekv::dos {

namespace {

// On Linux, names under "user." can be set without special rights on regular files and
// directories.
constexpr const char* kXattr = "user.DOSATTRIB";

// The attribute byte kept in user.DOSATTRIB, or -1 when there is none that
// we can read ("0x" and hex digits, the Samba and Wine text form).
int stored_attributes(int fd, const std::string& path) {
  // One byte is held back from the read for the terminator strtoul needs, since attribute values
  // come without one.
  char text[64];
  const ssize_t n = fd >= 0 ? fgetxattr(fd, kXattr, text, sizeof text - 1)
                            : getxattr(path.c_str(), kXattr, text, sizeof text - 1);
  // Covers both the -1 of a failed read and values too short for "0x" and one digit.
  if (n < 3) return -1;
  text[n] = '\0';
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return -1;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text + 2, &end, 16);
  if (end == text + 2) return -1;
  // Only the low byte counts: "0x123" gives 0x23.
  return static_cast<int>(value & 0xFF);
}

// The directory entries "." and ".." are not hidden names.
bool is_dot_name(std::string_view bare) {
  return !bare.empty() && bare[0] == '.' && bare != "." && bare != "..";
}

}  // namespace

namespace internal {

// Builds the DOS byte from three sources. The directory and read-only bits come from the host mode
// alone, so a stored read-only bit has no effect; hidden comes from a leading dot or the stored
// byte; system comes from the stored byte only. Archive follows the stored byte if there is one,
// and otherwise is on for files and off for directories.
uint8_t attributes_of(const struct stat& st, std::string_view bare, const std::string& path,
                      int fd) {
  uint8_t attributes = 0;
  const bool directory = S_ISDIR(st.st_mode);
  if (directory) attributes |= attr_directory;
  if (!(st.st_mode & S_IWUSR)) attributes |= attr_read_only;
  if (is_dot_name(bare)) attributes |= attr_hidden;
  const int stored = stored_attributes(fd, path);
  if (stored >= 0)
    attributes |= static_cast<uint8_t>(stored & (attr_hidden | attr_system | attr_archive));
  else if (!directory)
    attributes |= attr_archive;
  return attributes;
}

// Works on the open descriptor when fd is not negative, else on the path. It is the counterpart of
// attributes_of: what is stored here must read back there as the same hidden, system and archive
// bits. The two steps are joined by &&, so when the first fails the second is not tried and the
// result is false.
bool apply_attributes(int fd, const std::string& path, uint8_t attributes) {
  attributes &= attr_settable;
  struct stat st;
  if ((fd >= 0 ? fstat(fd, &st) : stat(path.c_str(), &st)) != 0) return false;
  const bool directory = S_ISDIR(st.st_mode);

  // Read-only is the write permission; a directory keeps its permissions
  // (taking write away from it would stop files being made in it).
  mode_t mode = st.st_mode & 07777;
  if (!directory) {
    // Read-only takes write away from everybody, but clearing it gives it back to the owner only:
    // 0664 becomes 0444 and later 0644.
    if (attributes & attr_read_only) mode &= ~static_cast<mode_t>(0222);
    else if (!(mode & S_IWUSR)) mode |= S_IWUSR;
  }
  auto set_mode = [&]() {
    if (mode == (st.st_mode & 07777)) return true;
    return (fd >= 0 ? fchmod(fd, mode) : chmod(path.c_str(), mode)) == 0;
  };

  // Without the extended attribute a file counts as archive and a directory
  // as nothing: then none is needed.
  const uint8_t extra = attributes & (attr_hidden | attr_system | attr_archive);
  // A file with its archive bit off does need the attribute, since without one it would read back
  // as archive. With no bits left the text is "0x0", just long enough for stored_attributes.
  const bool needed = directory ? extra != 0 : extra != attr_archive;
  auto set_xattr = [&]() {
    if (!needed) {
      const int r = fd >= 0 ? fremovexattr(fd, kXattr) : removexattr(path.c_str(), kXattr);
      // Nothing to remove, or a file system without such attributes, already is the wanted state.
      return r == 0 || errno == ENODATA || errno == ENOTSUP;
    }
    // One byte in hex needs at most "0xff" and the terminator. The terminator is not stored, as
    // len leaves it out.
    char text[8];
    const int len = std::snprintf(text, sizeof text, "0x%x", attributes);
    const int r = fd >= 0 ? fsetxattr(fd, kXattr, text, static_cast<size_t>(len), 0)
                          : setxattr(path.c_str(), kXattr, text, static_cast<size_t>(len), 0);
    return r == 0;
  };

  // Extended attributes need write permission: set them while it is there.
  const bool gaining_write = (mode & S_IWUSR) && !(st.st_mode & S_IWUSR);
  // Going from 0444 to 0644, the mode must change first or the attribute could be refused; when
  // write is being taken away, the attribute goes first for the same reason.
  if (gaining_write) return set_mode() && set_xattr();
  return set_xattr() && set_mode();
}

// Makes a file count as changed after a write. With no attribute stored it already does. A
// recreated file, or one neither hidden nor system, loses the attribute and so falls back to plain
// archive; otherwise the archive bit is added and the other stored bits are kept.
void mark_written(int fd, bool recreated) {
  const int stored = stored_attributes(fd, std::string());
  if (stored < 0) return;
  if (recreated || (stored & (attr_hidden | attr_system)) == 0) {
    fremovexattr(fd, kXattr);
    return;
  }
  if (stored & attr_archive) return;
  char text[8];
  const int len = std::snprintf(text, sizeof text, "0x%x", (stored | attr_archive) & 0xFF);
  fsetxattr(fd, kXattr, text, static_cast<size_t>(len), 0);
}

}  // namespace internal

int get_file_info(std::string_view name, FileInfo& info) {
  struct stat st;
  bool have_stat = false;
  const HostName host = internal::resolve_name_with_stat(name, &st, &have_stat);
  if (host.kind != NameKind::file) return -1;
  // Resolving the name may already have filled st; the second stat is made only when it has not.
  if (!have_stat && stat(host.path.c_str(), &st) != 0) return -1;
  // Pipes, sockets and device nodes are turned away here, before info is touched, so a failed call
  // leaves it as it was.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return -1;
  info.size = static_cast<int64_t>(st.st_size);
  info.mtime = pack_date_time(static_cast<int64_t>(st.st_mtime));
  info.attributes = internal::attributes_of(st, internal::host_bare_name(host.path), host.path);
  info.is_directory = (info.attributes & attr_directory) != 0;
  info.archive = (info.attributes & attr_archive) != 0;
  info.state = internal::file_state_of(st);
  return 0;
}

int64_t file_size_of(std::string_view name) {
  FileInfo info;
  // A result of 0 can mean an empty file as well as one that was not found.
  return get_file_info(name, info) == 0 ? info.size : 0;
}

int get_attributes(std::string_view name) {
  const HostName host = resolve_name(name);
  // An unknown drive is an error, while a device name gives 0, a valid result with no bits set;
  // callers must test for less than 0.
  if (host.kind == NameKind::invalid_drive) return -1;
  if (host.kind != NameKind::file) return 0;  // devices exist, plain
  struct stat st;
  if (stat(host.path.c_str(), &st) != 0) return -1;
  return internal::attributes_of(st, internal::host_bare_name(host.path), host.path);
}

int set_attributes(std::string_view name, uint8_t attributes) {
  const HostName host = resolve_name(name);
  if (host.kind != NameKind::file) return -1;
  // The -1 stands for no descriptor and selects the calls that work by path.
  return internal::apply_attributes(-1, host.path, attributes) ? 0 : -1;
}

int clear_archive_bit(std::string_view name) {
  const int attributes = get_attributes(name);
  if (attributes < 0) return -1;
  // Already clear, so nothing is written; a device name also ends here with success.
  if (!(attributes & attr_archive)) return 0;
  // Passing only these three bits leaves out archive and the directory bit.
  return set_attributes(name, static_cast<uint8_t>(attributes & (attr_read_only | attr_hidden | attr_system)));
}

int set_file_time(std::string_view name, uint32_t mtime) {
  const HostName host = resolve_name(name);
  if (host.kind != NameKind::file) return -1;
  // Reading access is enough because futimens goes by ownership here, so read-only files can be
  // dated too. O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK
  // keeps the open from waiting on a pipe that the S_ISREG test then rejects.
  const int fd = open(host.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int result = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    struct timespec times[2];
    // Access and modification time both get the DOS time, with no fraction of a second.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unpack_date_time(mtime));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (futimens(fd, times) == 0) result = 0;
  }
  close(fd);
  return result;
}

}  // namespace ekv::dos
