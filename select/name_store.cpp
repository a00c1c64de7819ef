#include "select/name_store.h"

#include <new>

#include "base/name_match.h"

namespace ekv::select {

std::string NameStore::full_name(int index) const {
  const Entry& entry = entries_[index];
  std::string name = dirs_[entry.dir].name;
  name += entry.bare;
  return name;
}

std::string NameStore::host_spelling(int index) const {
  const Entry& entry = entries_[index];
  const Dir& dir = dirs_[entry.dir];
  std::string name = dir.spelling.empty() ? dir.name : dir.spelling;
  name += entry.bare_spelling.empty() ? entry.bare : entry.bare_spelling;
  return name;
}

void name_store_init(NameStore& store, int limit, bool dup_check) {
  name_store_free(store);
  store.limit_ = limit;
  store.dup_check_ = dup_check;
}

int name_store_add(NameStore& store, const NameStore* exclusions, std::string_view name,
                   int* hits, std::FILE* message_stream, std::string_view spelling) {
  const std::string shown(name);
  if (store.count() >= store.limit_) {
    std::fprintf(message_stream, "Exceeded name limit of %d at %s\n", store.limit_,
                 shown.c_str());
    return -1;
  }
  if (exclusions == nullptr || !is_excluded(*exclusions, name)) {
    try {
      std::string dir;
      std::string bare;
      split_path(name, &dir, &bare);
      std::string dir_spelling;
      std::string bare_spelling;
      if (!spelling.empty() && spelling != name) {
        split_path(spelling, &dir_spelling, &bare_spelling);
        if (dir_spelling == dir) dir_spelling.clear();
        if (bare_spelling == bare) bare_spelling.clear();
      }
      std::string held;
      if (store.dup_check_) {
        held = shown;
        held += '\0';
        held += bare_spelling;
      }
      if (!store.dup_check_ || !store.held_.contains(held)) {
        // Names of one directory usually arrive together: look from the
        // newest directory backwards.
        std::size_t dir_index = store.dirs_.size();
        for (std::size_t i = store.dirs_.size(); i-- > 0;) {
          if (store.dirs_[i].name == dir && store.dirs_[i].spelling == dir_spelling) {
            dir_index = i;
            break;
          }
        }
        if (dir_index == store.dirs_.size())
          store.dirs_.push_back({std::move(dir), std::move(dir_spelling)});
        store.entries_.push_back({dir_index, std::move(bare), std::move(bare_spelling)});
        if (store.dup_check_) store.held_.insert(std::move(held));
      }
    } catch (const std::bad_alloc&) {
      std::fprintf(message_stream, "No available memory to store %s\n", shown.c_str());
      return -1;
    }
  }
  if (hits) ++*hits;
  return 0;
}

std::string name_store_get(const NameStore& store, int index) { return store.full_name(index); }

void name_store_free(NameStore& store) {
  store.dirs_.clear();
  store.entries_.clear();
  store.held_.clear();
}

bool is_excluded(const NameStore& exclusions, std::string_view path) {
  const std::size_t path_dir = split_path(path);
  const std::string_view path_bare = path.substr(path_dir);
  for (int i = 0; i < exclusions.count(); ++i) {
    const std::string entry = exclusions.full_name(i);
    const std::size_t entry_dir = exclusions.dir_name(i).size();
    const std::string_view entry_bare = exclusions.bare_name(i);
    const bool same_start = path.substr(0, entry_dir) == std::string_view(entry).substr(0, entry_dir);
    if (entry_dir > 0 && entry_bare.empty() && path.size() >= entry_dir && same_start)
      return true;  // a directory: its whole subtree
    if ((entry_dir == 0 || (entry_dir == path_dir && same_start)) &&
        match_wildname(path_bare, entry_bare))
      return true;
  }
  return false;
}

}  // namespace ekv::select
