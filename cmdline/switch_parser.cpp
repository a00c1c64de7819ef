// The switch grammar: one switch argument at a time updates the options.
//
// A switch argument is the switch character followed by letters. Each letter
// is looked up in one of three tables: the main one, or the j or h table
// after the shift letter J or H. A letter that takes a value consumes the
// rest of the argument when a value is there; any other letter is a flag
// that a following '+', '-' or digit sets, or that is toggled otherwise.
#include <cstring>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/name_match.h"
#include "cmdline/cmdline_internal.h"
#include "cmdline/options.h"

namespace ekv::cmdline {
namespace {

// The first two strings run in parallel: the position found in letters is also the index into
// max_digits, so both must keep the same length and order. value_letters is searched by itself and
// its order does not matter.
struct LetterTable {
  const char* letters;
  const char* max_digits;  // the highest digit each letter accepts
  const char* value_letters;  // letters that take a value
};

// Read by position: B is the fourth letter and the fourth digit is 3, so -b accepts digits 0 to 3,
// while C stands over a 0 and accepts only 0.
constexpr LetterTable kMainTable{"JHABCDEFGIKLMNOPQRSTUVWXYZ?!$+#&*",
                                 "001301100200000100210000000000011", "GLMOTVWXZ!$+"};
// J is listed here as well, so a second J toggles the shift off and later letters are read from
// the main table again. H is an ordinary letter in this table, not a shift.
constexpr LetterTable kJTable{"JABCDEFGHIKLMNOPQRSTUVWXYZ", "01301111000010000102010000",
                              "CDHINPQSWXYZ"};
// H is listed so that it can switch its own shift off. J is not, so a J after the H shift is
// refused.
constexpr LetterTable kHTable{"HACDEILSUWXZ", "000010000100", "CDXZ"};

// The assertions repeat the literals instead of reading the tables, so a letter added to a table
// has to be added here too.
static_assert(sizeof("JHABCDEFGIKLMNOPQRSTUVWXYZ?!$+#&*") ==
              sizeof("001301100200000100210000000000011"));
static_assert(sizeof("JABCDEFGHIKLMNOPQRSTUVWXYZ") == sizeof("01301111000010000102010000"));
static_assert(sizeof("HACDEILSUWXZ") == sizeof("000010000100"));

// The two shift flags live for one argument.
struct Shift {
  // A Flag like the option fields, so that main_flag and j_flag can return its address and
  // parse_switch can set, clear or toggle it by the same code.
  Flag j = 0;
  Flag h = 0;
};

// Names the whole argument, not the letter that failed. Callers rely on it not returning: they go
// on to use the value they have just checked.
[[noreturn]] void invalid_switch(const std::string& arg) {
  fatal_error(fatal::invalid_switch, arg.c_str());
}

// Maps a letter to the field that parse_switch then changes through the pointer. Each letter of
// kMainTable needs a case here, because the caller does not test for null before writing.
Flag* main_flag(Options& o, Shift& s, char letter) {
  switch (letter) {
    case 'J': return &s.j;
    case 'H': return &s.h;
    case 'A': return &o.any_attributes;
    case 'B': return &o.backup_mode;
    case 'C': return &o.skip_time_check;
    case 'D': return &o.delete_files;
    case 'E': return &o.exclude_paths;
    case 'F': return &o.freshen;
    case 'G': return &o.garble_on;
    case 'I': return &o.progress_mode;
    case 'K': return &o.keep_bak;
    case 'L': return &o.write_list;
    case 'M': return &o.method_given;
    case 'N': return &o.only_new;
    case 'O': return &o.date_after_mode;
    case 'P': return &o.path_match;
    case 'Q': return &o.query_each;
    case 'R': return &o.recurse;
    case 'S': return &o.archive_stamp;
    case 'T': return &o.type_given;
    case 'U': return &o.update;
    case 'V': return &o.volumes;
    case 'W': return &o.use_work_dir;
    case 'X': return &o.exclusions_given;
    case 'Y': return &o.assume_yes;
    case 'Z': return &o.archive_comment;
    case '?': return &o.help_wanted;
    case '!': return &o.list_files_on;
    case '$': return &o.volume_label;
    case '+': return &o.no_env_switches;
    case '#': return &o.select_by_number;
    case '&': return &o.batch_crit_errors;
    case '*': return &o.quiet_output;
  }
  return nullptr;
}

// The counterpart for kJTable, under the same rule: a letter in the table without a case would
// have parse_switch write through a null pointer.
Flag* j_flag(Options& o, Shift& s, char letter) {
  switch (letter) {
    case 'J': return &s.j;
    case 'A': return &o.comment_display;
    case 'B': return &o.backup_type_op;
    case 'C': return &o.count_limit_on;
    case 'D': return &o.disk_space_on;
    case 'E': return &o.make_sfx;
    case 'F': return &o.full_path;
    case 'G': return &o.select_backups;
    case 'H': return &o.huffman_size_on;
    case 'I': return &o.index_on;
    case 'K': return &o.keep_temp;
    case 'L': return &o.filespecs_only;
    case 'M': return &o.max_compression;
    case 'N': return &o.restart_on;
    case 'O': return &o.unique_names;
    case 'P': return &o.pause_screens;
    case 'Q': return &o.string_param_on;
    case 'R': return &o.recover;
    case 'S': return &o.store_suffixes_on;
    case 'T': return &o.test_temp;
    case 'U': return &o.unix_paths;
    case 'V': return &o.verbose;
    case 'W': return &o.output_name_on;
    case 'X': return &o.start_pos_on;
    case 'Y': return &o.query_letters_on;
    case 'Z': return &o.file_comment;
  }
  return nullptr;
}

Flag* h_flag(Options& o, Shift& s, char letter) {
  switch (letter) {
    case 'H': return &s.h;
    case 'A': return &o.ignore_readonly;
    case 'C': return &o.start_command_on;
    case 'D': return &o.debug_on;
    case 'E': return &o.envelope_mode;
    case 'I': return &o.index_detail;
    case 'L': return &o.list_error;
    case 'S': return &o.no_sharing;
    case 'U': return &o.update_volumes;
    case 'W': return &o.search_display;
    case 'X': return &o.default_ext_on;
  }
  return nullptr;  // hz is always a value switch
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A number of a value: optional sign, decimal digits, and with `allow_k` an
// optional K (x 1000). Parsing stops at the first other character, as the
// C library's atol does. A value that does not fit 32 bits is refused.
std::int64_t switch_number(const std::string& text, std::size_t& pos, bool allow_k,
                           const std::string& arg) {
  bool negative = false;
  // A sign with no digits after it is accepted and gives 0, as does text that starts with another
  // character.
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::int64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    // Checked after every digit, so value is at most 2147483647 before the next multiplication by
    // ten and cannot overflow 64 bits. The check is on the magnitude, so -2147483648 is refused as
    // well.
    if (value > 0x7FFFFFFF) invalid_switch(arg);
    ++pos;
  }
  if (allow_k && pos < text.size() && (text[pos] == 'K' || text[pos] == 'k')) {
    // The product needs its own check: 2147483K gives 2147483000 and passes, 2147484K gives
    // 2147484000 and is refused.
    value *= 1000;
    if (value > 0x7FFFFFFF) invalid_switch(arg);
    ++pos;
  }
  return negative ? -value : value;
}

// For values that are a number alone. The end position is dropped, so characters after the number
// are ignored: "12abc" gives 12.
std::int64_t switch_number(const std::string& text, bool allow_k, const std::string& arg) {
  std::size_t pos = 0;
  return switch_number(text, pos, allow_k, arg);
}

// Reads the value as a run of items, each advancing pos by at least one character, so the loop
// ends. For -vvw1440 the value is "vw1440": the beep is set, then whole files, then the size 1440,
// which becomes 1457000 at the end.
void parse_volume_value(Options& o, const std::string& value, const std::string& arg) {
  o.volumes = 1;
  std::size_t pos = 0;
  while (pos < value.size()) {
    char c = select::uppercase_char(value[pos]);
    if (c == 'V') {
      o.volume_beep = 1;
      ++pos;
    } else if (c == 'W') {
      o.whole_files = 1;
      ++pos;
    } else if (c == 'A') {
      // Replaces the 1 set at the top. The size is only a starting value: a number later in the
      // same argument overwrites it, while a number before the A is lost.
      o.volumes = 2;
      o.volume_size = 10000;
      ++pos;
    } else if (c == 'R') {
      ++pos;
      // pos is passed by reference, so the loop resumes behind the number. An R without digits
      // sets the reserve to 0, and a negative one is refused.
      std::int64_t n = switch_number(value, pos, true, arg);
      if (n < 0) invalid_switch(arg);
      o.volume_reserve = static_cast<std::int32_t>(n);
    } else if (c == 'S' || c == 'Z') {
      // The command runs to the end of the argument, so S and Z come last.
      o.volume_command_mode = c == 'S' ? 1 : 2;
      o.volume_command = value.substr(pos + 1);
      break;
    } else if (c >= '0' && c <= '9') {
      o.volume_size = static_cast<std::int32_t>(switch_number(value, pos, true, arg));
    } else {
      invalid_switch(arg);
    }
  }
  // Done after the loop so that the K is already applied: -v360 becomes 362000, but -v360K is
  // 360000 and stays so. A size left by an earlier -v is not changed again, since no result is
  // itself an alias.
  o.volume_size = volume_size_alias(o.volume_size);
  o.volume_reserve = volume_size_alias(o.volume_reserve);
}

// -t digit [g] [f] [.ext...]
void parse_type_value(Options& o, const std::string& value, const std::string& arg) {
  // value[0] exists because parse_switch passes T on only with a non-empty rest. The parts are
  // read in fixed order, G before F before the extensions. For -t1gf.c.h, type_given becomes 4,
  // the list is ".c.h" with type 1, and given_file_type is 0.
  if (value[0] != '0' && value[0] != '1') invalid_switch(arg);
  Flag digit = static_cast<Flag>(value[0] - '0');
  std::size_t pos = 1;
  o.type_given = 1;
  bool graphics = false;
  if (pos < value.size() && select::uppercase_char(value[pos]) == 'G') {
    graphics = true;
    o.type_given = 2;
    ++pos;
  }
  if (pos < value.size() && select::uppercase_char(value[pos]) == 'F') {
    o.type_given = graphics ? 4 : 3;
    ++pos;
  }
  if (pos < value.size() && value[pos] == '.') {
    o.type_ext_list = value.substr(pos);
    o.type_ext_value = digit;
    o.given_file_type = 0;
  } else {
    o.given_file_type = digit;
  }
}

// -o [date], -od [days], -ob [date]; "-od-" and "-ob-" switch them off.
void parse_date_value(Options& o, const std::string& value) {
  // Only splits the text; the dates are checked later by parse_date_string, through
  // set_date_limits. A lone sign after -o does not get here, as parse_switch treats it as a flag,
  // but in -ob- the sign follows the B and is handled here. An empty text stands for today.
  char first = select::uppercase_char(value[0]);
  std::string rest = value.substr(1);
  if (first == 'B') {
    o.date_before_on = rest == "-" ? 0 : 1;
    o.date_before_text = rest == "+" || rest == "-" ? std::string() : rest;
  } else if (first == 'D') {
    o.date_after_mode = rest == "-" ? 0 : 2;
    o.date_after_text = rest == "+" || rest == "-" ? std::string() : rest;
  } else {
    o.date_after_mode = 1;
    // The whole value is kept, not rest, because its first character already belongs to the date.
    o.date_after_text = value;
  }
}

// Stores the value and also sets the flag that main_flag would return, since parse_switch returns
// without touching the flag. The value is never empty here, so the cases may read value[0].
void apply_main_value(SwitchState& state, Options& o, char letter, const std::string& value,
                      const std::string& arg, const FileProbe& probe) {
  switch (letter) {
    case 'G':
      o.garble_on = 1;
      o.garble_password = value;
      break;
    case 'L':
      o.write_list = 1;
      o.list_file_name = value;
      break;
    case 'M':
      // Only the first character counts: -m12 is method 1.
      if (value[0] < '0' || value[0] > '4') invalid_switch(arg);
      o.method_given = 1;
      o.pack_method = static_cast<Flag>(value[0] - '0');
      break;
    case 'O':
      parse_date_value(o, value);
      break;
    case 'T':
      parse_type_value(o, value, arg);
      break;
    case 'V':
      parse_volume_value(o, value, arg);
      break;
    case 'W':
      o.use_work_dir = 1;
      o.work_dir = value;
      break;
    case 'X':
      add_exclusion(state, o, value, probe);
      break;
    case 'Z':
      o.archive_comment = 1;
      o.archive_comment_file = value;
      break;
    case '!':
      o.list_files_on = 1;
      o.list_char = select::uppercase_char(value[0]);
      break;
    case '$':
      // Accepts a single letter, with or without a colon: "c" and "c:" pass, "cd" does not.
      if (!is_ascii_letter(value[0]) || (value.size() > 1 && value != std::string(1, value[0]) + ":"))
        invalid_switch(arg);
      o.volume_label = 1;
      o.label_drive = select::uppercase_char(value[0]);
      break;
    case '+':
      // Acted on by the pre-scan; kept so the record shows it.
      o.env_var_name = select::uppercase_name(value);
      break;
  }
}

// As for the main letters, the value is not empty and each case sets its own flag. Ranges are
// checked before the narrowing casts, so a number too large for its field ends the run instead of
// wrapping.
void apply_j_value(Options& o, char letter, const std::string& value, const std::string& arg) {
  switch (letter) {
    case 'C': {
      std::int64_t n = switch_number(value, false, arg);
      if (n < 0 || n > 32767) invalid_switch(arg);
      o.count_limit_on = 1;
      o.count_limit = static_cast<std::int16_t>(n);
      break;
    }
    case 'D':
      o.disk_space_on = 1;
      // A negative number is let through here, unlike in the other numeric cases that set a limit
      // or position.
      o.disk_space_min = static_cast<std::int32_t>(switch_number(value, true, arg));
      break;
    case 'H': {
      std::int64_t n = switch_number(value, false, arg);
      if (n < 2048 || n > 65535) invalid_switch(arg);
      o.huffman_size_on = 1;
      o.huffman_size = static_cast<std::uint16_t>(n);
      break;
    }
    case 'I':
      o.index_on = 1;
      o.index_file = value;
      break;
    case 'N':
      o.restart_on = 1;
      o.restart_name = value;
      break;
    case 'P': {
      std::int64_t n = switch_number(value, false, arg);
      if (n > 32767) invalid_switch(arg);
      o.pause_screens = 1;
      // Zero or a negative number still turns the pauses on but leaves the page size as it was.
      if (n > 0) o.page_size = static_cast<std::int16_t>(n);
      break;
    }
    case 'Q':
      o.string_param_on = 1;
      o.string_param = value;
      break;
    case 'S':
      o.store_suffixes_on = 1;
      o.store_suffixes = value;
      break;
    case 'W':
      o.output_name_on = 1;
      o.output_name = value;
      break;
    case 'X': {
      std::int64_t n = switch_number(value, true, arg);
      if (n < 0) invalid_switch(arg);
      o.start_pos_on = 1;
      o.start_pos = static_cast<std::int32_t>(n);
      break;
    }
    case 'Y':
      o.query_letters_on = 1;
      set_query_letters(o, value, arg);
      break;
    case 'Z':
      o.file_comment = 1;
      o.file_comment_file = value;
      break;
  }
}

// D, X and Z can arrive with an empty value or a lone sign, so D and X check for themselves. C
// arrives only with a real value.
void apply_h_value(Options& o, char letter, const std::string& value, const std::string& arg) {
  switch (letter) {
    case 'C':
      o.start_command_on = 1;
      o.start_command = value;
      break;
    case 'D':
      if (value.empty()) invalid_switch(arg);
      o.debug_on = 1;
      o.debug_letters = value;
      break;
    case 'X':
      // Wants a dot and at least one character after it, so "." alone is refused.
      if (value.size() < 2 || value[0] != '.') invalid_switch(arg);
      o.default_ext_on = 1;
      o.default_exts = value;
      break;
    case 'Z':
      o.hz_text = value;
      break;
  }
}

}  // namespace

// The letters are kept as typed and compared exactly, so case matters.
bool has_debug_letter(const Options& options, char letter) {
  return options.debug_letters.find(letter) != std::string::npos;
}

// Looks only at the first occurrence of the letter, and digits must follow it directly: with
// "v12t", v gives 12 and t gives false. On false, number is left unchanged.
bool debug_letter_number(const Options& options, char letter, std::int32_t& number) {
  const std::string& text = options.debug_letters;
  std::size_t pos = text.find(letter);
  if (pos == std::string::npos || pos + 1 >= text.size() || text[pos + 1] < '0' ||
      text[pos + 1] > '9')
    return false;
  std::int64_t value = 0;
  for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + (text[pos] - '0');
    if (value > 0x7FFFFFFF) return false;
  }
  number = static_cast<std::int32_t>(value);
  return true;
}

// Changes the state as well as answering: the first argument that begins with '-' or '/' fixes the
// switch character for the rest of the run. After -a, an argument /b is no switch.
bool is_switch(SwitchState& state, const std::string& arg) {
  if (state.switches_off || arg.empty()) return false;
  if (state.switch_char != 0) return arg[0] == state.switch_char;
  if (arg[0] == '-' || arg[0] == '/') {
    state.switch_char = arg[0];
    return true;
  }
  return false;
}

// Expects an argument that is_switch accepted, and skips its first character unchecked. In -jvja,
// j turns the shift on, v toggles verbose, the second j turns the shift off and a toggles
// any_attributes from the main table.
void parse_switch(SwitchState& state, Options& options, const std::string& arg,
                  const FileProbe& probe) {
  // The switch character doubled, "--" or "//", ends the switches: is_switch refuses every later
  // argument.
  if (arg.size() == 2 && arg[0] == arg[1]) {
    state.switches_off = true;
    return;
  }
  Shift shift;
  std::size_t pos = 1;
  while (pos < arg.size()) {
    char letter = select::uppercase_char(arg[pos]);
    // Chosen anew for each letter, since the letter before may have changed a shift.
    const LetterTable& table = shift.j ? kJTable : shift.h ? kHTable : kMainTable;
    // strchr also finds the terminating zero, so a zero character in the argument has to be kept
    // out or it would count as a table letter.
    const char* entry = letter != 0 ? std::strchr(table.letters, letter) : nullptr;
    if (entry == nullptr) invalid_switch(arg);
    int max_digit = table.max_digits[entry - table.letters] - '0';

    std::string rest = arg.substr(pos + 1);
    // A lone sign is a flag setting, not a value: -w- switches the flag off, while -w-x makes "-x"
    // the value.
    bool present = !rest.empty() && rest != "+" && rest != "-";
    bool takes_value = std::strchr(table.value_letters, letter) != nullptr;
    // hd, hx and hz take the rest even when it is empty or a lone sign.
    bool always_value = &table == &kHTable && (letter == 'D' || letter == 'X' || letter == 'Z');
    if (takes_value && (present || always_value)) {
      if (&table == &kMainTable) {
        apply_main_value(state, options, letter, rest, arg, probe);
      } else if (&table == &kJTable) {
        apply_j_value(options, letter, rest, arg);
      } else {
        apply_h_value(options, letter, rest, arg);
      }
      // The value took the whole rest, so a letter with a value is the last of its argument.
      return;
    }

    Flag* field = &table == &kMainTable ? main_flag(options, shift, letter)
                  : &table == &kJTable  ? j_flag(options, shift, letter)
                                        : h_flag(options, shift, letter);
    ++pos;
    char next = pos < arg.size() ? arg[pos] : '\0';
    if (next == '+') {
      *field = 1;
      ++pos;
    } else if (next == '-') {
      *field = 0;
      ++pos;
    } else if (next >= '0' && next <= '3') {
      // The digit is stored plus one, so that 0 still means off: -e0 stores 1, the same as -e+,
      // and -b3 stores 4. The debug letter s lifts the table's limit, but only if it was given
      // before this switch. A digit above 3 is not taken here and fails as the next letter.
      if (next - '0' > max_digit && !has_debug_letter(options, 's')) invalid_switch(arg);
      *field = static_cast<Flag>(next - '0' + 1);
      ++pos;
    } else {
      // Not consumed: the character is read as the next letter.
      *field = *field ? 0 : 1;
    }
  }
}

// Follows the sign and toggle rules of parse_switch but takes no digits: "d+n-k" sets the first
// field, clears the second and toggles the third. arg serves only for the error message.
void set_query_letters(Options& options, const std::string& letters, const std::string& arg) {
  std::size_t pos = 0;
  while (pos < letters.size()) {
    Flag* field = nullptr;
    switch (select::uppercase_char(letters[pos])) {
      case 'A': field = &options.no_append_query; break;
      case 'C': field = &options.no_mkdir_query; break;
      case 'D': field = &options.no_delete_query; break;
      case 'K': field = &options.no_space_query; break;
      case 'N': field = &options.no_newname_query; break;
      case 'O': field = &options.no_overwrite_query; break;
      case 'R': field = &options.flush_before_query; break;
      case 'S': field = &options.no_scan_query; break;
      case 'V': field = &options.no_volume_query; break;
      case 'Y': field = &options.single_key_answers; break;
      // Does not return, so field is never null below the switch.
      default: invalid_switch(arg);
    }
    ++pos;
    char next = pos < letters.size() ? letters[pos] : '\0';
    if (next == '+') {
      *field = 1;
      ++pos;
    } else if (next == '-') {
      *field = 0;
      ++pos;
    } else {
      *field = *field ? 0 : 1;
    }
  }
}

// Only these exact numbers are replaced; any other size, zero included, comes back unchanged.
std::int32_t volume_size_alias(std::int32_t size) {
  switch (size) {
    case 360: return 362000;
    case 720: return 730000;
    case 1200: return 1213000;
    case 1440: return 1457000;
  }
  return size;
}

}  // namespace ekv::cmdline
