#include "select/list_entry.h"

#include <cstring>

#include "base/name_match.h"

namespace ekv::select {

namespace {

// Reads a decimal number at pos, advancing it; no digits give 0.
long read_number(std::string_view text, std::size_t& pos) {
  long value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (value < 100000000L) value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return value;
}

// An entry N or N-M of -# against the member's sequence number.
bool selects_by_number(std::string_view entry, long sequence) {
  std::size_t pos = 0;
  while (pos < entry.size() && (entry[pos] == ' ' || entry[pos] == '\t')) ++pos;
  const long first = read_number(entry, pos);
  if (pos < entry.size() && entry[pos] == '-') {
    ++pos;
    const long last = read_number(entry, pos);
    return sequence >= first && sequence <= last;
  }
  return sequence == first;
}

bool backup_refused(int select_backups, bool member_is_backup) {
  return (select_backups == 0 && member_is_backup) ||
         (select_backups == 2 && !member_is_backup);
}

// -p1: the directory of the entry is a prefix of the member's name, and the
// path component that follows it matches the entry's bare name.
bool selects_subtree(std::string_view member, std::string_view entry_dir,
                     std::string_view entry_bare, bool exact) {
  if (member.size() < entry_dir.size()) return false;
  const std::string_view start = member.substr(0, entry_dir.size());
  if (exact ? start != entry_dir : !equal_ignoring_case(start, entry_dir)) return false;
  std::string_view rest = member.substr(entry_dir.size());
  const std::size_t end = rest.find('\\');
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return match_wildname(rest, entry_bare);
}

}  // namespace

int find_list_entry(const ListMatchSettings& settings, const NameStore& file_list,
                    const std::vector<std::uint8_t>& file_status, const MemberRef& member) {
  const bool only_pending = settings.adding_command || settings.order_command;
  const bool exact = settings.compare_raw;
  const std::string m = normalize_match_name(member.file_name, settings.full_path, exact);
  const std::size_t dm = split_path(m);
  const std::string_view m_dir = std::string_view(m).substr(0, dm);
  const std::string_view m_bare = std::string_view(m).substr(dm);
  // Stored names are upper case already, so comparing the entries without
  // upper-casing copies of them gives the same answers.
  const auto same_dir = [exact](std::string_view a, std::string_view b) {
    return exact ? a == b : equal_ignoring_case(a, b);
  };

  if (settings.adding_command) {
    if ((member.archive_is_backup && member.is_backup) ||
        backup_refused(settings.select_backups, member.is_backup))
      return 0;
  } else if (!settings.select_by_number &&
             backup_refused(settings.select_backups, member.is_backup)) {
    return 0;
  }

  std::size_t base_len = 0;
  if (settings.adding_command && settings.exclude_paths == 2)
    base_len = settings.base_dir.size() -
               normalized_start(settings.base_dir, settings.full_path, exact);

  const auto eligible = [&](int i) {
    const std::uint8_t status = static_cast<std::size_t>(i) < file_status.size()
                                    ? file_status[static_cast<std::size_t>(i)]
                                    : std::uint8_t{status_pending};
    return status == status_pending || (status == status_done && !only_pending);
  };
  const auto selects = [&](int i) {
    // The normalized entry: the dropped prefix lies within the directory.
    std::string_view s_dir = file_list.dir_name(i);
    s_dir.remove_prefix(normalized_start(s_dir, settings.full_path, exact));
    const std::string_view s_bare = file_list.bare_name(i);
    const std::size_t ds = s_dir.size();
    if (settings.adding_command) {
      if (settings.exclude_paths == 1) return match_wildname(m, s_bare);
      return ds >= base_len && ds - base_len == dm && same_dir(s_dir.substr(base_len), m_dir) &&
             match_wildname(m_bare, s_bare);
    }
    if (settings.select_by_number) {
      std::string number(s_dir);
      number += s_bare;
      return selects_by_number(number, member.sequence);
    }
    if (settings.path_match == 2) return selects_subtree(m, s_dir, s_bare, exact);
    if (settings.path_match == 0 && ds == 0) return match_wildname(m_bare, s_bare);
    return ds == dm && same_dir(s_dir, m_dir) && match_wildname(m_bare, s_bare);
  };

  if (settings.adding_command) {
    // An adding run looks up every member of the archive in a list that may
    // hold a million names: the entries without wildcards are found by the
    // name their bare name is matched against, the others tried in order,
    // and the lowest entry that selects the member is the scan's answer.
    const std::string_view matched = settings.exclude_paths == 1 ? std::string_view(m) : m_bare;
    int found = -1;
    for (int i = file_list.first_plain_match(matched); i >= 0; i = file_list.next_plain_match(i)) {
      if (eligible(i) && selects(i)) {
        found = i;
        break;
      }
    }
    for (const std::uint32_t other : file_list.other_entries()) {
      const int i = static_cast<int>(other);
      if (found >= 0 && i > found) break;
      if (eligible(i) && selects(i)) {
        found = i;
        break;
      }
    }
    return found + 1;
  }

  for (int i = 0; i < file_list.count(); ++i) {
    if (only_pending && static_cast<std::size_t>(i) < file_status.size()) {
      // Command O marks the entries it has done: the next pending one is
      // found by a byte search instead of an entry-by-entry walk over them.
      const void* next = std::memchr(file_status.data() + i, status_pending,
                                     file_status.size() - static_cast<std::size_t>(i));
      const std::size_t at = next == nullptr
                                 ? file_status.size()
                                 : static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) -
                                                            file_status.data());
      if (at >= static_cast<std::size_t>(file_list.count())) break;
      i = static_cast<int>(at);
    }
    if (eligible(i) && selects(i)) return i + 1;
  }
  return 0;
}

}  // namespace ekv::select
