/*
 * Answers what kind of command a letter is by searching a constant table from the top. Each row
 * gives its flags by position, in the order of the CommandKind fields, so reordering that struct
 * means reordering the rows as well.
 */
#include "cmdline/command_kinds.h"

namespace ekv::cmdline {
namespace {

// letter, takes_base_dir, adds_files, changes_archive, creates_archive
constexpr CommandKind kCommandKinds[] = {
    {'A', true, true, true, true},     {'B', true, false, false, false},
    {'C', false, false, true, false},  {'D', false, false, true, false},
    {'E', true, false, false, false},  {'F', true, true, true, false},
    {'G', false, false, true, false},  {'I', false, false, false, false},
    {'J', true, true, true, true},     {'K', false, false, true, false},
    {'L', false, false, false, false}, {'M', true, true, true, true},
    {'N', false, false, true, false},  {'O', false, false, true, false},
    {'P', false, false, false, false}, {'R', false, false, true, false},
    {'S', false, false, false, false}, {'T', false, false, false, false},
    {'U', true, true, true, true},     {'V', false, false, false, false},
    {'W', false, false, false, false}, {'X', true, false, false, false},
    {'Y', false, false, true, false},  {'Z', false, false, true, false},
};

}  // namespace

// The match is exact, so 'a' finds nothing. The pointer leads into the constant table and stays
// valid for the run.
const CommandKind* command_kind(char letter) {
  for (const CommandKind& kind : kCommandKinds) {
    if (kind.letter == letter) return &kind;
  }
  return nullptr;
}

}  // namespace ekv::cmdline
