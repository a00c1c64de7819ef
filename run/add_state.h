// The packing state that the adding commands carry from one member to the
// next, and from one volume to the next, for the whole run. It lives in the
// run state; everything else about a member is reset when it is packed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "pack/encode.h"
#include "pack/volume_room.h"

namespace ekv::pack {

class PackAhead;
class ReplaceAhead;

// The host spellings of the folders files are packed from, read once per
// folder: finding an upper-case DOS name among lower-case host names costs a
// folder read (or many lookups) each time, and every file would pay it.
struct HostFolder {
  bool found = false;   // the folder resolved to a host directory
  std::string path;     // its host path
  std::unordered_map<std::string, std::string> names;  // upper-case name -> host spelling
  uint64_t last_use = 0;  // of HostFolders::uses
};

inline constexpr std::size_t host_folders_kept = 8;

// Keyed by the DOS directory part of file-list names: the folders used
// last, at most host_folders_kept of them besides those above the one in
// use (files packed ahead may come from the next folders while the run
// still packs from this one).
struct HostFolders {
  std::unordered_map<std::string, HostFolder> by_dir;
  uint64_t uses = 0;
};

struct AddState {
  // The next part written continues a file split at the end of the
  // previous volume, from continuation_pos on.
  bool continuing = false;
  uint32_t continuation_pos = 0;
  int continuing_type = -1;  // file_type of the first part; -1 none
  // -v: the room of the volume being written; full once it ran out while
  // the current member was packed (the member continues on the next
  // volume), or at the room check between files.
  VolumeRoom volume;
  // The reserve of -vr applies to the first volume of the run only.
  bool first_volume_written = false;
  // 1-based file_list entry that opens the next volume (the rest of a split
  // file, or a file moved there whole); 0 none.
  int pending_split_entry = 0;

  // The stored names of this run have been checked for clashes.
  bool names_checked = false;

  HostFolders host_folders;

  // The encoders' tables, made for the first packed member and kept for the
  // rest (shared by copies of the state: they hold nothing a member sees).
  std::shared_ptr<EncodeScratch> encode_scratch;

  // Files packed ahead on worker threads, while the walk over the archive
  // replaces members or the new files of a run are added
  // (commands/pack_ahead.h); null otherwise.
  PackAhead* pack_ahead = nullptr;
  // The prediction of the walk's replaced members, while it runs.
  ReplaceAhead* replace_ahead = nullptr;
};

}  // namespace ekv::pack
