// Free space, cluster size and removable media from the file system under a
// path; volume labels do not exist on Linux.
#include "dos/dos_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dos/dos_internal.h"
#include "dos/dos_names.h"

namespace ekv::dos {

namespace {

constexpr uint32_t kNoLimit = 0x7FFFFFFF;
constexpr uint32_t kDefaultCluster = 1024;

// The host path whose file system answers for `path`: the path itself or
// its nearest existing directory. Empty for an invalid drive.
bool measured_path(std::string_view path, std::string& host) {
  while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
  const HostName name = resolve_name(path);
  if (name.kind == NameKind::invalid_drive) return false;
  host = name.kind == NameKind::file ? name.path : ".";
  struct stat st;
  while (stat(host.c_str(), &st) != 0) {
    const std::string parent = internal::host_directory(host);
    if (parent == host) return false;
    host = parent;
  }
  return true;
}

// A plain read: a file stream would bring the locale machinery into every
// run (about 200 KB more of the program in memory).
bool read_flag(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char c = 0;
  const bool set = read(fd, &c, 1) == 1 && c == '1';
  close(fd);
  return set;
}

}  // namespace

uint32_t disk_free(std::string_view path) {
  std::string host;
  struct statvfs vfs;
  if (!measured_path(path, host) || statvfs(host.c_str(), &vfs) != 0) return kNoLimit;
  const unsigned long long bytes =
      static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
  return bytes > kNoLimit ? kNoLimit : static_cast<uint32_t>(bytes);
}

uint32_t cluster_size(std::string_view path) {
  std::string host;
  struct statvfs vfs;
  if (!measured_path(path, host) || statvfs(host.c_str(), &vfs) != 0) return kDefaultCluster;
  if (vfs.f_bsize == 0) return kDefaultCluster;
  return vfs.f_bsize > 65535 ? 65535 : static_cast<uint32_t>(vfs.f_bsize);
}

bool is_removable(std::string_view path) {
  std::string host;
  struct stat st;
  if (!measured_path(path, host) || stat(host.c_str(), &st) != 0) return false;
  char base[64];
  std::snprintf(base, sizeof base, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  // A partition has no flag of its own: its parent disk holds it.
  return read_flag(std::string(base) + "/removable") || read_flag(std::string(base) + "/../removable");
}

int get_volume_label(char, VolumeLabel& label) {
  label = VolumeLabel{};
  return 0;
}

int set_volume_label(std::string_view, char, uint32_t) { return -1; }

}  // namespace ekv::dos
