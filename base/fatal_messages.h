// Every fatal message of the program, with the exit status it sets: call
// sites name the message (fatal_error(fatal::disk_full)), so each text and
// its status are written once, here. A message not named for a status of
// its own ends the run with 2.
#pragma once

#include "base/fatal_error.h"

namespace ekv::fatal {

// Files and disks.
inline constexpr FatalMessage<const char*> cannot_open{"Can't open %s", exit_cannot_open};
// An empty argument list makes conversions_match demand a text without conversions: a %s slipped
// in here, or a percent sign that is not doubled, stops the compile instead of reading an argument
// nobody passed.
inline constexpr FatalMessage<> read_failed{"Can't read file or unexpected end of file", exit_fatal};
// Status 5 is shared with folder_not_synced, so a batch file that tests for 5 cannot tell a failed
// write from an archive that is already updated; only the text differs.
inline constexpr FatalMessage<> disk_full{"Can't write file. Disk full?", exit_disk_full};
// The new archive is in place, but the rename may not survive a crash.
inline constexpr FatalMessage<const char*> folder_not_synced{
    "%s is updated, but its folder could not be synced", exit_disk_full};
// %ld needs a long. The parameter type of fatal_error is fixed by this declaration, so an int
// position is widened before it reaches the variadic call.
inline constexpr FatalMessage<long> cannot_seek{"Can't seek to position %ld in file", exit_fatal};
inline constexpr FatalMessage<const char*> cannot_delete{"Can't delete %s", exit_fatal};
// The old name goes first, the new one second. Both are text to the compile-time check, so swapped
// arguments would compile and print a misleading message.
inline constexpr FatalMessage<const char*, const char*> cannot_rename{"Can't rename %s to %s",
                                                                      exit_fatal};
// The temp file goes first, then the archive; as with cannot_rename, the check cannot tell the two
// names apart.
inline constexpr FatalMessage<const char*, const char*> cannot_copy_temp{
    "Can't copy temp %s to archive %s", exit_fatal};
// The text brings its own newline, and the framed form adds another after it. The status is 2, not
// the 5 of disk_full, so a script testing for 5 does not see this case.
inline constexpr FatalMessage<> not_enough_space{"Not enough free disk space!\n", exit_fatal};
inline constexpr FatalMessage<> out_of_memory{"Out of memory", exit_no_memory};
// Shares status 8 with out_of_memory; only the text tells the two apart.
inline constexpr FatalMessage<> out_of_near_memory{"Out of near memory", exit_no_memory};
inline constexpr FatalMessage<> signal_failed{"Signal failed", exit_fatal};

// Archives and their headers.
inline constexpr FatalMessage<const char*> not_an_archive{"%s is not an EKV archive",
                                                          exit_not_archive};
inline constexpr FatalMessage<> bad_header{"Bad header", exit_fatal};
// The only message here that sets status 3. A bad_header ends with 2, so the choice between the
// two decides what a batch file sees.
inline constexpr FatalMessage<> header_crc_error{"Header CRC error!", exit_crc_error};
inline constexpr FatalMessage<> invalid_comment_header{"Invalid comment header", exit_fatal};
inline constexpr FatalMessage<> invalid_volume_sequence{"Invalid multiple volume file sequence",
                                                        exit_fatal};
// The only message here that sets status 4. Like not_enough_space it ends in a newline of its own,
// in addition to the one from the frame.
inline constexpr FatalMessage<> possibly_secured{"Skipping a possible EKV-SECURED archive\n",
                                                 exit_security};
// Ends with 2 although the text speaks of security; status 4 stays with possibly_secured.
inline constexpr FatalMessage<> envelope_key_bad{"Bad or missing SECURITY key", exit_fatal};
inline constexpr FatalMessage<> dictionary_too_large{"Dictionary too large", exit_fatal};
inline constexpr FatalMessage<> size_too_large{"size too large", exit_fatal};

// The command line.
inline constexpr FatalMessage<> archive_name_missing{"Archive name argument missing",
                                                     exit_user_error};
inline constexpr FatalMessage<> delete_argument_missing{"Delete argument missing",
                                                        exit_user_error};
inline constexpr FatalMessage<const char*> filename_missing{"Missing filename argument for %s",
                                                            exit_user_error};
inline constexpr FatalMessage<> password_missing{"Password option missing", exit_user_error};
inline constexpr FatalMessage<> arg_table_overflow{"Arg table overflow", exit_user_error};
inline constexpr FatalMessage<> invalid_volume_size{"Invalid volume size", exit_user_error};
inline constexpr FatalMessage<const char*> invalid_date{"Invalid date string: %s",
                                                        exit_user_error};
// The switch is passed as an argument of %s and never becomes part of the format, so a percent
// sign typed by the user prints as itself.
inline constexpr FatalMessage<const char*> invalid_switch{"Invalid switch: %s", exit_user_error};
inline constexpr FatalMessage<> bad_command_syntax{"Bad command syntax", exit_user_error};
inline constexpr FatalMessage<const char*> test_temp_conflict{"Can't use -jt1 or -jt2 with %s",
                                                              exit_user_error};
inline constexpr FatalMessage<> no_search_strings{"No strings were entered", exit_user_error};
// From here to the end of this group the status is 2, while the command-line messages above set 7.
// A new message placed here needs its status chosen, not copied from a neighbour.
inline constexpr FatalMessage<const char*> invalid_parameter{"Invalid parameter string: %s",
                                                             exit_fatal};
inline constexpr FatalMessage<> passwords_differ{"Passwords did not match!", exit_fatal};
inline constexpr FatalMessage<> nothing_to_do{"Nothing to do", exit_fatal};

// Self-extractors.
inline constexpr FatalMessage<> sfx_invalid_method{"Not a valid method for SFX", exit_fatal};
inline constexpr FatalMessage<> sfx_volume_label{"Volume labels are not allowed for SFX",
                                                 exit_fatal};
inline constexpr FatalMessage<> sfx_small_text_mode{
    "Text mode (-t1) files are not allowed for LITEX", exit_fatal};
inline constexpr FatalMessage<> sfx_small_garbled{"Garbled files are not allowed for LITEX",
                                                  exit_fatal};
inline constexpr FatalMessage<> sfx_with_volumes{"Can't use -v with self-extraction", exit_fatal};
// All the self-extractor messages set 2, even those about switches, so they do not count as the
// user errors that end with 7.
inline constexpr FatalMessage<> sfx_invalid_use{"Invalid use of self-extraction switch",
                                                exit_fatal};

// Commands.
inline constexpr FatalMessage<unsigned long> errors_found{"Found %5lu error(s)!", exit_fatal};
inline constexpr FatalMessage<> order_needs_plain_names{
    "Must specify only non-wildnames for order command", exit_fatal};
inline constexpr FatalMessage<> order_count_mismatch{"Order command file count mismatch",
                                                     exit_fatal};
inline constexpr FatalMessage<> cannot_order_volumes{"Can't order a multiple volume archive",
                                                     exit_fatal};
// Sets 2, whereas cannot_open sets 6; reporting a missing restart file through the other message
// would change the exit status.
inline constexpr FatalMessage<const char*> restart_file_not_found{"Can't find restart file: %s",
                                                                  exit_fatal};
inline constexpr FatalMessage<> restart_info_not_found{"Can't find restart information",
                                                       exit_fatal};

// Features not built yet.
inline constexpr FatalMessage<int> command_not_available{"Command %c is not yet available",
                                                         exit_fatal};
inline constexpr FatalMessage<> temp_test_not_available{"Switch -jt is not yet available",
                                                        exit_fatal};

// A failure no layer turned into one of the messages above (its text as
// the library gave it).
inline constexpr FatalMessage<const char*> unexpected_failure{"%s", exit_fatal};

}  // namespace ekv::fatal
