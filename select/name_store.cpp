#include "select/name_store.h"

#include <new>

#include "base/name_match.h"

namespace ekv::select {

std::string NameStore::full_name(int index) const {
  const Entry& entry = entries_[index];
  std::string name = dirs_[entry.dir];
  name += entry.bare;
  return name;
}

void name_store_init(NameStore& store, int limit, bool dup_check) {
  name_store_free(store);
  store.limit_ = limit;
  store.dup_check_ = dup_check;
}

int name_store_add(NameStore& store, const NameStore* exclusions, std::string_view name,
                   int* hits, std::FILE* message_stream) {
  const std::string shown(name);
  if (store.count() >= store.limit_) {
    std::fprintf(message_stream, "Exceeded name limit of %d at %s\n", store.limit_,
                 shown.c_str());
    return -1;
  }
  if (exclusions == nullptr || !is_excluded(*exclusions, name)) {
    try {
      if (!store.dup_check_ || !store.held_.contains(shown)) {
        std::string dir;
        std::string bare;
        split_path(name, &dir, &bare);
        // Names of one directory usually arrive together: look from the
        // newest directory backwards.
        std::size_t dir_index = store.dirs_.size();
        for (std::size_t i = store.dirs_.size(); i-- > 0;) {
          if (store.dirs_[i] == dir) {
            dir_index = i;
            break;
          }
        }
        if (dir_index == store.dirs_.size()) store.dirs_.push_back(std::move(dir));
        store.entries_.push_back({dir_index, std::move(bare)});
        if (store.dup_check_) store.held_.insert(shown);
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
