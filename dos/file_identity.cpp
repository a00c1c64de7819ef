/*
 * Resolves a DOS name to a host path and takes its identity from stat; each early return leaves
 * valid false, so same_file fails.
 */
#include "dos/file_identity.h"

#include <sys/stat.h>

#include "dos/dos_names.h"

namespace ekv::dos {

FileIdentity file_identity(std::string_view name) {
  FileIdentity id;
  const HostName host = resolve_name(name);
  if (host.kind != NameKind::file) return id;
  struct stat st;
  if (stat(host.path.c_str(), &st) != 0) return id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.valid = true;
  return id;
}

}  // namespace ekv::dos
