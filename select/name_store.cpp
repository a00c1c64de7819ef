/*
 * Keeps the names of a run in compact form: directory parts are stored once and shared, and an
 * entry holds the number of its directory and the place of its bare name in one text buffer.
 * name_store_add tests the limit, then the exclusions, then duplicates before it appends. Lookups
 * by bare name use a second index, which an add marks as stale and first_plain_match rebuilds when
 * needed. The indexes hold entry and directory numbers, which are positions in order of adding, so
 * single elements must not be moved or removed.
 */
#include "select/name_store.h"

#include <functional>
#include <limits>
#include <new>

#include "base/name_match.h"

namespace ekv::select {

namespace {

// The values are compared only within one run, which is all that std::hash promises.
std::uint64_t hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The arguments are not interchangeable, so the parts of a name must be combined in the same order
// when storing and when searching.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  return (a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2))) * 0xFF51AFD7ED558CCDull;
}

// The name a bare name without wildcards matches by: a name matches such a
// pattern only when the pattern is the name with dots behind it.
std::string match_key(std::string_view bare) {
  // For example "read.me.." gives "READ.ME", and a name of dots alone gives the empty key.
  std::string key(bare);
  for (char& c : key) c = uppercase_char(c);
  while (!key.empty() && key.back() == '.') key.pop_back();
  return key;
}

// A length of 65535 still passes; 65536 throws, which name_store_add turns into its memory message
// and -1.
std::uint16_t short_length(std::size_t length) {
  // Paths are far shorter; a name beyond this is refused as memory would be.
  if (length > std::numeric_limits<std::uint16_t>::max()) throw std::bad_alloc();
  return static_cast<std::uint16_t>(length);
}

}  // namespace

std::string NameStore::full_name(int index) const {
  const Entry& entry = entries_[index];
  std::string name(dir_text(entry.dir));
  name += text(entry.text, entry.bare_length);
  return name;
}

// An empty spelling stands for "same as the stored name", so the directory and the bare name each
// fall back on their own.
std::string NameStore::host_spelling(int index) const {
  const Entry& entry = entries_[index];
  const std::string_view dir_spelled = dir_spelling(entry.dir);
  std::string name(dir_spelled.empty() ? dir_text(entry.dir) : dir_spelled);
  const std::string_view bare_spelled = bare_spelling(entry);
  name += bare_spelled.empty() ? text(entry.text, entry.bare_length) : bare_spelled;
  return name;
}

// Counts reserved capacity rather than the part in use; bare_index_ is not in the sum.
std::size_t NameStore::bytes_held() const {
  return texts_.capacity() + dirs_.capacity() * sizeof(Dir) +
         entries_.capacity() * sizeof(Entry) + dir_index_.bytes() + held_.bytes();
}

// name_store_add forms the same hash from the parts before the entry exists; if the two differ,
// duplicates go unnoticed. The spelling of the directory stays out because duplicates are judged
// without it.
std::uint64_t NameStore::entry_hash(const Entry& e) const {
  return mix(mix(hash_text(dir_text(e.dir)), hash_text(text(e.text, e.bare_length))),
             hash_text(bare_spelling(e)));
}

// Puts both texts one behind the other, so one offset and two lengths recover them. The arguments
// must not point into texts_, since appending may move the buffer. Offsets have 32 bits, hence the
// limit.
std::uint32_t NameStore::add_text(std::string_view first, std::string_view second) {
  const std::size_t at = texts_.size();
  if (at + first.size() + second.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::bad_alloc();
  texts_ += first;
  texts_ += second;
  return static_cast<std::uint32_t>(at);
}

std::uint32_t NameStore::find_or_add_dir(std::string_view name, std::string_view spelling) {
  const auto same = [&](std::uint32_t dir) {
    return dir_text(dir) == name && dir_spelling(dir) == spelling;
  };
  // Names of one directory usually arrive together.
  if (!dirs_.empty() && same(static_cast<std::uint32_t>(dirs_.size() - 1)))
    return static_cast<std::uint32_t>(dirs_.size() - 1);
  const auto hash_of_dir = [&](std::uint32_t dir) {
    return mix(hash_text(dir_text(dir)), hash_text(dir_spelling(dir)));
  };
  // Room is made before the search, so that the slot found is still the right one for put.
  dir_index_.reserve_one(hash_of_dir);
  const std::size_t slot = dir_index_.find(mix(hash_text(name), hash_text(spelling)), same);
  if (dir_index_.at(slot) >= 0) return static_cast<std::uint32_t>(dir_index_.at(slot));
  const Dir dir{add_text(name, spelling), short_length(name.size()), short_length(spelling.size())};
  dirs_.push_back(dir);
  const auto index = static_cast<std::uint32_t>(dirs_.size() - 1);
  dir_index_.put(slot, index);
  return index;
}

// Links entries with equal match keys into chains in ascending order. With READ, *.C and READ. as
// entries 0, 1 and 2, the key READ leads to 0, next[0] is 3 (entry 2 plus one), next[2] is 0 for
// the end, and one_by_one holds 1.
void NameStore::build_bare_index() const {
  BareIndex& index = bare_index_;
  index = BareIndex{};
  index.next.assign(entries_.size(), 0);
  std::vector<std::uint64_t> hashes(entries_.size());
  std::vector<std::uint32_t> last(entries_.size());  // per chain head: its last entry
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    const std::string_view bare = text(entries_[i].text, entries_[i].bare_length);
    // An empty bare name is a directory entry, which can cover paths with any bare name, so a
    // lookup by name would miss it.
    if (bare.empty() || bare.find_first_of("*?") != std::string_view::npos) {
      index.one_by_one.push_back(i);
      continue;
    }
    const std::string key = match_key(bare);
    hashes[i] = hash_text(key);
    index.first.reserve_one([&](std::uint32_t j) { return hashes[j]; });
    const std::size_t slot = index.first.find(hashes[i], [&](std::uint32_t j) {
      return hashes[j] == hashes[i] &&
             match_key(text(entries_[j].text, entries_[j].bare_length)) == key;
    });
    if (index.first.at(slot) < 0) {
      index.first.put(slot, i);
      last[i] = i;
    } else {
      const auto head = static_cast<std::uint32_t>(index.first.at(slot));
      index.next[last[head]] = i + 1;
      last[head] = i;
    }
  }
  index.built = true;
}

// Emptying the store first matters because held_ is filled only while dup_check_ is on; entries
// added without it would be unknown to the duplicate test.
void name_store_init(NameStore& store, int limit, bool dup_check) {
  name_store_free(store);
  store.limit_ = limit;
  store.dup_check_ = dup_check;
}

// Returns 0 to go on and -1 to stop. Excluded and duplicate names also return 0 and count a hit,
// but a full store refuses them too, as the limit is tested first.
int name_store_add(NameStore& store, const NameStore* exclusions, std::string_view name,
                   int* hits, std::FILE* message_stream, std::string_view spelling) {
  if (store.count() >= store.limit_) {
    const std::string shown(name);
    std::fprintf(message_stream, "Exceeded name limit of %d at %s\n", store.limit_,
                 shown.c_str());
    return -1;
  }
  if (exclusions == nullptr || !is_excluded(*exclusions, name)) {
    try {
      const std::size_t split = split_path(name);
      const std::string_view dir = name.substr(0, split);
      const std::string_view bare = name.substr(split);
      std::string_view dir_spelled;
      std::string_view bare_spelled;
      if (!spelling.empty() && spelling != name) {
        const std::size_t spelled_split = split_path(spelling);
        dir_spelled = spelling.substr(0, spelled_split);
        bare_spelled = spelling.substr(spelled_split);
        // Only a part that differs is stored: DIR\A.C spelled dir\A.C keeps "dir\" and leaves the
        // bare spelling empty.
        if (dir_spelled == dir) dir_spelled = {};
        if (bare_spelled == bare) bare_spelled = {};
      }
      const std::uint32_t dir_index = store.find_or_add_dir(dir, dir_spelled);
      NameStore::Entry entry{dir_index, 0, short_length(bare.size()),
                             short_length(bare_spelled.size())};
      std::size_t slot = 0;
      if (store.dup_check_) {
        const auto hash_of = [&](std::uint32_t i) { return store.entry_hash(store.entries_[i]); };
        store.held_.reserve_one(hash_of);
        // The same full name has the same directory part; its spelling may
        // differ, so directories compare by name.
        const auto same = [&](std::uint32_t i) {
          const NameStore::Entry& e = store.entries_[i];
          return store.text(e.text, e.bare_length) == bare && store.bare_spelling(e) == bare_spelled &&
                 (e.dir == dir_index || store.dir_text(e.dir) == dir);
        };
        // The bare spelling is part of the identity: two files whose names differ only in case on
        // disk stay two entries.
        const std::uint64_t hash = mix(mix(hash_text(dir), hash_text(bare)), hash_text(bare_spelled));
        slot = store.held_.find(hash, same);
        if (store.held_.at(slot) >= 0) {
          if (hits) ++*hits;
          return 0;
        }
      }
      entry.text = store.add_text(bare, bare_spelled);
      store.entries_.push_back(entry);
      // The chains are sized for the entries present when they were built, so a new entry makes
      // them stale.
      store.bare_index_.built = false;
      if (store.dup_check_) store.held_.put(slot, static_cast<std::uint32_t>(store.entries_.size() - 1));
    } catch (const std::bad_alloc&) {
      const std::string shown(name);
      std::fprintf(message_stream, "No available memory to store %s\n", shown.c_str());
      return -1;
    }
  }
  if (hits) ++*hits;
  return 0;
}

std::string name_store_get(const NameStore& store, int index) { return store.full_name(index); }

// The limit and the duplicate setting survive; the indexes must go together with the vectors their
// numbers refer to.
void name_store_free(NameStore& store) {
  store.texts_.clear();
  store.texts_.shrink_to_fit();
  store.dirs_.clear();
  store.dirs_.shrink_to_fit();
  store.entries_.clear();
  store.entries_.shrink_to_fit();
  store.dir_index_.clear();
  store.held_.clear();
  store.bare_index_ = {};
}

int NameStore::first_plain_match(std::string_view name) const {
  if (!bare_index_.built) build_bare_index();
  const BareIndex& index = bare_index_;
  // Without plain entries there is nothing to search; a free slot likewise gives a negative
  // result.
  if (index.first.empty()) return -1;
  const std::string key = match_key(name);
  const std::uint64_t hash = hash_text(key);
  const std::size_t slot = index.first.find(
      hash, [&](std::uint32_t j) { return match_key(bare_name(static_cast<int>(j))) == key; });
  return static_cast<int>(index.first.at(slot));
}

bool is_excluded(const NameStore& exclusions, std::string_view path) {
  if (exclusions.empty()) return false;
  const std::size_t path_dir = split_path(path);
  const std::string_view path_bare = path.substr(path_dir);
  const auto covers = [&](std::uint32_t i) {
    const std::string_view entry_dir = exclusions.dir_name(static_cast<int>(i));
    const std::string_view entry_bare = exclusions.bare_name(static_cast<int>(i));
    const bool same_start = path.substr(0, entry_dir.size()) == entry_dir;
    if (!entry_dir.empty() && entry_bare.empty() && same_start)
      return true;  // a directory: its whole subtree
    return (entry_dir.empty() || (entry_dir.size() == path_dir && same_start)) &&
           match_wildname(path_bare, entry_bare);
  };
  // Tens of thousands of exclusions are tested for every name of a walk:
  // those without wildcards are looked up by name instead of one by one.
  for (std::uint32_t i : exclusions.other_entries())
    if (covers(i)) return true;
  for (int i = exclusions.first_plain_match(path_bare); i >= 0; i = exclusions.next_plain_match(i))
    if (covers(static_cast<std::uint32_t>(i))) return true;
  return false;
}

}  // namespace ekv::select
