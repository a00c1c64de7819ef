// Directory search: DOS find first / find next over a path whose bare name
// may hold wildcards.
//
// Entries come in byte order of their host names. The bare pattern is
// matched with match_wildname against the upper-cased host name; the
// directory part is resolved like every other name (dos_names.h). As on
// DOS, read-only and archive files are always returned, hidden and system
// files only when the mask has 0x02 or 0x04, directories only when it has
// 0x10; "." and ".." are never returned. Host names that no DOS name can
// express (holding '\', ':' or a byte below 32) are left out with a one-line
// warning on settings.message_stream; entries that are neither regular files
// nor directories (sockets, pipes, devices, dangling links) are left out.
// Symbolic links are followed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/file_identity.h"

namespace ekv::dos {

struct Settings;

struct FoundEntry {
  std::string name;        // host spelling of the bare name
  uint8_t attributes = 0;  // DOS attribute byte (dos_attributes.h)
  uint32_t mtime = 0;      // packed DOS date and time
  int64_t size = 0;        // host size; see too_large_to_store
  FileIdentity identity;   // the file or directory it leads to (links followed)
};

// One reading of a host directory, for searches over it made one right after
// another (the files of a directory, then its subdirectories): the directory
// is read once and each entry looked at once, when a search first needs it.
// A search over another directory part reads that one instead.
class DirectoryListing {
 public:
  // Reads the directory part of `pattern` from `host_dir`, the host path
  // it stands for as a reading above found it (see host_path), rather than
  // resolving the part again: a walk down a tree resolves its top once.
  void read_at(std::string_view pattern, std::string host_dir);
  // The host path of an entry of this reading, by its host spelling; empty
  // when the directory could not be read.
  std::string host_path(std::string_view host_name) const;
  // Looks at every entry now as the searches of a walk through the
  // directory would (its stat, and the attributes of a file or directory),
  // so that a reading made on another thread leaves the searches nothing
  // but matching. Touches nothing but this reading.
  void examine_entries();
  size_t entry_count() const { return entries_.size(); }
  // The directories a search for "*.*" with attribute_mask would give, in
  // its order ("." and ".." are never there), without its warnings.
  std::vector<FoundEntry> subdirectories(uint8_t attribute_mask);

 private:
  friend class DirectorySearch;
  friend std::vector<std::string> host_entry_names(std::string_view dir);
  friend std::vector<std::string> host_entry_names(std::string_view dir, std::string host_dir);
  struct HostEntry {
    std::string name;
    std::string upper;  // for matching the pattern
    // The entry's type as the directory reading gave it (DT_REG...), 0
    // when it gave none.
    unsigned char type = 0;
    bool examined = false;
    bool usable = false;  // a regular file or a directory
    bool attributes_read = false;
    FoundEntry found;
    uint32_t mode = 0;  // stat st_mode
  };
  // Reads the directory that dir_part names, sorted by host name.
  void read(std::string_view dir_part);
  void read_host(std::string_view dir_part, std::string host_dir);
  // Stats an entry once (links followed): only regular files and
  // directories are usable. Its attributes are read when first asked for.
  void examine(HostEntry& e) const;
  void read_attributes(HostEntry& e) const;
  // Whether a search for `bare` (upper case) with attribute_mask gives the
  // entry, its DOS form aside.
  bool shown(HostEntry& e, std::string_view bare, uint8_t attribute_mask) const;
  std::string path_of(const HostEntry& e) const;
  // The names of host_entry_names, from this reading.
  std::vector<std::string> entry_names();

  bool read_ = false;
  bool readable_ = false;
  std::string dir_part_;
  std::string host_dir_;
  std::vector<HostEntry> entries_;
};

class DirectorySearch {
 public:
  // Starts a search; false when nothing matches (or the directory cannot be
  // read). On true, `entry` holds the first match. With `listing`, a reading
  // of the same directory part kept there is used, and a new one is kept.
  bool find_first(const Settings& settings, std::string_view pattern,
                  uint8_t attribute_mask, FoundEntry& entry,
                  DirectoryListing* listing = nullptr);
  // The next match; false at the end.
  bool find_next(FoundEntry& entry);
  // Every match of the search, the first included, in the order given.
  const std::vector<FoundEntry>& matches() const { return matches_; }

 private:
  std::vector<FoundEntry> matches_;
  size_t next_ = 0;
};

// The names find_first(dir + "*.*", every attribute but the volume label)
// would give, in the same order, without the warnings and without reading
// the attributes. With host_dir, dir is known to be that host directory
// (resolved already) and is read from there.
std::vector<std::string> host_entry_names(std::string_view dir);
std::vector<std::string> host_entry_names(std::string_view dir, std::string host_dir);

}  // namespace ekv::dos
