// Find first / find next over a sorted snapshot of one host directory.
#include "dos/dos_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/name_match.h"
#include "dos/dos_attributes.h"
#include "dos/dos_clock.h"
#include "dos/dos_internal.h"
#include "dos/dos_names.h"
#include "dos/dos_settings.h"

namespace ekv::dos {

namespace {

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// The name with control bytes shown as '?', for the warning line.
std::string printable(std::string_view name) {
  std::string text(name);
  // The cast matters where plain char is signed: without it, bytes from 128 up would compare as
  // negative and turn into '?' as well.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = '?';
  return text;
}

// The directory part of a search pattern: up to the last separator, or the
// drive.
size_t directory_part_length(std::string_view pattern) {
  size_t split = 0;
  // A colon counts only at index 1. "C:\DIR\*.TXT" gives 7, "C:*.TXT" gives 2 and "*.TXT" gives 0,
  // so the directory part keeps its trailing separator or colon.
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '\\' || pattern[i] == '/' || (i == 1 && pattern[i] == ':')) split = i + 1;
  return split;
}

}  // namespace

void DirectoryListing::read(std::string_view dir_part) {
  std::string dir = ".";
  if (!dir_part.empty()) {
    HostName host = resolve_name(dir_part);
    // A device or an invalid drive: no directory to read.
    dir = host.kind == NameKind::file ? std::move(host.path) : std::string();
  }
  // An empty path makes read_host leave the listing unreadable, while an empty directory part has
  // become "." above.
  read_host(dir_part, std::move(dir));
}

// The part is cut just as find_first cuts it, so a later search with the same directory text uses
// this reading and does not resolve the name again.
void DirectoryListing::read_at(std::string_view pattern, std::string host_dir) {
  read_host(pattern.substr(0, directory_part_length(pattern)), std::move(host_dir));
}

void DirectoryListing::read_host(std::string_view dir_part, std::string dir) {
  // Set before anything can fail, so a failed reading is remembered too: a search over the same
  // part then returns false without trying the disk again.
  read_ = true;
  readable_ = false;
  dir_part_.assign(dir_part);
  entries_.clear();
  if (dir.empty()) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  readable_ = true;
  host_dir_ = std::move(dir);
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    HostEntry& entry = entries_.emplace_back();
    // Copies the name, since the next readdir may overwrite the buffer that the view points into.
    entry.name = name;
    entry.type = e->d_type == DT_UNKNOWN ? 0 : e->d_type;
  }
  closedir(d);
  std::sort(entries_.begin(), entries_.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  for (HostEntry& entry : entries_) entry.upper = select::uppercase_name(entry.name);
}

std::string DirectoryListing::host_path(std::string_view host_name) const {
  if (!readable_) return {};
  // The current directory's entries are named as a resolved name names
  // them: without "./".
  std::string path;
  if (host_dir_ != ".") {
    path = host_dir_;
    // "/" gives "/SUB" and "/data" gives "/data/SUB". back() has a character to look at because
    // read_host never marks an empty path readable.
    if (path.back() != '/') path += '/';
  }
  path += host_name;
  return path;
}

std::string DirectoryListing::path_of(const HostEntry& e) const {
  return host_dir_ == "/" ? "/" + e.name : host_dir_ + "/" + e.name;
}

void DirectoryListing::examine(HostEntry& e) const {
  if (e.examined) return;
  // Marked before the stat, so an entry whose stat fails stays unusable for the life of this
  // reading and is not tried again.
  e.examined = true;
  struct stat st;
  if (stat(path_of(e).c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
  e.usable = true;
  e.mode = static_cast<uint32_t>(st.st_mode);
  e.found.name = e.name;
  e.found.mtime = pack_date_time(static_cast<int64_t>(st.st_mtime));
  e.found.size = static_cast<int64_t>(st.st_size);
  e.found.identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

void DirectoryListing::read_attributes(HostEntry& e) const {
  if (e.attributes_read) return;
  e.attributes_read = true;
  // The attributes depend on the file type and permissions of the stat.
  struct stat st {};
  // Only st_mode is filled in, from what examine stored, so examine must have run first. The other
  // fields reach attributes_of as zero.
  st.st_mode = static_cast<mode_t>(e.mode);
  e.found.attributes = internal::attributes_of(st, e.name, path_of(e));
}

void DirectoryListing::examine_entries() {
  if (!readable_) return;
  for (HostEntry& e : entries_) {
    examine(e);
    if (e.usable) read_attributes(e);
  }
}

bool DirectoryListing::shown(HostEntry& e, std::string_view bare, uint8_t attribute_mask) const {
  // The name is matched first because it costs no system call; entries that do not match are never
  // statted here.
  if (!select::match_wildname(e.upper, bare)) return false;
  examine(e);
  if (!e.usable) return false;
  read_attributes(e);
  const uint8_t attributes = e.found.attributes;
  if ((attributes & attr_directory) && !(attribute_mask & attr_directory)) return false;
  if ((attributes & attr_hidden) && !(attribute_mask & attr_hidden)) return false;
  if ((attributes & attr_system) && !(attribute_mask & attr_system)) return false;
  return true;
}

std::vector<FoundEntry> DirectoryListing::subdirectories(uint8_t attribute_mask) {
  std::vector<FoundEntry> found;
  if (!readable_) return found;
  for (HostEntry& e : entries_) {
    // shown must come first, as it fills in the attributes tested after it. Without the directory
    // bit in the mask the result is empty.
    if (!shown(e, "*.*", attribute_mask) || !(e.found.attributes & attr_directory)) continue;
    if (!internal::expressible_as_dos_name(e.name)) continue;
    found.push_back(e.found);
  }
  return found;
}

// Gathers all matches at once and lets find_next hand them out, so changes on disk during the
// search do not disturb it.
bool DirectorySearch::find_first(const Settings& settings, std::string_view pattern,
                                 uint8_t attribute_mask, FoundEntry& entry,
                                 DirectoryListing* listing) {
  // Cleared ahead of the early returns, so a search that fails leaves no matches of an earlier one
  // behind.
  matches_.clear();
  next_ = 0;
  const size_t split = directory_part_length(pattern);
  const std::string_view dir_part = pattern.substr(0, split);
  const std::string bare = select::uppercase_name(pattern.substr(split));
  // Only volume labels asked for: Linux has none.
  if (bare.empty() || attribute_mask == attr_volume_label) return false;
  if (!has_wildcard(bare) && is_device_name(bare)) return false;

  DirectoryListing own;
  if (listing == nullptr) listing = &own;
  // The parts are compared as text: another spelling of the same directory is read again, and the
  // same spelling reuses the reading however old it is.
  if (!listing->read_ || listing->dir_part_ != dir_part) listing->read(dir_part);
  if (!listing->readable_) return false;

  for (DirectoryListing::HostEntry& e : listing->entries_) {
    if (!listing->shown(e, bare, attribute_mask)) continue;
    // Tested after shown, so the warning is given only for entries this search would otherwise
    // have returned.
    if (!internal::expressible_as_dos_name(e.name)) {
      std::fprintf(settings.message_stream, "Warning! Host name %s has no DOS form, skipped\n",
                   printable(listing->path_of(e)).c_str());
      continue;
    }
    // A copy, because the local listing ends with this call while the matches must last for
    // find_next.
    matches_.push_back(e.found);
  }
  return find_next(entry);
}

std::vector<std::string> DirectoryListing::entry_names() {
  std::vector<std::string> names;
  if (!readable_) return names;
  const std::string every = "*.*";
  for (HostEntry& e : entries_) {
    if (!select::match_wildname(e.upper, every)) continue;
    // The names alone are wanted: an entry that the reading shows as a
    // file or a directory (not a link) is one without a stat.
    if (e.type != DT_REG && e.type != DT_DIR) {
      examine(e);
      if (!e.usable) continue;
    }
    if (!internal::expressible_as_dos_name(e.name)) continue;
    names.push_back(e.name);
  }
  return names;
}

std::vector<std::string> host_entry_names(std::string_view dir) {
  // dir must end in a separator or drive colon: "SUB" would become "SUB*.*", whose directory part
  // is empty, and the current directory would be read.
  const std::string pattern = std::string(dir) + "*.*";
  DirectoryListing listing;
  listing.read(std::string_view(pattern).substr(0, directory_part_length(pattern)));
  return listing.entry_names();
}

std::vector<std::string> host_entry_names(std::string_view dir, std::string host_dir) {
  DirectoryListing listing;
  listing.read_at(std::string(dir) + "*.*", std::move(host_dir));
  return listing.entry_names();
}

bool DirectorySearch::find_next(FoundEntry& entry) {
  // At the end the caller's entry is left as it was.
  if (next_ >= matches_.size()) return false;
  entry = matches_[next_++];
  return true;
}

}  // namespace ekv::dos
