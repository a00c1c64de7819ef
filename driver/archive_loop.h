// The archive loop: every archive the archive argument stands for, every
// volume of each, and every member of each volume handed to the command.
#pragma once

#include "run/context.h"

namespace ekv::driver {

// Whether the archive loop carries out the (normalised) command.
bool has_command_operations(char command);

// Runs the command on every entry of archive_list, in order.
void process_archive_list(Context& ctx);

// The archive named in run.archive_name and, with -v, its further volumes.
void process_archive_volumes(Context& ctx);

// One archive file or volume. Returns normally in every case but a fatal
// error, including when the user stopped a listing at a page prompt.
void process_archive(Context& ctx);

// The file name of volume `volume_number` of an archive: the last two
// characters replaced by the number ("%02d"), or the last three ("%03d")
// when the character before the last two is a digit; volume 0 is the name
// itself.
std::string volume_name(const std::string& archive_name, int volume_number);

// The number that follows a volume name: its last two (or three) characters
// read as a number, plus 1; 1 when they are not digits.
int next_volume_number(const std::string& volume_file_name);

}  // namespace ekv::driver
