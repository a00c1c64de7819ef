// Small operations on DOS path names shared by several commands.
#pragma once

#include <string>

namespace ekv::select {

// Turns every '\' into '/' and returns true, unless the name already holds a
// '/': then it is left alone and the result is false (the header records
// which separator a stored name uses).
bool to_slash_separators(std::string& name);

// Turns every '/' into '\' (names from headers with '/' separators, -ju).
void to_backslash_separators(std::string& name);

// Appends '\' to a non-empty path that does not end in '\' or ':'.
void append_dir_separator(std::string& path);

// Removes blanks and tabs at both ends; an all-blank text becomes empty.
void trim_blanks(std::string& text);

// The name to use for a file the user named: the typed spelling when a file
// of that name exists in any case (the host entry with exactly that spelling
// then wins over other spellings of its letters), otherwise the shown
// upper-case name, under which a new file is made.
std::string typed_lookup_name(const std::string& shown, const std::string& typed);

}  // namespace ekv::select
