// Output files beneath a base directory, reached through directory
// descriptors, so that nothing another process does to the names meanwhile
// (a directory swapped for a symbolic link, a link put where a file is to be
// written, a hard link to a file elsewhere) can send a write outside the
// base or into another file.
//
// A target is a trusted directory and an untrusted path below it. The
// trusted part is a name the user gave (the base directory, the folder of a
// -jw name or of a typed new name): it is opened by name, links followed.
// The untrusted part is a stored member path: each of its components is
// opened from the directory above it with O_NOFOLLOW | O_DIRECTORY (openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it), so no
// component is ever a symbolic link or leads out of the trusted directory.
// Components are found without regard to ASCII case, as every DOS name is
// (dos_names.h); a component that does not exist keeps the given spelling.
//
// An existing file is never written through: its replacement is written as
// a new file beside it and renamed over it when complete (so a failed
// extraction leaves the old file as it was). Only where writing into the
// existing file is the point (continuing it at a position) is it opened in
// place, and then a file with other links is refused.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dos/dos_attributes.h"
#include "dos/file_identity.h"

namespace ekv::dos {

struct Settings;
class File;
class Directory;
class OutputTree;

struct OutputTarget {
  std::string base;      // trusted DOS directory name ("" the current directory)
  std::string relative;  // untrusted DOS path below it; its last component is the file
  // What the run has learned of the output directories; null to ask the
  // disk everything afresh.
  OutputTree* tree = nullptr;
};

// What one run's output has learned about its directories, so that each
// member does not ask again: every trusted base directory is opened by name
// once and held, and a directory below that has to be read for a lookup
// ignoring case is read once, its names kept by its identity and kept up to
// date as this run makes and removes entries through the tree. The walk
// beneath the base is still made afresh for every target. What another
// process changes meanwhile is still seen where it counts: an exact
// spelling is always asked of the disk, and a spelling found in the names
// is looked at before it is used (a name that another process gave a
// second spelling meanwhile may be taken as missing, and then made in its
// own spelling).
class OutputTree {
 public:
  OutputTree();
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // The names of only so many directories are kept, those read last (one
  // left behind is read again if a later member goes back to it), so that
  // a run over a large tree does not hold the names of every folder.
  static constexpr size_t kept_directories = 16;

  // Forgets every name read (after something outside the tree may have
  // changed the directories, such as a command the user runs); the base
  // directories stay open.
  void forget_names();

  // A new member: the directory that the last one's steps (the checks, the
  // directories made, the open) shared is walked to afresh from the base.
  void next_member();

 private:
  friend class Directory;
  friend struct DirectoryAccess;  // dos_output.cpp
  friend struct TreeAccess;       // dos_output.cpp
  struct Names;
  std::unordered_map<std::string, std::unique_ptr<Directory>> bases_;
  // Names by directory: the base's name and the host path below it, for
  // the last kept_directories read.
  std::unordered_map<std::string, std::unique_ptr<Names>> names_;
  std::deque<std::string> names_order_;  // the keys of names_, oldest first
  std::unique_ptr<Directory> member_parent_;  // the current member's directory, once reached
  std::string member_key_;                    // the base and the path it was reached by
};

// The target for a name that is trusted as a whole (the user's own): its
// directory part is the base, its last component the relative part.
OutputTarget trusted_target(std::string_view dos_name);

// What an entry is, looked at without following links.
enum class EntryKind {
  missing,      // no entry of that name
  directory,
  file,         // a regular file
  link,         // a symbolic link (never followed)
  other,        // a device, FIFO or socket
  unreachable,  // a directory above it is missing, a link or not a directory
};

// A directory held open by its descriptor; the walk below goes down from it
// one component at a time and never through a link.
class Directory {
 public:
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The directory a trusted DOS name stands for, links followed ("" the
  // current directory); null when it is not a reachable directory.
  static std::unique_ptr<Directory> open_trusted(std::string_view dos_name);

  // The entry `component` (one DOS name component, never "." or ".."),
  // found without regard to case; `host_name`, when given, receives the
  // spelling on disk (the given one when missing) and `info` its facts (a
  // link's own size and date).
  EntryKind look(std::string_view component, std::string* host_name = nullptr,
                 FileInfo* info = nullptr) const;
  // The existing directory `component` below this one; null when it is
  // missing, a link or not a directory.
  std::unique_ptr<Directory> enter(std::string_view component) const;
  // Makes the directory `component` (mode 0777 less the umask) and enters
  // it; null when it cannot be made.
  std::unique_ptr<Directory> make(std::string_view component) const;

  // The DOS attributes of this directory (through its descriptor).
  bool set_attributes(uint8_t attributes) const;

 private:
  friend class OutputFile;
  friend struct DirectoryAccess;  // dos_output.cpp
  friend struct TreeAccess;       // dos_output.cpp
  struct Descriptor;
  Directory(std::shared_ptr<const Descriptor> fd, OutputTree* tree, std::string key);
  std::shared_ptr<const Descriptor> descriptor_;  // shared with the tree's copies
  int fd_;
  OutputTree* tree_;  // names kept for the run, or null
  std::string key_;   // with a tree: the base's name, '\0', the host path below it
};

// The target's base directory (held by its tree, if any); null when it is
// not a reachable directory.
std::unique_ptr<Directory> open_base(const OutputTarget& target);

// The directory that holds the target's file, walked from the base without
// creating anything; null when a component is missing, a link or not a
// directory. `leaf` receives the file's DOS component.
std::unique_ptr<Directory> open_parent(const OutputTarget& target, std::string* leaf);

// True when the base and the directories of the relative part (with
// `include_last` its last component too) exist as spelled, none a link:
// then there is nothing to make. False says only that one step took more.
bool directories_exist(const OutputTarget& target, bool include_last);

// What the target names (links not followed), and its facts in `info`.
EntryKind look_beneath(const OutputTarget& target, FileInfo* info = nullptr);

// Whether a component of the target's relative part (its directories, and
// with `include_last` the file too) is a symbolic link on disk.
bool link_beneath(const OutputTarget& target, bool include_last);

// Sets the DOS attributes of the target's file or directory through a
// descriptor of it, never through a link; -1 on failure.
int set_attributes_beneath(const OutputTarget& target, uint8_t attributes);

// Deletes the target's file through its directory (never a directory;
// with the same rules as delete_file: not when in use, not read-only unless
// -ha); 0 when deleted, -1 when not.
int delete_beneath(const Settings& settings, const OutputTarget& target);

struct OutputRequest {
  bool text = false;  // a text stream (line ends translated)
  // Write into the existing file ("r+": it must exist), as when a file is
  // continued at a position; otherwise a new file is made, and an existing
  // file is replaced by it when the output is committed.
  bool in_place = false;
  // A file that is never written over nor replaced (the archive being read).
  FileIdentity keep;
};

// The file a member is written to, from its open to its commit.
class OutputFile {
 public:
  // Opens the target for writing. Null when it cannot be: a directory of
  // the relative part is missing, a link or not a directory; the name is a
  // directory, a read-only file, a file in use (its sharing lock is held
  // elsewhere, unless -hs) or the `keep` file; in place also when the file
  // is missing, not a regular file or has other links. A device, FIFO or
  // socket already under the name is opened as it is (never replaced).
  static std::unique_ptr<OutputFile> open(const Settings& settings, const OutputTarget& target,
                                          const OutputRequest& request);
  // Abandons the output unless it was committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The stream to write (and, in place, read) the data through. Dates and
  // attributes set on it go to the file itself.
  File& file() { return *file_; }
  // An existing file will be replaced by this one at the commit.
  bool replaces() const { return !temp_leaf_.empty(); }
  // A character device stands under the name (it was opened as it is).
  bool is_char_device() const { return char_device_; }
  // The DOS attributes of the file, through its stream, with the calls
  // that would change nothing on a file this open made left out.
  bool set_attributes(uint8_t attributes);

  // Closes the stream (false when that failed: data may be lost). The file
  // is not yet under its name when it replaces another.
  bool close();
  // Closes the stream and puts the file under its name: a replacement is
  // renamed over the old file. False when the close or the rename failed
  // (a replacement is then removed and the old file stays).
  bool commit();
  // Closes the stream and removes what the open made (a new file, or the
  // replacement, whose old file stays); a file written in place is kept.
  void abandon();

 private:
  OutputFile() = default;
  void release_lock();

  const Settings* settings_ = nullptr;
  std::unique_ptr<Directory> parent_;
  std::string leaf_;       // the file's name on disk
  std::string temp_leaf_;  // the replacement being written; empty when none
  std::unique_ptr<File> file_;
  FileIdentity made_;      // the file this open created (new or replacement)
  unsigned made_mode_ = 0;  // its permission bits when made (0 when not made here)
  bool char_device_ = false;
  int old_fd_ = -1;        // the file being replaced, holding its sharing lock
  bool done_ = false;      // committed or abandoned
  bool closed_ = false;
  bool close_ok_ = true;
};

}  // namespace ekv::dos
