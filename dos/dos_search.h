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

namespace ekv::dos {

struct Settings;

struct FoundEntry {
  std::string name;        // host spelling of the bare name
  uint8_t attributes = 0;  // DOS attribute byte (dos_attributes.h)
  uint32_t mtime = 0;      // packed DOS date and time
  int64_t size = 0;        // host size; see too_large_to_store
};

class DirectorySearch {
 public:
  // Starts a search; false when nothing matches (or the directory cannot be
  // read). On true, `entry` holds the first match.
  bool find_first(const Settings& settings, std::string_view pattern,
                  uint8_t attribute_mask, FoundEntry& entry);
  // The next match; false at the end.
  bool find_next(FoundEntry& entry);

 private:
  std::vector<FoundEntry> matches_;
  size_t next_ = 0;
};

}  // namespace ekv::dos
