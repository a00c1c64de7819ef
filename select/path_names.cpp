/*
 * Edits path names in place to switch separators, complete a directory and strip blanks, and
 * settles which of two spellings to use by asking the disk.
 */
#include "select/path_names.h"

#include "dos/dos_names.h"

#include <algorithm>

namespace ekv::select {

bool to_slash_separators(std::string& name) {
  if (name.find('/') != std::string::npos) return false;
  std::replace(name.begin(), name.end(), '\\', '/');
  return true;
}

void to_backslash_separators(std::string& name) {
  std::replace(name.begin(), name.end(), '/', '\\');
}

void append_dir_separator(std::string& path) {
  // After "C:" a '\' would turn the drive's current directory into its root.
  if (!path.empty() && path.back() != '\\' && path.back() != ':') path += '\\';
}

void trim_blanks(std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  text.erase(0, start);
}

std::string typed_lookup_name(const std::string& shown, const std::string& typed) {
  // An empty or equal typed name is settled without a disk lookup.
  if (typed.empty() || typed == shown) return shown;
  return dos::file_exists(typed) != 0 ? typed : shown;
}

}  // namespace ekv::select
