// The identity of a file on the host: the device and inode a name leads to.
// Two names with one identity are one file (hard links, case variants, a
// name reached through another directory).
#pragma once

#include <cstdint>
#include <string_view>

namespace ekv::dos {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool valid = false;  // the name led to a file when it was taken

  bool same_file(const FileIdentity& other) const {
    return valid && other.valid && device == other.device && inode == other.inode;
  }
};

// What a file was when it was looked at: its identity, size and the times
// of its last change of content and of its inode. A file whose state is the
// same at two moments held the same bytes in between, as far as the system
// can tell.
struct FileState {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool regular = false;
  bool valid = false;

  bool operator==(const FileState&) const = default;
};

// The identity of the file a DOS name resolves to (symbolic links
// followed); invalid when nothing is found or the name is a device.
FileIdentity file_identity(std::string_view name);

}  // namespace ekv::dos
