// DOS attributes, file information and dates of files by name.
//
// Attributes as DOS would report them: directory from the file type;
// read-only when the owner has no write permission; hidden when the host
// name starts with '.'; hidden, system and archive also from the extended
// attribute user.DOSATTRIB ("0x" and hex digits) when present; a file
// without that attribute counts as archive-bit set.
#pragma once

#include <cstdint>
#include <string_view>

#include "dos/file_identity.h"

namespace ekv::dos {

inline constexpr uint8_t attr_read_only = 0x01;
inline constexpr uint8_t attr_hidden = 0x02;
inline constexpr uint8_t attr_system = 0x04;
inline constexpr uint8_t attr_volume_label = 0x08;
inline constexpr uint8_t attr_directory = 0x10;
inline constexpr uint8_t attr_archive = 0x20;
// The bits set_attributes keeps: archive, system, hidden, read-only.
inline constexpr uint8_t attr_settable = 0x27;

// The format stores 32-bit sizes and the decoders count in signed 32 bits:
// a file of this many bytes or more cannot be stored.
inline constexpr int64_t largest_storable_size = 2147483647;
inline bool too_large_to_store(int64_t size) { return size > largest_storable_size; }

struct FileInfo {
  int64_t size = 0;        // host size (64-bit; see too_large_to_store)
  uint32_t mtime = 0;      // packed DOS date and time
  uint8_t attributes = 0;  // DOS attribute byte
  bool is_directory = false;
  bool archive = false;
  FileState state;         // the file as this look found it (links followed)
};

// Fills `info` for an existing file or directory (hidden, system and
// read-only ones too); -1 when nothing is found (devices included).
// The name is not a pattern.
int get_file_info(std::string_view name, FileInfo& info);

// The host size, 0 when nothing is found.
int64_t file_size_of(std::string_view name);

// The DOS attribute byte, -1 when the name does not exist.
int get_attributes(std::string_view name);

// Sets attributes AND 0x27: read-only as the owner write permission (all
// write permission is removed; clearing gives the owner write back; a
// directory's permissions are left alone), hidden, system and archive in
// user.DOSATTRIB (removed when only archive is set). Where the file system
// refuses extended attributes, a value that needs one fails. 0 on success,
// -1 on failure.
int set_attributes(std::string_view name, uint8_t attributes);

// If the archive bit is set, keeps only read-only, hidden and system; -1 if
// that fails (for example without extended attributes), else 0.
int clear_archive_bit(std::string_view name);

// Sets the packed DOS date and time of a regular file; -1 when it cannot be
// opened (directories and devices, for example). Symbolic links are not
// followed.
int set_file_time(std::string_view name, uint32_t mtime);

}  // namespace ekv::dos
