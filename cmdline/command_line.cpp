// The command line as a whole: the pre-scan, the default switches from the
// environment, the classification of the words, the archive extension and
// the checks that remap commands and refuse switch combinations.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/name_match.h"
#include "cmdline/cmdline_internal.h"
#include "cmdline/command_kinds.h"
#include "cmdline/options.h"

namespace ekv::cmdline {
namespace {

constexpr std::size_t kMaxName = 511;  // 512-byte name buffers
constexpr std::size_t kMaxExtension = 5;

// Takes the flag as a pointer to member, so one lookup serves each column of the table. A letter
// without a row, 0 included, answers false.
bool is_kind(char letter, bool CommandKind::*property) {
  const CommandKind* kind = command_kind(letter);
  return kind != nullptr && kind->*property;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim_blanks(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Splits ".ext1.ext2" into ".EXT1" and ".EXT2"; each piece keeps at most
// five characters after its dot.
std::vector<std::string> default_extension_list(const std::string& text) {
  // Text before the first dot is skipped. ".ZIP.PAKFILES" gives ".ZIP" and, cut to five
  // characters, ".PAKFI".
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '.') {
      ++pos;
      continue;
    }
    std::size_t end = text.find('.', pos + 1);
    if (end == std::string::npos) end = text.size();
    std::size_t length = std::min(end - pos - 1, kMaxExtension);
    pieces.push_back(select::uppercase_name(text.substr(pos, length + 1)));
    pos = end;
  }
  return pieces;
}

void uppercase_and_convert(std::string& name, bool unix_paths) {
  select::uppercase_in_place(name);
  if (unix_paths) slashes_to_backslashes(name);
}

}  // namespace

void slashes_to_backslashes(std::string& name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
}

// Runs through the words with a switch state of its own, so neither the switch character it
// settles on nor a "--" carries over to the later full parse. Switches other than those tested
// here are passed over.
Prescan prescan_arguments(const std::vector<std::string>& args) {
  Prescan pre;
  SwitchState state;
  for (const std::string& arg : args) {
    if (!is_switch(state, arg)) {
      // Takes the first letter of a longer word too; classify_arguments is where a command must be
      // a single character.
      if (pre.command == 0 && !arg.empty()) pre.command = select::uppercase_char(arg[0]);
      continue;
    }
    if (arg.size() == 2 && arg[1] == arg[0]) {
      state.switches_off = true;
    } else if (arg.size() >= 2 && arg[1] == '+') {
      if (arg.size() > 2) {
        pre.env_var_name = arg.substr(2);
      } else {
        pre.no_env_switches = true;
      }
    } else if (arg.size() == 2 && arg[1] == '&') {
      pre.batch_crit_errors = true;
    } else if (arg.size() == 2 && arg[1] == '*') {
      pre.quiet_output = 1;
    } else if (arg.size() == 3 && arg[1] == '*' && arg[2] == '1') {
      pre.quiet_output = 2;
    }
  }
  select::uppercase_in_place(pre.env_var_name);
  // S has to be tested beside P because check_command_switches, which turns S into P, runs later.
  pre.messages_to_stderr = pre.command == 'P' || pre.command == 'S';
  return pre;
}

void apply_prescan(Options& options, const Prescan& pre) {
  // -+, -& and -* are parsed again with the other switches; only the name
  // of the variable must be known before that.
  options.env_var_name = pre.env_var_name;
}

void apply_environment_switches(SwitchState& state, Options& options, const Prescan& pre,
                                std::FILE* message_stream, const FileProbe& probe) {
  if (pre.no_env_switches) return;
  apply_environment_text(state, options, pre, std::getenv(pre.env_var_name.c_str()),
                         message_stream, probe);
}

void apply_environment_text(SwitchState& state, Options& options, const Prescan& pre,
                            const char* value, std::FILE* message_stream,
                            const FileProbe& probe) {
  if (pre.no_env_switches || value == nullptr) return;
  std::string text(value);
  // An empty value counts as absent (DOS cannot even hold one).
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return;
  // Leading spaces go first, since the first character left decides between switches and a file
  // name.
  text.erase(0, first);
  std::string shown_name = pre.env_var_name;
  if (text[0] != '-' && text[0] != '/') {
    // The value names a configuration file: a "+ " line for every command
    // and a line per command letter; the command's own switches come first.
    std::string file_name = text;
    std::vector<std::string> lines;
    if (!probe.read_lines(file_name, lines)) fatal_error(fatal::cannot_open, file_name.c_str());
    std::string global_switches;
    std::string command_switches;
    bool found_global = false;
    bool found_command = false;
    // Scans up to the first line for the current command, so a "+ " line counts when it stands
    // above that line. Of several "+ " lines the first is used.
    for (const std::string& line : lines) {
      if (line.size() < 2 || line[1] != ' ') continue;
      if (!found_global && line[0] == '+') {
        // Keeps the blank after '+', which separates the two parts when they are joined: "A -jm"
        // and "+ -r" give "-jm -r".
        global_switches = line.substr(1);
        found_global = true;
      } else if (pre.command != 0 && select::uppercase_char(line[0]) == pre.command) {
        command_switches = line.substr(2);
        found_command = true;
        break;
      }
    }
    text = command_switches + global_switches;
    if (found_global || found_command) shown_name = file_name;
  }
  std::fprintf(message_stream, "Using environment variable: %s=%s\n", shown_name.c_str(),
               text.c_str());

  std::size_t pos = 0;
  // The last word sets pos to the size plus one, which ends the loop. Two spaces in a row give an
  // empty word, which is_switch gets to see as well.
  while (pos <= text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    if (is_switch(state, word)) parse_switch(state, options, word, probe);
    pos = end + 1;
  }

  // The command line chooses its own switch character, except with -ju,
  // where '/' is kept free for paths. A "--" in the defaults does not turn
  // off the command line's switches.
  if (!options.unix_paths) state.switch_char = 0;
  state.switches_off = false;
}

// Switches and words are handled in one pass from left to right, so a -ju on the command line
// affects the words after it, not those before. The first plain word is the command, the second
// the archive, and the rest are a base directory or file names.
Classified classify_arguments(SwitchState& state, Options& options,
                              const std::vector<std::string>& args, CommandLine& cl,
                              const FileProbe& probe) {
  bool command_seen = false;
  for (const std::string& arg : args) {
    if (is_switch(state, arg)) {
      parse_switch(state, options, arg, probe);
      continue;
    }
    if (!command_seen) {
      command_seen = true;
      // A word of any length but one becomes 0, which no table row has, so "AB" or an empty word
      // is refused.
      char letter = arg.size() == 1 ? select::uppercase_char(arg[0]) : 0;
      if (command_kind(letter) == nullptr) {
        cl.invalid_word = arg;
        return Classified::invalid_command;
      }
      cl.given_command = letter;
      cl.command = letter;
      continue;
    }
    std::string name = arg;
    if (options.unix_paths) slashes_to_backslashes(name);
    if (!cl.archive_given) {
      cl.archive_name = name.substr(0, kMaxName);
      cl.archive_given = true;
      continue;
    }
    // A base directory can be taken only while there is no file name and no other base directory.
    // After that, "SRC\" is an ordinary file argument.
    if (cl.file_args.empty() && cl.base_dir.empty() && !name.empty()) {
      char last = name.back();
      if (last == '\\' || last == ':') {
        cl.base_dir = name;
        continue;
      }
      // A name without that ending must pass the disk test, and for commands such as D or L it
      // stays a file argument. The added '\' keeps base_dir ending in '\' or ':'.
      if (is_kind(cl.given_command, &CommandKind::takes_base_dir) && name != "..." &&
          name.find_first_of("?*") == std::string::npos && probe.is_directory(name)) {
        cl.base_dir = name + "\\";
        continue;
      }
    }
    if (cl.file_args.size() >= static_cast<std::size_t>(max_file_args))
      fatal_error(fatal::arg_table_overflow);
    cl.file_args.push_back(name);
  }
  return Classified::ok;
}

namespace {

// The archive name as given with its extension: a trailing '.' removed, or
// the default extension (the first of -hx that exists) appended when the
// bare name has none.
std::string archive_with_extension(std::string name, const Options& options,
                                   const FileProbe& probe) {
  // "BACKUP." asks for a name with no extension at all and becomes "BACKUP".
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
    return name;
  }
  if (name.find('.', select::split_path(name)) != std::string::npos) return name;
  std::vector<std::string> extensions;
  if (options.default_ext_on) extensions = default_extension_list(options.default_exts);
  if (extensions.empty()) return name + ".EKV";
  // Probed in upper case but returned as typed, so the caller still has the spelling. For "data"
  // with ".ZIP.PAK", if only DATA.PAK exists, the result is "data.PAK".
  const std::string upper = select::uppercase_name(name);
  for (const std::string& extension : extensions) {
    if (probe.file_exists(upper + extension)) return name + extension;
  }
  return name + extensions.front();
}

}  // namespace

void apply_default_extension(CommandLine& cl, const Options& options, const FileProbe& probe) {
  // Must run once for each command line: "BACKUP." becomes "BACKUP", and a second call without -hx
  // would make that "BACKUP.EKV". The spelling is stored before the upper-casing, which would lose
  // it.
  cl.archive_spelling = archive_with_extension(cl.archive_name, options, probe);
  cl.archive_name = cl.archive_spelling;
  select::uppercase_in_place(cl.archive_name);
}

// Fills o.typed first, because the upper-casing below overwrites the fields it copies from.
void convert_switch_names(Options& o, CommandLine& cl) {
  bool unix_paths = o.unix_paths != 0;
  const auto keep_typed = [unix_paths](const std::string& name, std::string& typed) {
    typed = name;
    if (unix_paths) slashes_to_backslashes(typed);
  };
  keep_typed(o.list_file_name, o.typed.list_file_name);
  keep_typed(o.work_dir, o.typed.work_dir);
  keep_typed(o.output_name, o.typed.output_name);
  keep_typed(o.archive_comment_file, o.typed.archive_comment_file);
  keep_typed(o.file_comment_file, o.typed.file_comment_file);
  keep_typed(o.index_file, o.typed.index_file);
  uppercase_and_convert(cl.base_dir, unix_paths);
  uppercase_and_convert(o.index_file, unix_paths);
  uppercase_and_convert(o.hz_text, unix_paths);
  uppercase_and_convert(o.list_file_name, unix_paths);
  uppercase_and_convert(o.restart_name, unix_paths);
  uppercase_and_convert(o.work_dir, unix_paths);
  uppercase_and_convert(o.output_name, unix_paths);
  uppercase_and_convert(o.archive_comment_file, unix_paths);
  uppercase_and_convert(o.file_comment_file, unix_paths);
  // Compared with names, but never paths themselves.
  select::uppercase_in_place(o.store_suffixes);
  select::uppercase_in_place(o.type_ext_list);
  select::uppercase_in_place(o.default_exts);
}

void check_command_switches(CommandLine& cl, Options& o) {
  char& command = cl.command;
  // Commands that are other commands with a switch.
  if (command == 'M') {
    // M goes on through the A test below, so M with -f ends as F and still has the added files
    // deleted.
    command = 'A';
    o.delete_files = 2;
  }
  if (command == 'A') {
    // With both -f and -u, the second test wins and the command is U.
    if (o.freshen) command = 'F';
    if (o.update) command = 'U';
  }
  switch (command) {
    case 'K':
      command = 'D';
      o.select_backups = 2;
      break;
    case 'Y':
      o.select_backups = 1;
      break;
    // B is flagged so that the -d test below leaves it an extraction instead of turning it into D.
    case 'B':
      command = 'E';
      cl.batch_command_mode = true;
      if (o.output_name.empty()) {
        o.output_name_on = 1;
        o.output_name = "EKVTEMP.$$$";
      }
      break;
    case 'S':
      command = 'P';
      cl.print_paged = true;
      break;
    case 'P':
      cl.print_paged = o.pause_screens != 0;
      break;
    case 'V':
      command = 'L';
      cl.verbose_list = true;
      break;
    case 'X':
      command = 'E';
      cl.full_path_extract = true;
      break;
  }
  // Comes after the switch so that X, by now E, is covered too. The value 10 marks this form of D,
  // which may go without file arguments.
  if (command == 'E' && o.delete_files && !cl.batch_command_mode) {
    command = 'D';
    o.delete_files = 10;
  }

  // What the command needs.
  cl.adds_to_archive = is_kind(command, &CommandKind::adds_files);
  if (!cl.archive_given) fatal_error(fatal::archive_name_missing);
  // Has to stand before "*.*" is filled in further down; otherwise a D without names would pass
  // and stand for "*.*".
  if (command == 'D' && cl.file_args.empty() && o.delete_files != 10)
    fatal_error(fatal::delete_argument_missing);
  if (cl.adds_to_archive && o.volumes && o.volume_size < 10000) fatal_error(fatal::invalid_volume_size);
  if (cl.adds_to_archive && cl.archive_name.find_first_of("?*") != std::string::npos)
    fatal_error(fatal::cannot_open, cl.archive_name.c_str());

  // Switches that conflict or lack their file name.
  if ((o.test_temp == 2 || o.test_temp == 3) && o.exclude_paths)
    fatal_error(fatal::test_temp_conflict, "-e or -e1");
  if (o.use_work_dir && o.work_dir.empty()) fatal_error(fatal::filename_missing, "-w");
  if (o.output_name_on && o.output_name.empty())
    fatal_error(fatal::filename_missing, "-jw");
  if (o.write_list && o.list_file_name.empty())
    fatal_error(fatal::filename_missing, "-l");
  if (o.index_on && o.index_file.empty()) fatal_error(fatal::filename_missing, "-ji");
  // Without a name, -jn takes it from the -ji index file.
  if (o.restart_on && o.restart_name.empty() && o.index_file.empty())
    fatal_error(fatal::filename_missing, "-jn");
  // By now B and X are E, so they are refused as well; the other commands get past this test
  // without a file name.
  if (o.archive_comment && o.archive_comment_file.empty() && command == 'E')
    fatal_error(fatal::filename_missing, "-z");

  // What the self-extractors can hold.
  if (o.make_sfx) {
    if (o.method_given && o.pack_method == 4) fatal_error(fatal::sfx_invalid_method);
    // Text type counts whether it was set for all files or for a list of extensions, and only the
    // small self-extractor refuses it.
    bool text_mode = o.type_given && (o.given_file_type == 1 || o.type_ext_value == 1);
    if (o.make_sfx == 2 && text_mode)
      fatal_error(fatal::sfx_small_text_mode);
    if (o.make_sfx == 2 && o.garble_on) fatal_error(fatal::sfx_small_garbled);
    if (o.volumes) fatal_error(fatal::sfx_with_volumes);
    // A self-extractor is made by the commands that write a new archive.
    if (!is_kind(command, &CommandKind::changes_archive)) fatal_error(fatal::sfx_invalid_use);
  }

  // Defaults that depend on the rest.
  if (cl.file_args.empty()) cl.file_args.push_back("*.*");
  if (!o.method_given) o.pack_method = 1;
  o.debug_no_output = has_debug_letter(o, 'n');
  cl.keep_unfinished_output = o.recover != 0;
  // file_args holds at least "*.*" here and at most 64 names, so the limit becomes 1 to 64 and
  // fits 16 bits.
  if (o.count_limit_on && o.count_limit == 0)
    o.count_limit = static_cast<std::int16_t>(cl.file_args.size());
  // -$ without a drive takes it from the base directory: "B:\SRC\" gives 'B', while a base
  // directory without a drive leaves 0.
  if (o.volume_label && o.label_drive == 0 && cl.base_dir.size() >= 2 && cl.base_dir[1] == ':') {
    char drive = select::uppercase_char(cl.base_dir[0]);
    if (drive >= 'A' && drive <= 'Z') o.label_drive = drive;
  }
}

void add_exclusion(SwitchState& state, Options& o, const std::string& value,
                   const FileProbe& probe) {
  // The flag is kept in SwitchState, so when the environment text and the command line share one
  // state, the names from both add up.
  if (!state.exclusions_started) {
    state.exclusions_started = true;
    o.exclusion_names.clear();
  }
  o.exclusions_given = 1;
  // The list form depends on the -! setting in force at this point. "-x!skip.lst" reads skip.lst,
  // where a line "  *.obj " adds "*.OBJ" and a blank line adds nothing.
  if (o.list_files_on && !value.empty() && value[0] == o.list_char) {
    std::string file_name = value.substr(1);
    if (file_name.empty()) fatal_error(fatal::filename_missing, "-x");
    if (o.unix_paths) slashes_to_backslashes(file_name);
    std::vector<std::string> lines;
    if (!probe.read_lines(file_name, lines)) fatal_error(fatal::cannot_open, file_name.c_str());
    for (const std::string& line : lines) {
      std::string name = trim_blanks(line);
      if (name.empty()) continue;
      uppercase_and_convert(name, o.unix_paths != 0);
      o.exclusion_names.push_back(name);
    }
    return;
  }
  std::string name = value;
  uppercase_and_convert(name, o.unix_paths != 0);
  o.exclusion_names.push_back(name);
}

void finish_exclusions(Options& options) {
  // An -x that ended off can leave names behind, so they are dropped here.
  if (!options.exclusions_given) options.exclusion_names.clear();
  // Temporary archives are never selected.
  options.exclusion_names.push_back("EKVTEMP.$??");
}

}  // namespace ekv::cmdline
