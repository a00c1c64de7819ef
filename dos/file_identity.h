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

// The identity of the file a DOS name resolves to (symbolic links
// followed); invalid when nothing is found or the name is a device.
FileIdentity file_identity(std::string_view name);

}  // namespace ekv::dos
