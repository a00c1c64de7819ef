// Free space, cluster size, removable media and volume labels.
//
// The drive of a path is its drive letter (after leading blanks) or the
// current drive C:; the figures come from the file system holding the path
// (or its nearest existing directory), so a path on another mount is
// measured where it lives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ekv::dos {

// Bytes available to the user (statvfs), capped at 0x7FFFFFFF; 0x7FFFFFFF
// for an invalid drive.
uint32_t disk_free(std::string_view path);

// The block size (at most 65535); 1024 for an invalid drive.
uint32_t cluster_size(std::string_view path);

// True when the block device under the path says so in sysfs
// (/sys/dev/block/MAJ:MIN/removable, or its parent device's).
bool is_removable(std::string_view path);

struct VolumeLabel {
  std::string name;        // name, dot, extension; empty when there is none
  uint8_t attributes = 0;
  uint32_t mtime = 0;
};

// Linux has no volume labels: always an empty label and 0.
int get_volume_label(char drive, VolumeLabel& label);

// Always fails (-1): labels cannot be set on Linux.
int set_volume_label(std::string_view name, char drive, uint32_t mtime);

}  // namespace ekv::dos
