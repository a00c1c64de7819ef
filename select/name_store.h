// A list of path names: the files to work on, the exclusions, the archives
// and the list-file lines that selected nothing. Directory parts are kept
// once in a table shared by all entries of that directory; each entry holds
// its bare name and the index of its directory.
//
// A name found on the disk may also keep its host spelling: the directory as
// the user typed it and the bare name as the directory holds it. The program
// works with the upper-case name; the file itself is opened by its spelling,
// so that of `abc.txt` and `ABC.txt` side by side the one found is the one
// read (or deleted).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ekv::select {

inline constexpr int file_list_limit = 16000;
inline constexpr int exclusion_list_limit = 8000;
inline constexpr int archive_list_limit = 8000;
inline constexpr int missing_list_limit = 16000;

class NameStore {
 public:
  NameStore() = default;
  NameStore(int limit, bool dup_check) : limit_(limit), dup_check_(dup_check) {}

  int limit() const { return limit_; }
  bool dup_check() const { return dup_check_; }
  int count() const { return static_cast<int>(entries_.size()); }
  bool empty() const { return entries_.empty(); }

  // Full name of entry index (0-based): its directory followed by its bare name.
  std::string full_name(int index) const;
  std::string_view bare_name(int index) const { return entries_[index].bare; }
  std::string_view dir_name(int index) const { return dirs_[entries_[index].dir].name; }
  // The name to open the entry's file by: its host spelling where one was
  // kept, else its full name.
  std::string host_spelling(int index) const;

 private:
  friend void name_store_init(NameStore&, int, bool);
  friend int name_store_add(NameStore&, const NameStore*, std::string_view, int*,
                            std::FILE*, std::string_view);
  friend void name_store_free(NameStore&);

  struct Dir {
    std::string name;
    std::string spelling;  // empty: the same as name
  };
  struct Entry {
    std::size_t dir;  // index into dirs_
    std::string bare;
    std::string bare_spelling;  // empty: the same as bare
  };

  int limit_ = 0;
  bool dup_check_ = false;
  std::vector<Dir> dirs_;
  std::vector<Entry> entries_;
  // Full names held with their bare spelling, for the duplicate test (only
  // with dup_check): the same file named twice is held once, two files whose
  // names differ only in case are both held.
  std::unordered_set<std::string> held_;
};

// Empties the store and sets its limit and duplicate test.
void name_store_init(NameStore& store, int limit, bool dup_check);

// Adds a full path name as it is (no case change), with the host spelling
// of the same name when it has one (empty: none). A name covered by the
// exclusions, or (with the duplicate test) already held, is not added but
// still counts a hit. Returns 0 to go on, -1 to stop: the limit is reached
// ("Exceeded name limit of %d at %s\n") or memory ran out ("No available
// memory to store %s\n"); both messages go to message_stream.
int name_store_add(NameStore& store, const NameStore* exclusions, std::string_view name,
                   int* hits, std::FILE* message_stream, std::string_view spelling = {});

// The full name of entry index (0-based).
std::string name_store_get(const NameStore& store, int index);

void name_store_free(NameStore& store);

// True when an entry of the exclusion store covers the path: an entry that
// is a directory part only ("TEMP\") excludes its whole subtree; a bare
// entry excludes matching names in every directory; an entry with a path
// only in exactly that directory.
bool is_excluded(const NameStore& exclusions, std::string_view path);

}  // namespace ekv::select
