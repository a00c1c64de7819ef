/*
 * Folds case, splits paths and compares DOS names as plain strings. Letter case is folded in
 * uppercase_char alone, so the comparisons ignore it for a to z and keep other bytes distinct.
 * normalized_start measures the prefix to drop and normalize_match_name cuts it off, so both agree
 * on where the compared name begins.
 */
#include "base/name_match.h"

namespace ekv::select {

char uppercase_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string uppercase_name(std::string_view name) {
  std::string out(name);
  uppercase_in_place(out);
  return out;
}

void uppercase_in_place(std::string& name) {
  for (char& c : name) c = uppercase_char(c);
}

std::size_t split_path(std::string_view path, std::string* dir, std::string* bare) {
  std::size_t cut = path.find_last_of("\\:");
  std::size_t dir_len = (cut == std::string_view::npos) ? 0 : cut + 1;
  if (dir) dir->assign(path.substr(0, dir_len));
  if (bare) bare->assign(path.substr(dir_len));
  return dir_len;
}

bool match_wildname(std::string_view name, std::string_view pattern) {
  // Needed for names with several dots: without it the second '*' would stop at the second '.' of
  // A.B.C and leave .C unmatched.
  if (pattern == "*.*") return true;
  std::size_t n = 0;
  std::size_t p = 0;
  while (p < pattern.size()) {
    char pc = pattern[p];
    if (pc == '*') {
      while (n < name.size() && name[n] != '.') ++n;
      // Whatever stands between '*' and the next '.' of the pattern is
      // ignored: A*B.TXT behaves as A*.TXT.
      while (p < pattern.size() && pattern[p] != '.') ++p;
      continue;
    }
    if (pc == '?') {
      if (n < name.size() && name[n] != '.') ++n;
      ++p;
      continue;
    }
    if (pc == '.' && n == name.size()) {  // ABC. and ABC.* match ABC
      ++p;
      continue;
    }
    if (n == name.size() || uppercase_char(name[n]) != uppercase_char(pc)) return false;
    ++n;
    ++p;
  }
  // Characters left over in the name mean no match: a lone '*' stops at the '.' of A.TXT, so it
  // matches only names without a '.'.
  return n == name.size();
}

bool has_listed_suffix(std::string_view name, std::string_view suffix_list) {
  std::size_t pos = 0;
  while (pos < suffix_list.size()) {
    while (pos < suffix_list.size() && suffix_list[pos] == '.') ++pos;
    std::size_t end = suffix_list.find('.', pos);
    if (end == std::string_view::npos) end = suffix_list.size();
    std::string_view piece = suffix_list.substr(pos, end - pos);
    pos = end;
    if (piece.empty()) continue;
    // Nine characters besides the '.': a piece ABCDEFGHIJ is looked for as .ABCDEFGHI.
    if (piece.size() > 9) piece = piece.substr(0, 9);
    std::string suffix(1, '.');
    suffix += uppercase_name(piece);
    if (name.size() < suffix.size()) continue;
    std::string_view tail = name.substr(name.size() - suffix.size());
    if (uppercase_name(tail) == suffix) return true;
  }
  return false;
}

std::size_t normalized_start(std::string_view path, int full_path, bool compare_raw) {
  if (compare_raw || full_path == 1) return 0;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
    rest.remove_prefix(2);
  if (full_path != 2) {
    if (rest.starts_with("..\\"))
      rest.remove_prefix(3);
    else if (rest.starts_with(".\\"))
      rest.remove_prefix(2);
    if (rest.starts_with("\\")) rest.remove_prefix(1);
  }
  // With full_path 0, C:\DIR\A.TXT loses the drive and then the '\', which gives 3; with 2 it
  // loses only the drive, which gives 2.
  return path.size() - rest.size();
}

std::string normalize_match_name(std::string_view path, int full_path, bool compare_raw) {
  path.remove_prefix(normalized_start(path, full_path, compare_raw));
  return compare_raw ? std::string(path) : uppercase_name(path);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (uppercase_char(a[i]) != uppercase_char(b[i])) return false;
  return true;
}

}  // namespace ekv::select
