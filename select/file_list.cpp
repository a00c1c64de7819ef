#include "select/file_list.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/name_match.h"
#include "base/worker_pool.h"
#include "dos/dos_attributes.h"
#include "dos/dos_file.h"
#include "dos/dos_search.h"
#include "dos/dos_settings.h"
#include "dos/dos_signals.h"
#include "dos/file_identity.h"
#include "select/path_names.h"

namespace ekv::select {

namespace {

// Path names are held in 512-byte buffers by the rest of the program.
constexpr std::size_t path_buffer_size = 512;
constexpr std::size_t list_line_limit = 511;
// Sort-file lines are verbose listing lines: the member name begins after
// a 121-character prefix that ends in a blank.
constexpr std::size_t sort_line_prefix = 121;

bool is_dot_entry(const std::string& name) { return name == "." || name == ".."; }

bool has_wildcards(std::string_view name) {
  return name.find_first_of("?*") != std::string_view::npos;
}

bool is_list_file_arg(std::string_view arg, const FileListSettings& s) {
  return s.list_files_on && !arg.empty() && arg.front() == s.list_char;
}

[[noreturn]] void refuse_wildnames() {
  fatal_error(fatal::order_needs_plain_names);
}

// One line of a text file, newline removed; the part of a line beyond 511
// characters is dropped, so that it never becomes a name of its own.
bool read_list_line(dos::File& file, std::string& line) {
  char buffer[path_buffer_size];
  if (!file.gets(buffer, sizeof buffer)) return false;
  line.assign(buffer);
  bool complete = !line.empty() && line.back() == '\n';
  while (!complete && line.size() >= list_line_limit) {
    char rest[path_buffer_size];
    if (!file.gets(rest, sizeof rest)) break;
    std::string_view tail(rest);
    complete = !tail.empty() && tail.back() == '\n';
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return true;
}

class WalkAhead;
// expand_wildname, its directories read ahead by `ahead` when there is one.
int expand_walking(const dos::Settings& settings, NameStore& store, const NameStore* exclusions,
                   std::string_view pattern, bool expand, bool recurse, int any_attributes,
                   int* hits, WalkAhead* ahead);

// Reads a list-file argument; returns -1 when the list stopped.
int add_list_file(const dos::Settings& settings, NameLists& lists,
                  const NameStore* exclusions, std::string_view arg,
                  const FileListSettings& s, const std::string& prefix, int& arg_hits,
                  WalkAhead* ahead) {
  const std::string list_name(arg.substr(1));
  if (list_name.empty()) fatal_error(fatal::filename_missing, std::string(arg).c_str());
  std::string bare;
  split_path(list_name, nullptr, &bare);
  const bool sort_file = s.command == 'O' && uppercase_name(bare) == "EKVSORT.$$$";
  std::unique_ptr<dos::File> file = dos::open_or_fatal(settings, list_name, "r");
  arg_hits = 1;

  std::string line;
  while (read_list_line(*file, line)) {
    if (sort_file) {
      if (line.size() <= sort_line_prefix)
        line.clear();
      else if (line[sort_line_prefix - 1] == ' ')
        line.erase(0, sort_line_prefix);
    }
    if (s.command == 'O' && has_wildcards(line)) refuse_wildnames();
    trim_blanks(line);
    if (s.unix_paths) to_backslash_separators(line);
    if (line.empty()) continue;
    int hits = 0;
    if (expand_walking(settings, lists.file_list, exclusions, prefix + line,
                       s.adds_to_archive, s.recurse, s.any_attributes, &hits, ahead) < 0)
      return -1;
    if (s.list_error && hits == 0 &&
        name_store_add(lists.missing_list, nullptr, line, nullptr, settings.message_stream) < 0)
      return -1;
  }
  return 0;
}

void print_path_too_long(const dos::Settings& settings, const std::string& dir) {
  std::fprintf(settings.message_stream, "Exceeded maximum path size of %d at %s\n",
               static_cast<int>(path_buffer_size), uppercase_name(dir).c_str());
}

}  // namespace

std::uint8_t search_attributes(int any_attributes) {
  if (any_attributes == 1) return dos::attr_read_only | dos::attr_hidden | dos::attr_system;
  if (any_attributes >= 2)
    return dos::attr_read_only | dos::attr_hidden | dos::attr_system | dos::attr_directory;
  return 0;
}

namespace {

// Adds a found entry of `dir` under its upper-case name, with the spelling
// that opens exactly that file.
int add_found(const dos::Settings& settings, NameStore& store, const NameStore* exclusions,
              const std::string& dir, const std::string& host_bare, int* hits) {
  const std::string spelling = dir + host_bare;
  const std::string name = uppercase_name(spelling);
  if (name.size() >= path_buffer_size) {
    // A host name may be far longer than a DOS one; such a path cannot be
    // stored, so it is reported and left out.
    print_path_too_long(settings, dir);
    return 0;
  }
  return name_store_add(store, exclusions, name, hits, settings.message_stream, spelling);
}

// A directory the walk found, as the reading of its parent showed it.
struct FoundDirectory {
  std::string host_path;
  dos::FileIdentity identity;
};

// The search attributes of a walk's search for subdirectories.
std::uint8_t subdirectory_attributes(int any_attributes) {
  return any_attributes ? search_attributes(2) : dos::attr_directory;
}

// Whether the walk goes into a directory its search found, by the sizes of
// the directory part and the bare name of the walk's pattern there and
// the identities of that directory and those above it.
enum class Descent { walk, too_long, leads_back };
Descent descent_into(const dos::FoundEntry& found, std::size_t dir_size, std::size_t bare_size,
                     const std::vector<dos::FileIdentity>& walked) {
  if (dir_size + found.name.size() + bare_size + 2 >= path_buffer_size) return Descent::too_long;
  // A directory reached again through a symbolic link would be walked for
  // ever (or until paths grow too long): it is left out.
  const bool leads_back =
      std::any_of(walked.begin(), walked.end(),
                  [&](const dos::FileIdentity& above) { return above.same_file(found.identity); });
  return leads_back ? Descent::leads_back : Descent::walk;
}

// The directory part of a walk's pattern: up to the last separator.
std::size_t directory_part_size(std::string_view pattern) {
  const std::size_t cut = pattern.find_last_of("\\/:");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

// The directories of a recursive walk read ahead on worker threads: the
// readings of the directories below one are started when that one is read
// (by a worker, or by the walk), so that the walk finds a reading ready when
// it gets there. Only reads are made ahead (the names, each entry's stat and
// attributes); what the walk does with a reading, and every message, stays
// in the walk's own order. One serves every walk of a file list, one walk
// after another; its threads start with the first reading offered.
class WalkAhead {
 public:
  WalkAhead(const WalkAheadSettings& settings, std::uint8_t dir_attributes)
      : threads_(settings.threads),
        entries_alone_(settings.entries_alone),
        dir_attributes_(dir_attributes),
        most_waiting_(8 * static_cast<std::size_t>(settings.threads)) {}

  // Starts reading the directories below the one whose pattern is given,
  // as the walk would go into them: of the entries its search for
  // subdirectories found, those it walks; `walked` holds the identities of
  // the directory and those above it. Readings started later are read
  // first (the walk reaches a directory's subdirectories before its later
  // siblings), those of one directory in its order; none when enough
  // readings wait already. `from_walk`: the walk offers them from a
  // reading it made itself, which it does only once such readings held
  // entries_alone entries, and goes into the first next (that one is left
  // to it, as handing it over would only make it wait).
  void offer_below(std::string_view pattern, const std::vector<dos::FoundEntry>& subdirectories,
                   const dos::DirectoryListing& listing,
                   const std::vector<dos::FileIdentity>& walked, bool from_walk) {
    if (from_walk && (entries_walked_ += listing.entry_count()) < entries_alone_) return;
    bool first_left = !from_walk;
    const std::size_t dir_size = directory_part_size(pattern);
    const std::string_view dir = pattern.substr(0, dir_size);
    const std::string_view bare = pattern.substr(dir_size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_) return;
    const int64_t rank = -(++batches_);
    for (const dos::FoundEntry& found : subdirectories) {
      if (!(found.attributes & dos::attr_directory) || is_dot_entry(found.name)) continue;
      const Descent d = descent_into(found, dir.size(), bare.size(), walked);
      if (d == Descent::too_long) break;
      if (d == Descent::leads_back) continue;
      if (!first_left) {
        first_left = true;
        continue;
      }
      if (waiting_.size() >= most_waiting_ ||
          entries_ready_.load(std::memory_order_relaxed) > most_entries_ready)
        return;
      std::string host_dir = listing.host_path(found.name);
      if (waiting_.count(host_dir) != 0) continue;
      auto reading = std::make_shared<Reading>();
      reading->pattern = std::string(dir) + found.name + "\\" + std::string(bare);
      reading->host_dir = host_dir;
      reading->walked = walked;
      reading->walked.push_back(found.identity);
      waiting_.emplace(std::move(host_dir), reading);
      if (!pool_) pool_.emplace(threads_);
      pool_->submit_ranked(
          [this, reading] {
            // Unless the walk came to it first and read it itself.
            int unstarted = 0;
            if (reading->stage.compare_exchange_strong(unstarted, 1)) read_ahead(*reading);
          },
          rank, WorkerPool::Wake::every_task);
    }
  }

  // The reading of host_dir made ahead (whose worker has offered the
  // directories below it already), or made now when no worker has started
  // it; none when it was not offered.
  enum class Taken { none, read_here, read_ahead };
  Taken take(const std::string& host_dir, dos::DirectoryListing& listing) {
    std::shared_ptr<Reading> reading;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = waiting_.find(host_dir);
      if (found == waiting_.end()) return Taken::none;
      reading = found->second;
      waiting_.erase(found);
    }
    if (claim(*reading)) {
      listing.read_at(reading->pattern, reading->host_dir);
      return Taken::read_here;
    }
    wait_for(*reading);
    entries_ready_.fetch_sub(reading->listing.entry_count(), std::memory_order_relaxed);
    listing = std::move(reading->listing);
    return Taken::read_ahead;
  }

  // After a walk: the readings it did not take are dropped (those being
  // read are waited for), so that nothing of it is left for the next.
  void finish_walk() {
    std::vector<std::shared_ptr<Reading>> left;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finishing_ = true;
      for (auto& [host_dir, reading] : waiting_) left.push_back(std::move(reading));
      waiting_.clear();
    }
    for (const std::shared_ptr<Reading>& reading : left)
      if (!claim(*reading)) wait_for(*reading);
    std::lock_guard<std::mutex> lock(mutex_);
    entries_ready_.store(0, std::memory_order_relaxed);
    entries_walked_ = 0;
    finishing_ = false;
  }

 private:
  struct Reading {
    std::string pattern;
    std::string host_dir;
    std::vector<dos::FileIdentity> walked;  // this directory's and those above
    dos::DirectoryListing listing;
    std::atomic<int> stage{0};  // 0 not started, 1 a worker's, 2 the walk's
    std::atomic<bool> done{false};
  };
  // Entries held in readings that are done and not yet taken, above which
  // nothing more is started (the walk then reads the rest itself).
  static constexpr std::size_t most_entries_ready = 16384;

  // Takes a reading no worker has started: true when it is the walk's now.
  static bool claim(Reading& reading) {
    int unstarted = 0;
    return reading.stage.compare_exchange_strong(unstarted, 2);
  }
  void wait_for(const Reading& reading) {
    // A reading being made is most often a small directory nearly done:
    // the walk looks again for a little while before it sleeps.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (!reading.done.load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() > until) {
        while (!pool_->wait_done(reading.done, std::chrono::milliseconds(50))) dos::check_break();
        return;
      }
      std::this_thread::yield();
    }
  }

  void read_ahead(Reading& reading) {
    reading.listing.read_at(reading.pattern, reading.host_dir);
    reading.listing.examine_entries();
    offer_below(reading.pattern, reading.listing.subdirectories(dir_attributes_),
                reading.listing, reading.walked, false);
    entries_ready_.fetch_add(reading.listing.entry_count(), std::memory_order_relaxed);
    pool_->mark_done(reading.done);
  }

  const int threads_;
  const std::size_t entries_alone_;
  const std::uint8_t dir_attributes_;
  const std::size_t most_waiting_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Reading>> waiting_;
  bool finishing_ = false;
  std::size_t entries_walked_ = 0;  // of the directories this walk offered from
  int64_t batches_ = 0;
  std::atomic<std::size_t> entries_ready_{0};
  // Last: destroyed first, so that no worker outlives what it reads into.
  std::optional<WorkerPool> pool_;
};

// The walk below one pattern; `walked` holds the identities of the
// directories being walked, from the top down to this one's parent.
// `below` is the pattern's directory when the walk found it (null at the
// top, whose directory part is resolved as typed).
int expand_below(const dos::Settings& settings, NameStore& store, const NameStore* exclusions,
                 std::string_view pattern, bool expand, bool recurse, int any_attributes,
                 int* hits, std::vector<dos::FileIdentity>& walked,
                 WalkAhead* ahead, const FoundDirectory* below = nullptr) {
  dos::check_break();
  if (!expand)
    return name_store_add(store, exclusions, uppercase_name(pattern), hits,
                          settings.message_stream);

  // The search takes '/' as a separator as well (as DOS does), so the found
  // names are joined to what the search actually looked in; otherwise
  // "SUB/*.TXT" would give SUB's files without their directory.
  const std::size_t dir_len = directory_part_size(pattern);
  const std::string dir(pattern.substr(0, dir_len));
  const std::string bare(pattern.substr(dir_len));

  // The search for subdirectories below goes over the same directory: it
  // is read once for both.
  dos::DirectoryListing listing;
  const WalkAhead::Taken taken =
      below != nullptr && ahead != nullptr ? ahead->take(below->host_path, listing)
                                           : WalkAhead::Taken::none;
  if (below != nullptr && taken == WalkAhead::Taken::none)
    listing.read_at(pattern, below->host_path);
  dos::DirectorySearch files;
  dos::FoundEntry entry;
  // A name without wildcards names one file: the entry with exactly the
  // spelling given, else the first in byte order that matches it.
  const bool one_file = !has_wildcards(bare);
  std::string chosen;
  for (bool found = files.find_first(settings, pattern, search_attributes(any_attributes), entry,
                                     &listing);
       found; found = files.find_next(entry)) {
    if ((entry.attributes & dos::attr_directory) && is_dot_entry(entry.name)) continue;
    if (one_file) {
      if (chosen.empty() || entry.name == bare) chosen = entry.name;
      continue;
    }
    if (add_found(settings, store, exclusions, dir, entry.name, hits) < 0) return -1;
  }
  if (!chosen.empty() && add_found(settings, store, exclusions, dir, chosen, hits) < 0) return -1;

  if (recurse) {
    walked.push_back(below != nullptr ? below->identity
                                      : dos::file_identity(dir.empty() ? std::string(".") : dir));
    const std::uint8_t dir_attributes = subdirectory_attributes(any_attributes);
    // (A ':' past a drive letter splits the pattern where the search does
    // not: the directories below are then looked up by their names.)
    const bool same_split = dir.find(':', 2) == std::string::npos;
    dos::DirectorySearch dirs;
    const bool found_any = dirs.find_first(settings, dir + "*.*", dir_attributes, entry, &listing);
    if (ahead != nullptr && same_split && taken != WalkAhead::Taken::read_ahead)
      ahead->offer_below(pattern, dirs.matches(), listing, walked, true);
    for (bool found = found_any; found; found = dirs.find_next(entry)) {
      if (!(entry.attributes & dos::attr_directory) || is_dot_entry(entry.name)) continue;
      const Descent d = descent_into(entry, dir.size(), bare.size(), walked);
      if (d == Descent::too_long) {
        // The rest of this directory's subdirectories are skipped; the walk
        // goes on in the directories above.
        print_path_too_long(settings, dir);
        walked.pop_back();
        return 0;
      }
      if (d == Descent::leads_back) {
        if (settings.message_stream) {
          std::fprintf(settings.message_stream, "Skipping %s: it leads back to a directory above it\n",
                       uppercase_name(dir + entry.name).c_str());
        }
        continue;
      }
      // The directory as the reading found it: its path and identity need
      // no second lookup of the names above it.
      const FoundDirectory child{listing.host_path(entry.name), entry.identity};
      // The spelling of the walk is kept: each directory below is searched
      // by its host name, and `bare` keeps the spelling that was typed.
      const std::string sub = dir + entry.name + "\\" + bare;
      if (expand_below(settings, store, exclusions, sub, true, true, any_attributes, hits, walked,
                       ahead, same_split ? &child : nullptr) < 0)
        return -1;
    }
    walked.pop_back();
  }
  return 0;
}

int expand_walking(const dos::Settings& settings, NameStore& store, const NameStore* exclusions,
                   std::string_view pattern, bool expand, bool recurse, int any_attributes,
                   int* hits, WalkAhead* ahead) {
  std::vector<dos::FileIdentity> walked;
  const int result = expand_below(settings, store, exclusions, pattern, expand, recurse,
                                  any_attributes, hits, walked, ahead);
  if (ahead != nullptr) ahead->finish_walk();
  return result;
}

// Makes the reading ahead of a file list's walks (or of one) in `ahead`:
// none on one thread, or when nothing is walked.
WalkAhead* walk_ahead_for(std::optional<WalkAhead>& ahead, bool expand, bool recurse,
                          int any_attributes, const WalkAheadSettings& walk_ahead) {
  if (!expand || !recurse || walk_ahead.threads < 2) return nullptr;
  return &ahead.emplace(walk_ahead, subdirectory_attributes(any_attributes));
}

}  // namespace

int expand_wildname(const dos::Settings& settings, NameStore& store,
                    const NameStore* exclusions, std::string_view pattern, bool expand,
                    bool recurse, int any_attributes, int* hits,
                    const WalkAheadSettings& walk_ahead) {
  std::optional<WalkAhead> ahead;
  return expand_walking(settings, store, exclusions, pattern, expand, recurse, any_attributes,
                        hits, walk_ahead_for(ahead, expand, recurse, any_attributes, walk_ahead));
}

void build_exclusion_list(NameLists& lists, const std::vector<std::string>& exclusion_names,
                          std::FILE* message_stream) {
  name_store_init(lists.exclusion_list, exclusion_list_limit, false);
  for (const std::string& name : exclusion_names)
    if (name_store_add(lists.exclusion_list, nullptr, name, nullptr, message_stream) < 0) break;
}

bool file_list_dup_check(const std::vector<std::string>& file_args,
                         const FileListSettings& settings) {
  if (settings.command == 'O') return false;
  return file_args.size() > 1 ||
         (!file_args.empty() && is_list_file_arg(file_args.front(), settings));
}

void build_file_list(const dos::Settings& settings, NameLists& lists,
                     const std::vector<std::string>& file_args,
                     const FileListSettings& s) {
  name_store_init(lists.file_list, s.name_limit, file_list_dup_check(file_args, s));
  name_store_init(lists.missing_list, missing_list_limit, false);
  lists.file_arg_hits.assign(file_args.size(), 0);
  const std::string prefix = s.adds_to_archive ? s.base_dir : std::string();
  // Exclusions are tested on disk names. The patterns kept by the other
  // commands are no names: members are tested by the member filter instead.
  const NameStore* exclusions = s.adds_to_archive ? &lists.exclusion_list : nullptr;

  // One set of threads for every walk of the list.
  std::optional<WalkAhead> ahead;
  WalkAhead* const reader =
      walk_ahead_for(ahead, s.adds_to_archive, s.recurse, s.any_attributes, s.walk_ahead);
  for (std::size_t i = 0; i < file_args.size(); ++i) {
    const std::string& arg = file_args[i];
    int result;
    if (is_list_file_arg(arg, s)) {
      result = add_list_file(settings, lists, exclusions, arg, s, prefix, lists.file_arg_hits[i],
                             reader);
    } else {
      if (s.command == 'O' && has_wildcards(arg)) refuse_wildnames();
      result = expand_walking(settings, lists.file_list, exclusions, prefix + arg,
                              s.adds_to_archive, s.recurse, s.any_attributes,
                              &lists.file_arg_hits[i], reader);
    }
    if (result < 0) break;
  }
}

void write_list_file(dos::File& list_file, const NameStore& file_list) {
  for (int i = 0; i < file_list.count(); ++i) {
    std::string line = file_list.full_name(i);
    line += '\n';
    if (!list_file.puts(line)) fatal_error(fatal::disk_full);
  }
  if (!list_file.flush()) fatal_error(fatal::disk_full);
}

void init_file_status(NameLists& lists) {
  try {
    lists.file_status.assign(static_cast<std::size_t>(lists.file_list.count()) + 1,
                             std::uint8_t{1});
  } catch (const std::bad_alloc&) {
    fatal_error(fatal::out_of_memory);
  }
}

int build_archive_list(const dos::Settings& settings, NameLists& lists,
                       std::string_view archive_name, std::string_view spelling,
                       bool adds_to_archive, bool recurse, int any_attributes, int& exit_code,
                       std::uint64_t& error_count) {
  name_store_init(lists.archive_list, archive_list_limit, false);
  if (spelling.empty()) spelling = archive_name;
  if (adds_to_archive) {
    name_store_add(lists.archive_list, nullptr, uppercase_name(archive_name), nullptr,
                   settings.message_stream, spelling);
  } else {
    expand_wildname(settings, lists.archive_list, nullptr, spelling, true, recurse,
                    any_attributes, nullptr);
  }
  if (lists.archive_list.empty()) {
    std::fprintf(settings.message_stream, "Can't find %s\n", std::string(archive_name).c_str());
    exit_code = exit_cannot_open;  // set even over an earlier status
    ++error_count;
  }
  return lists.archive_list.count();
}

void report_unmatched(std::FILE* message_stream, const std::vector<std::string>& file_args,
                      const NameLists& lists, int& exit_code, std::uint64_t& error_count) {
  const auto report = [&](const std::string& name) {
    std::fprintf(message_stream, "Can't find %s\n", name.c_str());
    ++error_count;
    if (exit_code == 0) exit_code = exit_warning;
  };
  for (std::size_t i = 0; i < file_args.size(); ++i) {
    const int hits = i < lists.file_arg_hits.size() ? lists.file_arg_hits[i] : 0;
    if (hits == 0 && file_args[i] != "...") report(file_args[i]);
  }
  for (int i = 0; i < lists.missing_list.count(); ++i) report(lists.missing_list.full_name(i));
}

}  // namespace ekv::select
