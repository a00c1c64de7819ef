// DOS names to host paths, and the operations on whole files by name.
#include "dos/dos_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "dos/dos_attributes.h"
#include "dos/dos_file.h"
#include "dos/dos_internal.h"
#include "dos/dos_settings.h"

namespace ekv::dos {

namespace {

// Changes ASCII letters only, whatever the locale, so bytes of 0x80 and above must match exactly
// in the comparisons built on it.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// An empty directory leaves the name relative, and a trailing slash is not doubled: "/" and "tmp"
// give "/tmp", "a" and "b" give "a/b".
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Looks at the name itself without following links, so a link that leads nowhere still counts as
// existing.
bool lexists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` that equals `name` ignoring ASCII case, first in byte
// order; empty when there is none.
std::string find_ignoring_case(const std::string& dir, std::string_view name) {
  // An empty directory string stands for the current directory, as it does in join.
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  std::string found = internal::find_entry_at(fd, name, &st);
  close(fd);
  return found;
}

}  // namespace

// Only the last component counts, and only up to its first dot: "C:\DIR\nul.txt" has the stem
// "nul" and is the null device. The colon is a separator only at index 1, so "C:CON" is the
// console too. No disk is asked, so a real file with such a name cannot be reached this way.
NameKind device_kind(std::string_view name) {
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i)
    if (is_separator(name[i]) || (i == 1 && name[i] == ':')) start = i + 1;
  std::string_view stem = name.substr(start);
  stem = stem.substr(0, stem.find('.'));
  if (equal_ignoring_case(stem, "NUL")) return NameKind::null_device;
  if (equal_ignoring_case(stem, "CON")) return NameKind::console_device;
  static constexpr std::string_view others[] = {"PRN",  "AUX",  "COM1", "COM2", "COM3",
                                                "COM4", "LPT1", "LPT2", "LPT3"};
  for (std::string_view other : others)
    if (equal_ignoring_case(stem, other)) return NameKind::other_device;
  return NameKind::file;
}

bool is_device_name(std::string_view name) { return device_kind(name) != NameKind::file; }

HostName resolve_name(std::string_view name) {
  bool unused = false;
  return internal::resolve_name_with_stat(name, nullptr, &unused);
}

namespace internal {

namespace {

// A DOS name taken apart without asking the disk: its kind, and for a file
// the host directory it starts from ("" the current one) and its
// components as spelled.
struct SpelledName {
  // For a file only the kind is filled in here; the callers put the path together from the two
  // fields below.
  HostName host;
  std::string start;
  // These are views into the name given to split_name, so that text must outlive this struct.
  std::vector<std::string_view> components;
};

SpelledName split_name(std::string_view name) {
  SpelledName spelled;
  HostName& result = spelled.host;
  result.kind = device_kind(name);
  if (result.kind == NameKind::null_device) {
    result.path = "/dev/null";
    return spelled;
  }
  if (result.kind == NameKind::console_device) {
    result.path = "/dev/tty";
    return spelled;
  }
  if (result.kind == NameKind::other_device) return spelled;

  // Without a drive letter the name belongs to C, which is the host's own tree: "C:\A" starts at
  // "/", while "C:A" and "A" start in the current directory.
  std::string_view rest = name;
  char drive = 'C';
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    drive = ascii_upper(rest[0]);
    rest.remove_prefix(2);
  }
  if (drive != 'C') {
    // Each other drive has its root in an environment variable, D in EKV_DRIVE_D; unset or empty
    // makes the drive invalid. Such a drive has no current directory of its own: "D:A" and "D:\A"
    // both start at its root.
    const std::string variable = std::string("EKV_DRIVE_") + drive;
    const char* root = std::getenv(variable.c_str());
    if (!root || !*root) {
      result.kind = NameKind::invalid_drive;
      return spelled;
    }
    spelled.start = root;
  } else if (!rest.empty() && is_separator(rest[0])) {
    spelled.start.assign(1, '/');
  }

  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    // Steps over the separator too, except after the last component, where there is none and one
    // more would pass the end of the view.
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    // Doubled, leading and trailing separators leave empty pieces, which are dropped: "\A\\B\"
    // gives A and B.
    if (!component.empty()) spelled.components.push_back(component);
  }
  return spelled;
}

}  // namespace

HostName spelled_host_name(std::string_view name) {
  SpelledName spelled = split_name(name);
  if (spelled.host.kind != NameKind::file) return spelled.host;
  std::string path = std::move(spelled.start);
  for (const std::string_view component : spelled.components) path = join(path, component);
  // A name without components, such as "" or "C:", means the current directory.
  spelled.host.path = path.empty() ? "." : std::move(path);
  return spelled.host;
}

// Finds the longest leading part that exists as spelled, then matches the remaining components one
// at a time ignoring case. For "SUB\File.TXT" stored as sub/file.txt, nothing is kept, the walk
// finds "sub", then "file.txt" within it. The status is filled in only when the whole path exists
// as spelled; after a match by case *followed_valid stays false and the caller must ask for
// itself.
HostName resolve_name_with_stat(std::string_view name, struct stat* followed,
                                bool* followed_valid) {
  *followed_valid = false;
  SpelledName spelled = split_name(name);
  HostName& result = spelled.host;
  if (result.kind != NameKind::file) return result;
  std::string current = std::move(spelled.start);
  const std::vector<std::string_view>& components = spelled.components;

  // A path that exists as spelled exists component by component too, so the
  // walk below would keep every spelling: the longest such leading part is
  // found from the end, which for an existing file is a single lookup.
  std::vector<std::string> exact_prefix;
  exact_prefix.reserve(components.size());
  // Entry i holds the start directory joined with components 0 to i, so kept components correspond
  // to entry kept - 1.
  for (const std::string_view component : components)
    exact_prefix.push_back(join(exact_prefix.empty() ? current : exact_prefix.back(), component));
  size_t kept = components.size();
  if (kept > 0) {
    // The whole path first. Asked with links followed, its answer also
    // serves a caller that wants the file's status; a link that leads
    // nowhere still exists as a name.
    const std::string& whole = exact_prefix[kept - 1];
    if (followed != nullptr && stat(whole.c_str(), followed) == 0) {
      *followed_valid = true;
    } else if (!lexists(whole)) {
      --kept;
      while (kept > 0 && !lexists(exact_prefix[kept - 1])) --kept;
    }
  }
  if (kept > 0) current = exact_prefix[kept - 1];

  bool missing = false;
  // Once a component is missing, nothing below it can exist, so the rest is joined as spelled
  // without lookups. A file about to be created thus gets the spelling the caller gave.
  for (size_t i = kept; i < components.size(); ++i) {
    const std::string_view component = components[i];
    std::string exact = join(current, component);
    // The first component after the kept part is known to be missing as spelled.
    if (!missing && (i == kept || !lexists(exact))) {
      // "." and ".." have no other spelling to search for.
      const std::string found =
          (component == "." || component == "..") ? std::string() : find_ignoring_case(current, component);
      if (found.empty()) missing = true;
      else exact = join(current, found);
    }
    current = std::move(exact);
  }
  result.path = current.empty() ? "." : current;
  // result is a reference into spelled, so a plain return would copy the path instead of moving
  // it.
  return std::move(result);
}

}  // namespace internal

// Devices always exist. Directories and links that lead nowhere count as well, since the link is
// not followed.
int file_exists(std::string_view name) {
  const HostName host = resolve_name(name);
  switch (host.kind) {
    case NameKind::invalid_drive: return 0;
    case NameKind::file: return lexists(host.path) ? 1 : 0;
    default: return 1;
  }
}

// Follows links, unlike file_exists, so a link to a directory is a directory here.
int is_directory(std::string_view name) {
  const HostName host = resolve_name(name);
  if (host.kind != NameKind::file) return 0;
  struct stat st;
  return (stat(host.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

int make_directory(std::string_view name) {
  const HostName host = resolve_name(name);
  if (host.kind != NameKind::file) return -1;
  return mkdir(host.path.c_str(), 0777) == 0 ? 0 : -1;
}

int remove_directory(std::string_view name) {
  const HostName host = resolve_name(name);
  if (host.kind != NameKind::file) return -1;
  return rmdir(host.path.c_str()) == 0 ? 0 : -1;
}

// Every refusal gives -1. The lock test also refuses a file that cannot be opened for reading,
// unless sharing is off. With clear_attributes set, the attributes are cleared in place of the
// read-only test.
int delete_file(const Settings& settings, std::string_view name) {
  const HostName host = resolve_name(name);
  if (host.kind != NameKind::file) return -1;
  struct stat st;
  if (lstat(host.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  // A lock belongs to the file a link points to, not to the link.
  if (!S_ISLNK(st.st_mode) && file_in_use(settings, name) != 0) return -1;
  if (settings.clear_attributes) {
    set_attributes(name, 0);
  } else if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    // As on DOS, a read-only file is not deleted (even for root).
    return -1;
  }
  if (internal::injected(settings.faults, FaultKind::remove) != 0) return -1;
  return unlink(host.path.c_str()) == 0 ? 0 : -1;
}

namespace {

bool rename_no_replace_host(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these errors mean that the flag or call is unsupported. Any other, such as EEXIST for a
  // taken target, is the final answer and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot rename without replacing: a second name that
  // fails when the target exists, then the old name goes.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  // If the old name cannot be removed, the new one is taken back, so that the file does not stay
  // under two names.
  if (unlink(from.c_str()) != 0) {
    unlink(to.c_str());
    return false;
  }
  return true;
}

bool both_files(const HostName& a, const HostName& b) {
  return a.kind == NameKind::file && b.kind == NameKind::file;
}

}  // namespace

// Each step runs only if those before it succeeded, and any failure ends in the one fatal message.
// A new name differing from the old only in case resolves to the existing file, so it is refused
// as taken.
int rename_file(const Settings& settings, std::string_view old_name, std::string_view new_name) {
  const HostName from = resolve_name(old_name);
  const HostName to = resolve_name(new_name);
  bool ok = both_files(from, to);
  struct stat st;
  if (ok && lstat(from.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    ok = file_in_use(settings, old_name) == 0;
  if (ok) ok = internal::injected(settings.faults, FaultKind::rename) == 0;
  if (ok) ok = rename_no_replace_host(from.path, to.path);
  // Success is judged by the names on disk as well: the old one gone, the new one present.
  if (ok) ok = !lexists(from.path) && lexists(to.path);
  if (!ok) {
    // The message needs zero-terminated text, which a string_view does not promise.
    const std::string a(old_name), b(new_name);
    fatal_error(fatal::cannot_rename, a.c_str(), b.c_str());
  }
  return 1;
}

// Unlike rename_file, this replaces an existing target in one step, tests no lock and leaves a
// failure to the caller.
bool replace_file(const Settings& settings, std::string_view old_name, std::string_view new_name) {
  const HostName from = resolve_name(old_name);
  const HostName to = resolve_name(new_name);
  if (!both_files(from, to)) return false;
  if (internal::injected(settings.faults, FaultKind::rename) != 0) return false;
  return rename(from.path.c_str(), to.path.c_str()) == 0;
}

// Refuses an existing target as rename_file does, but without the lock test or the fatal error.
bool rename_no_replace(const Settings& settings, std::string_view old_name,
                       std::string_view new_name) {
  const HostName from = resolve_name(old_name);
  const HostName to = resolve_name(new_name);
  if (!both_files(from, to)) return false;
  if (internal::injected(settings.faults, FaultKind::rename) != 0) return false;
  return rename_no_replace_host(from.path, to.path);
}

// Adds a second name for the same file and fails if that name is taken. Injected failures are
// counted as renames.
bool link_file(const Settings& settings, std::string_view existing_name, std::string_view new_name) {
  const HostName from = resolve_name(existing_name);
  const HostName to = resolve_name(new_name);
  if (!both_files(from, to)) return false;
  if (internal::injected(settings.faults, FaultKind::rename) != 0) return false;
  return link(from.path.c_str(), to.path.c_str()) == 0;
}

// Syncing a file does not cover its directory entry; this makes preceding creations, renames and
// deletions in the directory durable.
bool sync_directory(const Settings& settings, std::string_view directory) {
  const HostName host = resolve_name(directory);
  if (host.kind != NameKind::file) return false;
  const int fd = open(host.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = internal::injected(settings.faults, FaultKind::fsync) == 0 && fsync(fd) == 0;
  close(fd);
  return ok;
}

// Links are followed on both sides. A source mode of 04755 is applied as 0755.
bool copy_permissions(std::string_view from_name, std::string_view to_name) {
  const HostName from = resolve_name(from_name);
  const HostName to = resolve_name(to_name);
  if (!both_files(from, to)) return false;
  struct stat st;
  if (stat(from.path.c_str(), &st) != 0) return false;
  // Permission bits and the sticky bit; never set-user or set-group id.
  return chmod(to.path.c_str(), st.st_mode & 01777) == 0;
}

bool make_executable(std::string_view name) {
  const HostName host = resolve_name(name);
  if (host.kind != NameKind::file) return false;
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0755, whatever its mode was before.
  const mode_t mask = umask(0);
  umask(mask);
  return chmod(host.path.c_str(), 0777 & ~mask) == 0;
}

namespace internal {

// Returns a view into path; a path ending in a slash gives an empty name.
std::string_view host_bare_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "a/b" gives "a", and "/b" gives "/" rather than an empty string.
std::string host_directory(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool expressible_as_dos_name(std::string_view host_name) {
  // The unsigned type keeps bytes from 0x80 up out of the control character test. A backslash
  // would split the name and a colon could read as a drive.
  for (unsigned char c : host_name)
    if (c < 32 || c == '\\' || c == ':') return false;
  // A host file named like a device would come back as the device.
  return !is_device_name(host_name);
}

}  // namespace internal

}  // namespace ekv::dos
