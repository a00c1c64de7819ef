// Output files beneath a base directory, through directory descriptors.
#include "dos/dos_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "dos/dos_clock.h"
#include "dos/dos_file.h"
#include "dos/dos_internal.h"
#include "dos/dos_names.h"
#include "dos/dos_settings.h"

namespace ekv::dos {

namespace {

// Directories are held as paths (O_PATH): enough to look, make and open
// below them, and a folder that may be searched but not read still works.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int replacement_attempts = 100;

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t end = 0;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > 0) parts.push_back(path.substr(0, end));
    path.remove_prefix(end < path.size() ? end + 1 : end);
  }
  return parts;
}

bool is_dot_component(std::string_view c) { return c == "." || c == ".."; }

// openat2 beneath `dirfd`, refusing every symbolic link and every way out of
// it; -1 with errno ENOSYS where the kernel (or a filter) does not offer it.
int open_beneath(int dirfd, const std::string& path, int flags) {
#ifdef SYS_openat2
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
#else
  (void)dirfd;
  (void)path;
  (void)flags;
#endif
  errno = ENOSYS;
  return -1;
}

// One component below `dirfd`, never through a link.
int open_component(int dirfd, const std::string& name, int flags) {
  const int fd = open_beneath(dirfd, name, flags);
  if (fd >= 0 || errno != ENOSYS) return fd;
  return openat(dirfd, name.c_str(), flags | O_NOFOLLOW);
}

EntryKind kind_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  return EntryKind::other;
}

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.valid = true;
  return id;
}

bool lock_exclusive(const Settings& settings, int fd) {
  if (settings.no_sharing) return true;
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// A name for the replacement of `leaf` that no DOS name search shows (a
// leading '.' makes it hidden) and that this process alone makes.
std::string replacement_name(const std::string& leaf, int attempt) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".ekv%ld-%d", static_cast<long>(getpid()), attempt);
  std::string name(1, '.');
  name.append(leaf, 0, 200);
  name += suffix;
  return name;
}

}  // namespace

namespace internal {

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// Asks for each spelling of the letters in byte order (an upper-case letter
// sorts before its lower-case form, the leftmost letter counts most): the
// first that exists is the one wanted.
std::string first_spelling_at(int dirfd, std::string_view name, struct stat* st) {
  std::string spelling(name);
  std::vector<size_t> at;
  for (size_t i = 0; i < spelling.size(); ++i)
    if (is_ascii_letter(spelling[i])) at.push_back(i);
  const uint32_t count = uint32_t{1} << at.size();
  for (uint32_t lower = 0; lower < count; ++lower) {
    for (size_t j = 0; j < at.size(); ++j) {
      const bool make_lower = (lower >> (at.size() - 1 - j)) & 1;
      const char c = ascii_upper(spelling[at[j]]);
      spelling[at[j]] = make_lower ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (fstatat(dirfd, spelling.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) return spelling;
  }
  return {};
}

}  // namespace

std::string find_entry_at(int dirfd, std::string_view name, struct stat* st) {
  const std::string exact(name);
  if (fstatat(dirfd, exact.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  size_t letters = 0;
  for (char c : name) letters += is_ascii_letter(c) ? 1 : 0;
  if (letters == 0) return {};
  // Reading the directory or asking for every spelling give the same
  // answer; a lookup costs about as much as reading a dozen or more
  // entries, so asking is taken only while the spellings are few against
  // the entries (the directory's size gives a rough count).
  struct stat dir_stat;
  if (fstat(dirfd, &dir_stat) != 0) return {};
  const uint64_t entries_estimate = static_cast<uint64_t>(dir_stat.st_size) / 32 + 16;
  const bool few_spellings = letters < 20 && (uint64_t{1} << letters) <= entries_estimate;
  if (few_spellings && (uint64_t{16} << letters) <= entries_estimate)
    return first_spelling_at(dirfd, name, st);
  const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) ::close(fd);
    // A directory that can be searched but not read still answers lookups.
    return few_spellings ? first_spelling_at(dirfd, name, st) : std::string();
  }
  std::string best;
  while (const dirent* e = readdir(d)) {
    const std::string_view entry = e->d_name;
    if (!equal_ignoring_case(entry, name)) continue;
    if (best.empty() || entry < std::string_view(best)) best = entry;
  }
  closedir(d);
  if (best.empty() || fstatat(dirfd, best.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return best;
}

}  // namespace internal

struct Directory::Descriptor {
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

Directory::Directory(std::shared_ptr<const Descriptor> fd, OutputTree* tree, std::string key)
    : descriptor_(std::move(fd)), fd_(descriptor_->fd), tree_(tree), key_(std::move(key)) {}

Directory::~Directory() = default;

struct DirectoryAccess {
  // A directory below `parent` by the host spelling of its component(s).
  static std::unique_ptr<Directory> make(int fd, const Directory* parent = nullptr,
                                         std::string_view spelled = {}) {
    if (fd < 0) return nullptr;
    OutputTree* tree = parent ? parent->tree_ : nullptr;
    std::string key = tree ? parent->key_ + "/" + std::string(spelled) : std::string();
    return std::unique_ptr<Directory>(
        new Directory(std::make_shared<const Directory::Descriptor>(fd), tree, std::move(key)));
  }
  // A second handle on the same descriptor.
  static std::unique_ptr<Directory> share(const Directory& held) {
    return std::unique_ptr<Directory>(new Directory(held.descriptor_, held.tree_, held.key_));
  }
  static int fd(const Directory& d) { return d.fd_; }
};

struct OutputTree::Names {
  // Upper-case name -> the first host spelling in byte order that equals it
  // ignoring ASCII case.
  std::unordered_map<std::string, std::string> spelling_of;
};

OutputTree::OutputTree() = default;
OutputTree::~OutputTree() = default;

void OutputTree::forget_names() {
  names_.clear();
  names_order_.clear();
}

void OutputTree::next_member() { member_parent_.reset(); }

struct TreeAccess {
  // The base directory of a target: held by the tree after its first open.
  static std::unique_ptr<Directory> base(const OutputTarget& target) {
    if (!target.tree) return Directory::open_trusted(target.base);
    auto& held = target.tree->bases_[target.base];
    if (!held) {
      std::unique_ptr<Directory> opened = Directory::open_trusted(target.base);
      if (!opened) {
        target.tree->bases_.erase(target.base);
        return nullptr;
      }
      opened->tree_ = target.tree;
      // A base name holds no NUL, so no key below one base is another's.
      opened->key_ = target.base + std::string(1, '\0');
      held = std::move(opened);
    }
    return DirectoryAccess::share(*held);
  }

  // The current member's directory when it was reached by `key`.
  static std::unique_ptr<Directory> member_parent(OutputTree* tree, const std::string& key) {
    if (!tree || !tree->member_parent_ || tree->member_key_ != key) return nullptr;
    return DirectoryAccess::share(*tree->member_parent_);
  }
  static void set_member_parent(const Directory& dir, const std::string& key) {
    if (!dir.tree_) return;
    dir.tree_->member_parent_ = DirectoryAccess::share(dir);
    dir.tree_->member_key_ = key;
  }

  // The names of the directory, read now if they are not kept yet; null
  // when it cannot be read (a directory that may be searched only).
  static OutputTree::Names* names(const Directory& dir) {
    if (!dir.tree_) return nullptr;
    OutputTree& tree = *dir.tree_;
    if (const auto it = tree.names_.find(dir.key_); it != tree.names_.end()) return it->second.get();
    const int fd = openat(dir.fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    auto names = std::make_unique<OutputTree::Names>();
    while (const dirent* e = readdir(d)) {
      const std::string_view entry = e->d_name;
      if (is_dot_component(entry)) continue;
      std::string& best = names->spelling_of[upper_case(entry)];
      if (best.empty() || entry < std::string_view(best)) best = entry;
    }
    closedir(d);
    return keep(tree, dir.key_, std::move(names));
  }

  // A directory this run made: it holds only what the run makes in it, so
  // its names need no reading.
  static void made_empty(const Directory& dir) {
    if (!dir.tree_ || dir.tree_->names_.contains(dir.key_)) return;
    keep(*dir.tree_, dir.key_, std::make_unique<OutputTree::Names>());
  }

  // Keeps a directory's names, in place of those read longest ago when
  // the tree keeps as many as it may.
  static OutputTree::Names* keep(OutputTree& tree, const std::string& key,
                                 std::unique_ptr<OutputTree::Names> names) {
    while (tree.names_.size() >= OutputTree::kept_directories && !tree.names_order_.empty()) {
      tree.names_.erase(tree.names_order_.front());
      tree.names_order_.pop_front();
    }
    OutputTree::Names* kept = names.get();
    tree.names_[key] = std::move(names);
    tree.names_order_.push_back(key);
    return kept;
  }

  // An entry this run made in the directory.
  static void made(const Directory& dir, const std::string& name) {
    if (!dir.tree_) return;
    const auto it = dir.tree_->names_.find(dir.key_);
    if (it == dir.tree_->names_.end()) return;
    std::string& best = it->second->spelling_of[upper_case(name)];
    if (best.empty() || name < best) best = name;
  }

  // An entry this run removed: another spelling may come forward, so the
  // directory is read again when it is next needed.
  static void removed(const Directory& dir) {
    if (!dir.tree_) return;
    OutputTree& tree = *dir.tree_;
    if (tree.names_.erase(dir.key_) == 0) return;
    tree.names_order_.erase(std::find(tree.names_order_.begin(), tree.names_order_.end(), dir.key_));
  }

  static std::string upper_case(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
  }

  // Whether a lookup of `name` could find it only as spelled: the tree
  // keeps the directory's names and they hold no spelling of it (or it has
  // no letters to spell otherwise), so only the disk can tell, by the exact
  // spelling, whether it exists.
  static bool only_as_spelled(const Directory& dir, std::string_view name) {
    if (!dir.tree_) return false;
    bool letters = false;
    for (char c : name) letters = letters || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letters) return true;
    const auto it = dir.tree_->names_.find(dir.key_);
    return it != dir.tree_->names_.end() && !it->second->spelling_of.contains(upper_case(name));
  }

  // find_entry_at with the names the tree keeps.
  static std::string find_entry(const Directory& dir, std::string_view name, struct stat* st) {
    if (!dir.tree_) return internal::find_entry_at(dir.fd_, name, st);
    const std::string exact(name);
    if (fstatat(dir.fd_, exact.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    bool letters = false;
    for (char c : name) letters = letters || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letters) return {};
    if (OutputTree::Names* names = TreeAccess::names(dir)) {
      const auto it = names->spelling_of.find(upper_case(name));
      if (it == names->spelling_of.end()) return {};
      if (fstatat(dir.fd_, it->second.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) return it->second;
      removed(dir);  // gone meanwhile: ask the disk
    }
    return internal::find_entry_at(dir.fd_, name, st);
  }
};

OutputTarget trusted_target(std::string_view dos_name) {
  size_t cut = 0;
  for (size_t i = 0; i < dos_name.size(); ++i)
    if (is_separator(dos_name[i]) || (i == 1 && dos_name[i] == ':')) cut = i + 1;
  return OutputTarget{std::string(dos_name.substr(0, cut)), std::string(dos_name.substr(cut))};
}

std::unique_ptr<Directory> Directory::open_trusted(std::string_view dos_name) {
  const HostName host = resolve_name(dos_name);
  if (host.kind != NameKind::file) return nullptr;
  return DirectoryAccess::make(open(host.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

EntryKind Directory::look(std::string_view component, std::string* host_name,
                          FileInfo* info) const {
  if (is_dot_component(component)) return EntryKind::unreachable;
  struct stat st;
  std::string spelling = TreeAccess::find_entry(*this, component, &st);
  const bool found = !spelling.empty();
  if (!found) spelling = std::string(component);
  if (host_name) *host_name = spelling;
  if (!found) return EntryKind::missing;
  const EntryKind kind = kind_of(st);
  if (info) {
    // A link's own facts: it is never followed.
    info->size = static_cast<int64_t>(st.st_size);
    info->mtime = pack_date_time(static_cast<int64_t>(st.st_mtime));
    info->attributes = attr_archive;
    if (kind == EntryKind::file || kind == EntryKind::directory) {
      const int fd =
          openat(fd_, spelling.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      info->attributes = internal::attributes_of(st, spelling, std::string(), fd);
      if (fd >= 0) ::close(fd);
    }
    info->is_directory = kind == EntryKind::directory;
    info->archive = (info->attributes & attr_archive) != 0;
  }
  return kind;
}

std::unique_ptr<Directory> Directory::enter(std::string_view component) const {
  std::string spelling;
  if (look(component, &spelling) != EntryKind::directory) return nullptr;
  return DirectoryAccess::make(open_component(fd_, spelling, directory_flags), this, spelling);
}

std::unique_ptr<Directory> Directory::make(std::string_view component) const {
  if (is_dot_component(component)) return nullptr;
  const std::string name(component);
  if (mkdirat(fd_, name.c_str(), 0777) != 0) return nullptr;
  TreeAccess::made(*this, name);
  std::unique_ptr<Directory> made =
      DirectoryAccess::make(open_component(fd_, name, directory_flags), this, name);
  if (made) TreeAccess::made_empty(*made);
  return made;
}

bool Directory::set_attributes(uint8_t attributes) const {
  // Attributes need a descriptor opened for reading, not a path one.
  const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = internal::apply_attributes(fd, std::string(), attributes);
  ::close(fd);
  return ok;
}

std::unique_ptr<Directory> open_base(const OutputTarget& target) { return TreeAccess::base(target); }

namespace {

// The first `count` components joined by '/', as spelled.
std::string spelled_path(const std::vector<std::string_view>& parts, size_t count) {
  std::string spelled;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) spelled += '/';
    spelled += parts[i];
  }
  return spelled;
}

// The directory of the first `count` components below `base` when it exists
// exactly as spelled, in one call that refuses every link; null otherwise
// (the walk then finds components ignoring case).
std::unique_ptr<Directory> open_spelled(const Directory& base, const std::vector<std::string_view>& parts,
                                        size_t count) {
  const std::string spelled = spelled_path(parts, count);
  return DirectoryAccess::make(open_beneath(DirectoryAccess::fd(base), spelled, directory_flags), &base,
                               spelled);
}

}  // namespace

std::unique_ptr<Directory> open_parent(const OutputTarget& target, std::string* leaf) {
  const std::vector<std::string_view> parts = components_of(target.relative);
  if (parts.empty()) return nullptr;
  for (std::string_view part : parts)
    if (is_dot_component(part)) return nullptr;
  if (leaf) *leaf = std::string(parts.back());
  std::unique_ptr<Directory> dir = open_base(target);
  if (!dir || parts.size() == 1) return dir;
  // The member's steps look at one directory: it is reached once for them.
  const std::string spelled = spelled_path(parts, parts.size() - 1);
  const std::string key = target.tree ? target.base + std::string(1, '\0') + "/" + spelled : std::string();
  if (auto reached = TreeAccess::member_parent(target.tree, key)) return reached;
  std::unique_ptr<Directory> parent = open_spelled(*dir, parts, parts.size() - 1);
  for (size_t i = 0; !parent && dir && i + 1 < parts.size(); ++i) {
    dir = dir->enter(parts[i]);
    if (i + 2 == parts.size()) parent = std::move(dir);
  }
  if (parent && target.tree) TreeAccess::set_member_parent(*parent, key);
  return parent;
}

bool directories_exist(const OutputTarget& target, bool include_last) {
  const std::vector<std::string_view> parts = components_of(target.relative);
  for (std::string_view part : parts)
    if (is_dot_component(part)) return false;
  const size_t count = include_last ? parts.size() : parts.empty() ? 0 : parts.size() - 1;
  const std::unique_ptr<Directory> base = open_base(target);
  if (!base) return false;
  if (count == 0) return true;
  if (!include_last) {
    std::string leaf;
    return open_parent(target, &leaf) != nullptr;
  }
  return open_spelled(*base, parts, count) != nullptr;
}

EntryKind look_beneath(const OutputTarget& target, FileInfo* info) {
  std::string leaf;
  const auto dir = open_parent(target, &leaf);
  if (!dir) return EntryKind::unreachable;
  return dir->look(leaf, nullptr, info);
}

bool link_beneath(const OutputTarget& target, bool include_last) {
  const std::vector<std::string_view> parts = components_of(target.relative);
  std::unique_ptr<Directory> dir = open_base(target);
  // Directories that open as spelled, refusing every link, hold none.
  if (dir && parts.size() > 1) {
    bool plain = true;
    for (std::string_view part : parts) plain = plain && !is_dot_component(part);
    if (plain) {
      std::string leaf;
      if (auto parent = open_parent(target, &leaf)) {
        return include_last && parent->look(leaf) == EntryKind::link;
      }
    }
  }
  for (size_t i = 0; dir && i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (last && !include_last) break;
    std::string spelling;
    const EntryKind kind = dir->look(parts[i], &spelling);
    if (kind == EntryKind::link) return true;
    if (kind != EntryKind::directory || last) break;
    dir = DirectoryAccess::make(open_component(DirectoryAccess::fd(*dir), spelling, directory_flags),
                                dir.get(), spelling);
  }
  return false;
}

int set_attributes_beneath(const OutputTarget& target, uint8_t attributes) {
  std::string leaf, spelling;
  const auto dir = open_parent(target, &leaf);
  if (!dir) return -1;
  const EntryKind kind = dir->look(leaf, &spelling);
  if (kind != EntryKind::file && kind != EntryKind::directory) return -1;
  const int fd = openat(DirectoryAccess::fd(*dir), spelling.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool ok = internal::apply_attributes(fd, std::string(), attributes);
  ::close(fd);
  return ok ? 0 : -1;
}

int delete_beneath(const Settings& settings, const OutputTarget& target) {
  std::string leaf, spelling;
  const auto dir = open_parent(target, &leaf);
  if (!dir) return -1;
  const int dirfd = DirectoryAccess::fd(*dir);
  const EntryKind kind = dir->look(leaf, &spelling);
  if (kind == EntryKind::file) {
    const int fd = openat(dirfd, spelling.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // A lock belongs to the file, and closing drops the test lock.
    const bool in_use = !lock_exclusive(settings, fd);
    struct stat st;
    bool refused = in_use || fstat(fd, &st) != 0;
    if (!refused && settings.clear_attributes) {
      internal::apply_attributes(fd, std::string(), 0);
    } else if (!refused && !(st.st_mode & S_IWUSR)) {
      refused = true;  // as on DOS, a read-only file is not deleted
    }
    ::close(fd);
    if (refused) return -1;
  } else if (kind != EntryKind::link) {
    return -1;
  }
  if (internal::injected(settings.faults, FaultKind::remove) != 0) return -1;
  if (unlinkat(dirfd, spelling.c_str(), 0) != 0) return -1;
  TreeAccess::removed(*dir);
  return 0;
}

std::unique_ptr<OutputFile> OutputFile::open(const Settings& settings, const OutputTarget& target,
                                             const OutputRequest& request) {
  std::unique_ptr<OutputFile> out(new OutputFile());
  out->settings_ = &settings;
  std::string leaf;
  out->parent_ = open_parent(target, &leaf);
  if (!out->parent_) return nullptr;
  const int dirfd = DirectoryAccess::fd(*out->parent_);
  const bool readable = request.in_place;

  // Device names stand for devices in any directory.
  const NameKind device = device_kind(leaf);
  if (device != NameKind::file) {
    if (device == NameKind::null_device || device == NameKind::console_device) {
      const HostName host = resolve_name(leaf);
      const int fd = ::open(host.path.c_str(), (readable ? O_RDWR : O_WRONLY) | O_CLOEXEC);
      if (fd >= 0) {
        out->file_ = internal::file_from_descriptor(fd, host.path, request.text, readable, true,
                                                    settings.faults);
        out->char_device_ = out->file_->is_char_device();
        out->done_ = true;  // nothing of ours to remove or rename
        return out;
      }
    }
    return nullptr;
  }

  int fd = -1;
  if (!request.in_place && !is_dot_component(leaf) &&
      TreeAccess::only_as_spelled(*out->parent_, leaf)) {
    // Where a lookup would only ask the disk for the name as spelled, the
    // exclusive create asks it, in the call that makes the file; a name
    // that is there after all is looked at as usual.
    fd = openat(dirfd, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out->leaf_ = leaf;
      TreeAccess::made(*out->parent_, leaf);
    }
  }
  for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
    const EntryKind kind = out->parent_->look(leaf, &out->leaf_);
    const std::string& name = out->leaf_;
    if (kind == EntryKind::missing) {
      if (request.in_place) return nullptr;
      fd = openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) {
        TreeAccess::removed(*out->parent_);  // made meanwhile: look again
        continue;
      }
      if (fd < 0) return nullptr;
      TreeAccess::made(*out->parent_, name);
    } else if (kind == EntryKind::other) {
      // Opened as it is; a character device is refused by the caller.
      fd = openat(dirfd, name.c_str(),
                  (readable ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return nullptr;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      out->file_ = internal::file_from_descriptor(fd, name, request.text, readable, true,
                                                  settings.faults);
      out->char_device_ = out->file_->is_char_device();
      out->done_ = true;
      return out;
    } else if (kind == EntryKind::file && request.in_place) {
      fd = openat(dirfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      // Writing into a file with other names would change it under those too.
      const bool refused = fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                           st.st_nlink != 1 || !(st.st_mode & S_IWUSR) ||
                           request.keep.same_file(identity_of(st)) ||
                           !lock_exclusive(settings, fd);
      if (refused) {
        if (fd >= 0) ::close(fd);
        return nullptr;
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      internal::mark_written(fd, false);
      out->file_ = internal::file_from_descriptor(fd, name, request.text, true, true,
                                                  settings.faults);
      out->done_ = true;  // the file was there before: never removed
      return out;
    } else if (kind == EntryKind::file || (kind == EntryKind::link && !request.in_place)) {
      // A replacement keeps the permission bits of the file it replaces; one
      // that replaces a link is a new file.
      mode_t permissions = 0;
      if (kind == EntryKind::file) {
        int old = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old < 0 && errno == EACCES)
          old = openat(dirfd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        // As on DOS, a read-only file is not written over, even by root.
        const bool refused = old < 0 || fstat(old, &st) != 0 || !S_ISREG(st.st_mode) ||
                             !(st.st_mode & S_IWUSR) || request.keep.same_file(identity_of(st)) ||
                             !lock_exclusive(settings, old);
        if (refused) {
          if (old >= 0) ::close(old);
          return nullptr;
        }
        out->old_fd_ = old;
        permissions = st.st_mode & 0777;
      }
      for (int n = 0; n < replacement_attempts && fd < 0; ++n) {
        const std::string temp = replacement_name(name, n);
        fd = openat(dirfd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    permissions != 0 ? 0600 : 0666);
        if (fd >= 0) {
          out->temp_leaf_ = temp;
          if (permissions != 0) fchmod(fd, permissions);
        } else if (errno != EEXIST) {
          break;
        }
      }
      if (fd < 0) return nullptr;
    } else {
      return nullptr;  // a directory, a link to continue, nothing reachable
    }
  }
  if (fd < 0) return nullptr;
  struct stat made;
  if (fstat(fd, &made) == 0) {
    out->made_ = identity_of(made);
    out->made_mode_ = static_cast<unsigned>(made.st_mode & 07777);
  }
  out->file_ =
      internal::file_from_descriptor(fd, out->leaf_, request.text, readable, true, settings.faults);
  return out;
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::set_attributes(uint8_t attributes) {
  if (!file_) return false;
  attributes &= attr_settable;
  // A file this open made has no stored DOS attributes, and its mode is
  // known: the plain archive bit on a writable file asks for nothing.
  if (attributes == attr_archive && (made_mode_ & S_IWUSR) != 0) return true;
  return file_->set_attributes(attributes);
}

void OutputFile::release_lock() {
  if (old_fd_ >= 0) ::close(old_fd_);
  old_fd_ = -1;
}

bool OutputFile::close() {
  if (closed_) return close_ok_;
  closed_ = true;
  close_ok_ = !file_ || file_->close();
  return close_ok_;
}

bool OutputFile::commit() {
  if (done_) return close();
  bool ok = close();
  const int dirfd = DirectoryAccess::fd(*parent_);
  if (replaces()) {
    ok = ok && internal::injected(settings_->faults, FaultKind::rename) == 0 &&
         renameat(dirfd, temp_leaf_.c_str(), dirfd, leaf_.c_str()) == 0;
    if (!ok) unlinkat(dirfd, temp_leaf_.c_str(), 0);
    temp_leaf_.clear();
    done_ = true;
  } else if (ok) {
    done_ = true;
  }
  release_lock();
  return ok;
}

void OutputFile::abandon() {
  if (done_) {
    close();
    return;
  }
  close();
  done_ = true;
  if (!parent_) return;
  const int dirfd = DirectoryAccess::fd(*parent_);
  const std::string& made_name = replaces() ? temp_leaf_ : leaf_;
  // Only the file this open made goes: another may have taken the name.
  struct stat st;
  if (made_.valid && fstatat(dirfd, made_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      made_.same_file(identity_of(st))) {
    unlinkat(dirfd, made_name.c_str(), 0);
    if (!replaces()) TreeAccess::removed(*parent_);
  }
  temp_leaf_.clear();
  release_lock();
}

}  // namespace ekv::dos
