// What kind of command each command letter is, in one table: whether its
// first word after the archive may name a base directory, whether it adds
// files, whether it writes a new archive (through the rewrite transaction;
// these are also the commands a self-extractor can be made with), and
// whether a missing archive is a new one rather than an error. The archive
// loop's table of per-command operations (driver/archive_loop.cpp) rests on
// it.
#pragma once

namespace ekv::cmdline {

struct CommandKind {
  char letter = 0;
  bool takes_base_dir = false;   // A B E F J M U X
  bool adds_files = false;       // A F J M U
  bool changes_archive = false;  // A C D F G J K M N O R U Y Z
  bool creates_archive = false;  // A J M U
};

// The kind of a command letter (upper case), or null when the letter is no
// command.
const CommandKind* command_kind(char letter);

}  // namespace ekv::cmdline
