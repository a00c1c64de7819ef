// Name matching: every decision whether a name falls under an argument.
// Pure string work on DOS names ('\' and ':' end the directory part); no
// disk access, no program-wide state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ekv::select {

// Upper-cases a..z; bytes from 128 up stay as they are.
char uppercase_char(char c);
std::string uppercase_name(std::string_view name);
void uppercase_in_place(std::string& name);

// Length of the directory part of a path: everything up to and including
// the last '\' or ':' (0 when there is neither). Copies the directory part
// and/or the bare name when the pointers are given.
std::size_t split_path(std::string_view path, std::string* dir = nullptr,
                       std::string* bare = nullptr);

// Wildcard match of a bare name against a bare pattern by the DOS 8.3 rules
// (applied to names of any length): '*' runs to the next '.', '?' matches
// nothing at a '.' or at the end, "*.*" matches every name. Case-insensitive.
bool match_wildname(std::string_view name, std::string_view pattern);

// True when the name (upper-cased) ends with one of the suffixes of the list.
// The list is split at '.'; each piece (at most 9 characters) is taken with a
// '.' in front, so ".ZOO.LZH" and "ZOO.LZH" both give .ZOO and .LZH.
bool has_listed_suffix(std::string_view name, std::string_view suffix_list);

// How member names and file-list names are prepared before they are
// compared: full_path 1 (-jf) keeps the path, 2 (-jf1) drops only a drive,
// 0 also drops one leading "..\" or ".\" and then one leading '\'.
// compare_raw (-hd y) skips the whole step. The result is upper-cased.
std::string normalize_match_name(std::string_view path, int full_path,
                                 bool compare_raw = false);

// How many leading characters normalize_match_name drops. They always lie
// within the directory part.
std::size_t normalized_start(std::string_view path, int full_path, bool compare_raw = false);

// Equality after upper-casing both sides.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace ekv::select
