// Shared pieces of the dos/ implementation files; not for other folders.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dos/dos_fault.h"
#include "dos/dos_names.h"
#include "dos/file_identity.h"

namespace ekv::dos {
class File;
}

namespace ekv::dos::internal {

// errno for an injected failure of `kind` (0: go ahead). No injector: 0.
inline int injected(FaultInjector* faults, FaultKind kind) {
  return faults ? faults->next_call(kind) : 0;
}

// DOS attributes of a host entry: st is its stat (links followed), bare is
// its host bare name, fd (or, when -1, path) reaches user.DOSATTRIB.
uint8_t attributes_of(const struct stat& st, std::string_view bare,
                      const std::string& path, int fd = -1);

// Applies attributes (AND 0x27) to an open descriptor or, fd -1, a path.
bool apply_attributes(int fd, const std::string& path, uint8_t attributes);

// DOS sets the archive bit of a file that is written: an open that may
// write does the same. `recreated` ('w' mode) also forgets hidden and system,
// as a DOS create does.
void mark_written(int fd, bool recreated);

// resolve_name; when the resolved path exists and `followed` is given, its
// stat (links followed) is left there and *followed_valid set, so that the
// caller need not ask again.
HostName resolve_name_with_stat(std::string_view name, struct stat* followed,
                                bool* followed_valid);

// The host path a DOS name stands for when every component exists exactly
// as spelled (what resolve_name gives then), without asking the disk.
HostName spelled_host_name(std::string_view name);

// Bare part of a host path (after the last '/').
std::string_view host_bare_name(std::string_view path);
// Directory part of a host path ("." when there is none).
std::string host_directory(std::string_view path);

// The entry of the directory `dirfd` that is `name`: the exact spelling
// when it exists, else the first entry in byte order that equals it
// ignoring ASCII case; its status (links not followed) in *st. Empty when
// there is none.
std::string find_entry_at(int dirfd, std::string_view name, struct stat* st);

// A stream over a descriptor opened by one of the dos/ files (owned).
std::unique_ptr<File> file_from_descriptor(int fd, std::string path, bool text, bool readable,
                                           bool writable, FaultInjector* faults);

// True for a byte string that some DOS name can express.
bool expressible_as_dos_name(std::string_view host_name);

// The identity, size and times of a status.
FileState file_state_of(const struct stat& st);

}  // namespace ekv::dos::internal
