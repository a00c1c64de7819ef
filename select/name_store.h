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
//
// The lists may hold a million names, so an entry is small: its texts live
// in one shared buffer and the entry holds offsets and lengths (12 bytes),
// and the lookups (directories, duplicates) are open-addressed tables of
// entry numbers rather than maps of strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ekv::select {

inline constexpr int file_list_limit = 1000000;
inline constexpr int exclusion_list_limit = 100000;
inline constexpr int archive_list_limit = 8000;
inline constexpr int missing_list_limit = 1000000;

// A set of entry numbers found by hash, with the comparison given at each
// call (the entries' texts live elsewhere). Slots hold number + 1; 0 is free.
class IndexTable {
 public:
  // The slot where the wanted entry is, or the free slot where it would go.
  template <typename Equal>
  std::size_t find(std::uint64_t hash, Equal&& equal) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0 || equal(slot - 1)) return at;
    }
  }
  // Found in find's slot: the entry number, or -1 (free slot).
  std::int64_t at(std::size_t slot) const {
    return slots_[slot] == 0 ? -1 : std::int64_t{slots_[slot]} - 1;
  }
  // Makes room for one more entry; the table may be rebuilt, which asks
  // hash_of for the hash of each entry held, so slots found before are stale.
  template <typename HashOf>
  void reserve_one(HashOf&& hash_of) {
    if ((held_ + 1) * 2 <= slots_.size()) return;
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t slot : old) {
      if (slot == 0) continue;
      std::size_t at = hash_of(slot - 1) & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }
  void put(std::size_t slot, std::uint32_t entry) {
    slots_[slot] = entry + 1;
    ++held_;
  }
  bool empty() const { return slots_.empty(); }
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    held_ = 0;
  }
  std::size_t bytes() const { return slots_.capacity() * sizeof(std::uint32_t); }

 private:
  std::vector<std::uint32_t> slots_;
  std::size_t held_ = 0;
};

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
  // The views stay valid until the next name is added.
  std::string_view bare_name(int index) const {
    const Entry& e = entries_[index];
    return text(e.text, e.bare_length);
  }
  std::string_view dir_name(int index) const { return dir_text(entries_[index].dir); }
  // The name to open the entry's file by: its host spelling where one was
  // kept, else its full name.
  std::string host_spelling(int index) const;

  // Lookup by bare name, for lists tested against many names: the entries
  // whose bare name has no wildcard and could match `name` (their bare name
  // is `name` with or without dots behind it, letters in any case), in
  // increasing order: first_plain_match, then next_plain_match until -1.
  // Every other entry (a wildcard or an empty bare name) is in
  // other_entries(), in increasing order. Made at the first call after a
  // change; not for use from several threads.
  int first_plain_match(std::string_view name) const;
  int next_plain_match(int index) const {
    return static_cast<int>(bare_index_.next[static_cast<std::size_t>(index)]) - 1;
  }
  const std::vector<std::uint32_t>& other_entries() const {
    if (!bare_index_.built) build_bare_index();
    return bare_index_.one_by_one;
  }

  // The bytes the store holds (its buffers' capacities), for the memory
  // figures of a run.
  std::size_t bytes_held() const;

 private:
  friend void name_store_init(NameStore&, int, bool);
  friend int name_store_add(NameStore&, const NameStore*, std::string_view, int*, std::FILE*,
                            std::string_view);
  friend void name_store_free(NameStore&);

  // The bare name at text, its host spelling (when not the same) right
  // behind it.
  struct Entry {
    std::uint32_t dir;  // index into dirs_
    std::uint32_t text;
    std::uint16_t bare_length;
    std::uint16_t spelling_length;  // 0: the same as the bare name
  };
  struct Dir {
    std::uint32_t text;
    std::uint16_t name_length;
    std::uint16_t spelling_length;  // 0: the same as the name
  };

  std::string_view text(std::uint32_t at, std::size_t length) const {
    return std::string_view(texts_).substr(at, length);
  }
  std::string_view dir_text(std::uint32_t dir) const {
    return text(dirs_[dir].text, dirs_[dir].name_length);
  }
  std::string_view dir_spelling(std::uint32_t dir) const {
    return text(dirs_[dir].text + dirs_[dir].name_length, dirs_[dir].spelling_length);
  }
  std::string_view bare_spelling(const Entry& e) const {
    return text(e.text + e.bare_length, e.spelling_length);
  }
  std::uint64_t entry_hash(const Entry& e) const;
  std::uint32_t add_text(std::string_view first, std::string_view second);
  std::uint32_t find_or_add_dir(std::string_view name, std::string_view spelling);

  int limit_ = 0;
  bool dup_check_ = false;
  std::string texts_;
  std::vector<Dir> dirs_;
  std::vector<Entry> entries_;
  IndexTable dir_index_;
  // With dup_check: the entries by full name and bare spelling, so that the
  // same file named twice is held once while two files whose names differ
  // only in case are both held.
  IndexTable held_;

  // For is_excluded, made at its first call after a change: the entries
  // whose bare name has no wildcard, by that name (upper case, trailing dots
  // dropped), each chained to the next of the same name; the others are
  // tested one by one.
  struct BareIndex {
    bool built = false;
    IndexTable first;
    std::vector<std::uint32_t> next;  // per entry: the next of its name + 1, or 0
    std::vector<std::uint32_t> one_by_one;
  };
  mutable BareIndex bare_index_;
  void build_bare_index() const;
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
