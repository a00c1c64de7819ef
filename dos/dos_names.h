// DOS names to host paths, and the operations on names: existence, delete,
// rename, directories, and the extra steps the archive rewrite needs.
//
// Every service takes a DOS name and turns it into a host path at the call:
// '\' and '/' both separate components; each existing component is found
// without regard to ASCII case (an entry with exactly that spelling wins,
// otherwise the first entry in byte order of the host names that equals it
// ignoring case); the first missing component and everything after it keep
// the spelling given. Drive C: (and no drive) is the host root for names
// starting with a separator and the current directory otherwise; another
// drive X: is the directory named by EKV_DRIVE_X, and without that variable
// the drive is invalid. NUL, CON, PRN, AUX, COM1-COM4 and LPT1-LPT3, with or
// without an extension and in any directory, are devices: NUL is /dev/null,
// CON the terminal, the others cannot be opened.
#pragma once

#include <string>
#include <string_view>

namespace ekv::dos {

struct Settings;

enum class NameKind {
  file,           // an ordinary name (existing or not)
  null_device,    // NUL
  console_device, // CON
  other_device,   // PRN, AUX, COMn, LPTn: exist, cannot be opened
  invalid_drive,  // a drive letter without EKV_DRIVE_X
};

struct HostName {
  NameKind kind = NameKind::file;
  std::string path;  // host path (for devices the device file, or empty)
};

// Resolves a DOS name as described above. An empty name resolves to ".".
HostName resolve_name(std::string_view name);

// The device a name stands for (from its last component; no disk access).
NameKind device_kind(std::string_view name);
bool is_device_name(std::string_view name);

// 1 if the name exists (file, directory, device, or a link even when it
// points nowhere, so such a name is never taken as free), else 0. There is no
// critical-error dialogue to silence: a missing drive simply counts as
// missing.
int file_exists(std::string_view name);

// 1 for an existing directory, else 0.
int is_directory(std::string_view name);

// 0 on success (mode 0777 less the umask); -1 on failure.
int make_directory(std::string_view name);
// 0 on success; -1 on failure (not empty, missing, not a directory).
int remove_directory(std::string_view name);

// -1 without deleting when file_in_use (unless -hs); with -ha the attributes
// are cleared first, otherwise a read-only file is refused as on DOS (even
// for root); else 0 when deleted, -1 when not. Directories and devices are
// never deleted.
int delete_file(const Settings& settings, std::string_view name);

// DOS rename: never replaces an existing target. Returns 1 only when old is
// not in use, the rename succeeds, old is gone and new exists; anything else
// is fatal "Can't rename %s to %s".
int rename_file(const Settings& settings, std::string_view old_name,
                std::string_view new_name);

// For the archive rewrite transaction. All return true on success, false
// (with nothing changed) on failure; none is fatal.
// Atomic rename that replaces an existing target (rename(2)).
bool replace_file(const Settings& settings, std::string_view old_name,
                  std::string_view new_name);
// Rename that never replaces an existing target, atomically (renameat2
// RENAME_NOREPLACE, or link and unlink where that is not supported).
bool rename_no_replace(const Settings& settings, std::string_view old_name,
                       std::string_view new_name);
// A second name (hard link) for an existing file; fails when new exists.
bool link_file(const Settings& settings, std::string_view existing_name,
               std::string_view new_name);
// fsync of a directory, so that renames and creations in it are durable.
bool sync_directory(const Settings& settings, std::string_view directory);
// Copies the permission bits of one file to another (a rebuilt archive
// keeps those of the archive it replaces).
bool copy_permissions(std::string_view from_name, std::string_view to_name);
// Gives a file the permission bits of a new program: 0777 less the umask
// (a self-extractor is run by its name).
bool make_executable(std::string_view name);

}  // namespace ekv::dos
