// Find first / find next over a sorted snapshot of one host directory.
#include "dos/dos_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos_attributes.h"
#include "dos/dos_clock.h"
#include "dos/dos_internal.h"
#include "dos/dos_names.h"
#include "dos/dos_settings.h"
#include "select/name_match.h"

namespace ekv::dos {

namespace {

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// The name with control bytes shown as '?', for the warning line.
std::string printable(std::string_view name) {
  std::string text(name);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = '?';
  return text;
}

}  // namespace

bool DirectorySearch::find_first(const Settings& settings, std::string_view pattern,
                                 uint8_t attribute_mask, FoundEntry& entry) {
  matches_.clear();
  next_ = 0;
  size_t split = 0;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '\\' || pattern[i] == '/' || (i == 1 && pattern[i] == ':')) split = i + 1;
  const std::string_view dir_part = pattern.substr(0, split);
  const std::string bare = select::uppercase_name(pattern.substr(split));
  // Only volume labels asked for: Linux has none.
  if (bare.empty() || attribute_mask == attr_volume_label) return false;
  if (!has_wildcard(bare) && is_device_name(bare)) return false;

  std::string dir = ".";
  if (!dir_part.empty()) {
    const HostName host = resolve_name(dir_part);
    if (host.kind != NameKind::file) return false;
    dir = host.path;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    if (!select::match_wildname(select::uppercase_name(name), bare)) continue;
    const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    const uint8_t attributes = internal::attributes_of(st, name, path);
    if ((attributes & attr_directory) && !(attribute_mask & attr_directory)) continue;
    if ((attributes & attr_hidden) && !(attribute_mask & attr_hidden)) continue;
    if ((attributes & attr_system) && !(attribute_mask & attr_system)) continue;
    if (!internal::expressible_as_dos_name(name)) {
      std::fprintf(settings.message_stream, "Warning! Host name %s has no DOS form, skipped\n",
                   printable(path).c_str());
      continue;
    }
    FoundEntry found;
    found.name = name;
    found.attributes = attributes;
    found.mtime = pack_date_time(static_cast<int64_t>(st.st_mtime));
    found.size = static_cast<int64_t>(st.st_size);
    matches_.push_back(std::move(found));
  }
  return find_next(entry);
}

bool DirectorySearch::find_next(FoundEntry& entry) {
  if (next_ >= matches_.size()) return false;
  entry = matches_[next_++];
  return true;
}

}  // namespace ekv::dos
