// The options record and the command-line front end.
//
// One Options field per switch, tagged with its letters and grouped by the
// subsystem that reads it. Flag fields are 16-bit: 0 off, 1 on, 1 + d after
// a digit d ("-jm1" gives jm 2). Text values are never absent: an unset text
// is the empty string. All defaults below are what a field holds when its
// switch is not given.
//
// How the program entry uses this file, in order:
//
//   1. Prescan pre = prescan_arguments(args);
//        choose the message stream (pre.messages_to_stderr), reopen standard
//        output on "NUL" when pre.quiet_output, batch critical-error mode
//        when pre.batch_crit_errors.
//   2. Options options; apply_prescan(options, pre);
//        with no argument words: short help, exit 0.
//   3. SwitchState state;   // fresh: no switch character fixed yet
//      apply_environment_switches(state, options, pre, message_stream);
//        reads the variable pre.env_var_name (skipped for -+ alone) and
//        prints "Using environment variable: %s=%s\n" on the given stream.
//   4. CommandLine cl;
//      if (classify_arguments(state, options, args, cl) == Classified::invalid_command)
//        print "Invalid command: %s\n\n" with cl.invalid_word on the message
//        stream, the short help, exit 7.
//   5. if (cl.archive_given) apply_default_extension(cl, options);
//   6. (driver: -& batch mode, command I, -? full help)
//   7. convert_switch_names(options, cl);
//   8. check_command_switches(cl, options);
//   9. (driver: -hc start command)
//  10. finish_exclusions(options);      // adds "EKVTEMP.$??"
//  11. set_date_limits(options, now);   // -o, -od, -ob
//
// `args` are the argument words after the program name. Every refusal goes
// through ekv::fatal_error (throws ekv::RunExit) with the program's message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace ekv::cmdline {

using Flag = std::int16_t;

constexpr int max_file_args = 64;  // a 65th is "Arg table overflow"

struct Options {
  // ---- File selection (select/) ----
  Flag any_attributes = 0;   // -a, -a1: 1 hidden/system/read-only too, 2 also directories
  Flag backup_mode = 0;      // -b..-b3: 1 archive bit set, 2 and reset, 3 only reset, 4 keep bit
  Flag exclude_paths = 0;    // -e, -e1: 1 bare names, 2 leave base_dir out of stored names
  Flag path_match = 0;       // -p, -p1: 1 match full paths, 2 a path and everything below
  Flag recurse = 0;          // -r: recurse subdirectories
  Flag exclusions_given = 0; // -x: an exclusion name or list file was given
  // -x name / -x!list: names added so far, upper-cased, in order. After
  // finish_exclusions it is the whole exclusion list, "EKVTEMP.$??" last.
  std::vector<std::string> exclusion_names;
  Flag list_files_on = 1;    // -!: arguments starting with list_char are list files
  char list_char = '!';      // -!c: the list-file character (upper-cased)
  Flag select_by_number = 0; // -#: arguments N or N-M select members by number
  Flag write_list = 0;       // -l name: write the file list to a file
  std::string list_file_name;
  Flag full_path = 0;        // -jf, -jf1: 1 path as specified, 2 minus the drive
  Flag select_backups = 0;   // -jg, -jg1: 1 backup members too, 2 only them
  Flag restart_on = 0;       // -jn [name]: restart at the named file
  std::string restart_name;
  Flag list_error = 0;       // -hl: unmatched list-file names are errors

  // ---- Dates (-o, -od, -ob) ----
  Flag date_after_mode = 0;      // -o [date] 1, -od [days] 2, -od- / -o- 0
  std::string date_after_text;   // -o YYMMDDHHMMSS, or the days of -od
  Flag date_before_on = 0;       // -ob [date]; -ob- clears it
  std::string date_before_text;
  std::uint32_t date_after = 0;  // packed DOS date/time, set by set_date_limits
  std::uint32_t date_before = 0;

  // ---- Adding and packing (commands/add, pack/) ----
  Flag skip_time_check = 0;  // -c: no date comparison when updating or extracting
  Flag delete_files = 0;     // -d, -d1: 1 delete added files asking, 2 without (M), 10 E/X with -d
  Flag freshen = 0;          // -f: freshen existing files (A becomes F)
  Flag update = 0;           // -u: new and newer files (A becomes U)
  Flag only_new = 0;         // -n: only files missing on the other side
  Flag method_given = 0;     // -m digit: method 0..4
  Flag pack_method = 1;
  Flag max_compression = 0;  // -jm, -jm1: 1 maximum, 2 faster maximum
  Flag huffman_size_on = 0;  // -jh N: 2048..65535
  std::uint16_t huffman_size = 16384;
  Flag store_suffixes_on = 0;  // -js [list]: store these suffixes uncompressed
  std::string store_suffixes = ".EKV.ZIP.PAK.ARC.LZH";
  // -t digit [g] [f] [.ext...]: file type. type_given 1 plain, 2 with g,
  // 3 with f, 4 with g and f. With an extension list the digit goes to
  // type_ext_value and given_file_type stays 0.
  Flag type_given = 0;
  Flag given_file_type = 0;
  std::string type_ext_list;
  Flag type_ext_value = 0;
  Flag garble_on = 0;          // -g text, -g?: garble password ("?" prompts)
  std::string garble_password;
  Flag backup_type_op = 0;     // -jb..-jb3: 1 set archive type, 2 reset, 3 unmark, 4 mark
  Flag make_sfx = 0;           // -je, -je1: 1 self-extractor, 2 the small one
  Flag index_detail = 0;       // -hi: detailed index lines
  Flag ignore_readonly = 0;    // -ha: clear attributes before writing
  Flag no_sharing = 0;         // -hs: no file-sharing modes
  Flag volume_label = 0;       // -$ [drive[:]]: store or restore the volume label
  char label_drive = 0;        // upper-case letter, 0 none

  // ---- Volumes (-v) ----
  Flag volumes = 0;                // -v: 1 on, 2 detect space (-va)
  std::int32_t volume_size = 0;    // -v N[K]; 360/720/1200/1440 are aliases
  std::int32_t volume_reserve = 0; // -vr N[K]: space kept free on the first volume
  Flag volume_beep = 0;            // -vv: bell between volumes
  Flag whole_files = 0;            // -vw: keep files whole within a volume
  Flag volume_command_mode = 0;    // -vs[cmd] 1 with prompt, -vz[cmd] 2 without echo
  std::string volume_command;
  Flag update_volumes = 0;         // -hu: allow updating multi-volume archives

  // ---- Archive rewrite (commands/transaction) ----
  Flag keep_bak = 0;           // -k: keep the old archive as .BAK
  Flag archive_stamp = 0;      // -s..-s2: 1 newest member, 2 keep original, 3 set
  Flag use_work_dir = 0;       // -w dir: build the temporary archive there
  std::string work_dir;
  Flag keep_temp = 0;          // -jk: keep the temporary archive on error
  Flag test_temp = 0;          // -jt..-jt2: 1 CRC, 2 CRC and contents, 3 added files only
  Flag recover = 0;            // -jr, -jr1: recover broken (1) / badly broken (2)
  Flag start_pos_on = 0;       // -jx N[K]: start reading the archive at N
  std::int32_t start_pos = 0;
  Flag envelope_mode = 0;      // -he, -he1: 1 skip envelope test, 2 problem is an error

  // ---- Comments (-z, -jz, -ja) ----
  Flag archive_comment = 0;    // -z file: archive comment ("NUL" strips)
  std::string archive_comment_file;
  Flag file_comment = 0;       // -jz file: file comments ("NUL" strips)
  std::string file_comment_file;
  Flag comment_display = 0;    // -ja, -ja1: 1 with control characters, 2 not shown

  // ---- Extraction (commands/extract, unpack/) ----
  Flag unique_names = 0;       // -jo: unique numbered names / ask before updating
  Flag output_name_on = 0;     // -jw name: extract to this file
  std::string output_name;
  Flag disk_space_on = 0;      // -jd N[K]: keep N bytes free
  std::int32_t disk_space_min = 0;
  Flag string_param_on = 0;    // -jq text: B's command, W's search parameter
  std::string string_param;
  Flag search_display = 0;     // -hw, -hw1: 1 scrolling lines, 2 only matches

  // ---- Console (console/) ----
  Flag progress_mode = 0;      // -i..-i2: 0 percent, 1 none, 2 bar, 3 both
  Flag query_each = 0;         // -q: ask before each file
  Flag assume_yes = 0;         // -y: Yes to every query but diskette prompts
  Flag pause_screens = 0;      // -jp [N]: pause after each screen
  std::int16_t page_size = 25; //   a positive N sets the page size
  Flag filespecs_only = 0;     // -jl: bare names in progress lines
  Flag verbose = 0;            // -jv, -jv1: 1 verbose, 2 special verbose list
  Flag quiet_output = 0;       // -*, -*1: 1 stdout on NUL, 2 also back on CON for fatals
  // -jy letters: query suppression, each toggled or set by + / -.
  Flag query_letters_on = 0;
  Flag no_append_query = 0;    // -jya
  Flag no_mkdir_query = 0;     // -jyc
  Flag no_delete_query = 0;    // -jyd
  Flag no_space_query = 0;     // -jyk
  Flag no_newname_query = 0;   // -jyn
  Flag no_overwrite_query = 0; // -jyo
  Flag flush_before_query = 0; // -jyr
  Flag no_scan_query = 0;      // -jys
  Flag no_volume_query = 0;    // -jyv
  Flag single_key_answers = 0; // -jyy

  // ---- Run (driver/) ----
  Flag count_limit_on = 0;     // -jc [N]: stop after N files (0: number of file args)
  std::int16_t count_limit = 0;
  Flag index_on = 0;           // -ji name: append an index to the file
  std::string index_file;
  Flag unix_paths = 0;         // -ju: '/' becomes '\' in names; keep env switch char
  Flag start_command_on = 0;   // -hc text: run once before any work
  std::string start_command;
  Flag debug_on = 0;           // -hd letters: debug letters (see has_debug_letter)
  std::string debug_letters;
  Flag default_ext_on = 0;     // -hx .ext[.ext...]: default archive extensions
  std::string default_exts;
  std::string hz_text;         // -hz text: stored, nothing reads it
  Flag help_wanted = 0;        // -?: full help, exit 0
  Flag no_env_switches = 0;    // -+: do not read the environment variable
  std::string env_var_name = "EKV_SW";  // -+NAME
  Flag batch_crit_errors = 0;  // -&, -&1: batch-mode critical errors
  // Set by check_command_switches from -hd n: pack without writing.
  bool debug_no_output = false;

  // The file names of -l, -w, -jw, -z, -jz and -ji as they were typed (after
  // -ju), set by convert_switch_names. The fields above hold the upper-case
  // names the program shows; an existing file is found by its typed
  // spelling, so that of `abc.txt` and `ABC.txt` the one named is opened.
  struct TypedNames {
    std::string list_file_name;
    std::string work_dir;
    std::string output_name;
    std::string archive_comment_file;
    std::string file_comment_file;
    std::string index_file;
  } typed;
};

// True when the -hd text contains the letter (exact case: 's', 'n', 'y',
// 'c', '+', 't', 'v', 'f', 'l', 'b', 'p').
bool has_debug_letter(const Options& options, char letter);
// The number after a debug letter ("-hdb4096p8192": b 4096, p 8192); false
// when the letter is absent or no digit follows it.
bool debug_letter_number(const Options& options, char letter, std::int32_t& number);

// What the pre-scan learns before anything else runs. Its effects that
// persist: the environment variable name and -+, the message stream, the
// batch critical-error mode and the reopening of standard output.
struct Prescan {
  char command = 0;                   // first non-switch word, upper-cased; 0 none
  bool messages_to_stderr = false;    // command P or S
  bool no_env_switches = false;       // -+ alone
  std::string env_var_name = "EKV_SW";  // -+NAME, upper-cased
  bool batch_crit_errors = false;     // -& alone
  Flag quiet_output = 0;              // -* 1, -*1 2
};

// The switch character and the "--" state, shared by the pre-scan, the
// environment text and the command line.
struct SwitchState {
  char switch_char = 0;       // 0 until the first switch fixes '-' or '/'
  bool switches_off = false;  // after a doubled switch character
  bool exclusions_started = false;  // the first -x restarts the list
};

// The words of the command line, classified and normalised.
struct CommandLine {
  char given_command = 0;   // the letter as typed, upper-cased (0 none)
  char command = 0;         // after check_command_switches (M is A, X is E...)
  bool adds_to_archive = false;       // the command (after remapping) adds files
  bool batch_command_mode = false;    // command B: run a command per member
  bool print_paged = false;           // S, or P with -jp: pause after each screen
  bool verbose_list = false;          // command V
  bool full_path_extract = false;     // command X
  bool keep_unfinished_output = false;  // -jr: exit handler keeps a partial file
  bool archive_given = false;
  std::string archive_name;  // upper-cased, with its extension after apply_default_extension
  std::string archive_spelling;  // the same name as typed (after -ju), for the host lookup
  std::string base_dir;      // ends in '\' or ':'; empty when none
  std::vector<std::string> file_args;  // at most 64; "*.*" when none given
  std::string invalid_word;  // the refused command word (Classified::invalid_command)
};

enum class Classified { ok, invalid_command };

// Files the front end reads and tests. The default uses the dos/ services;
// tests may substitute their own.
struct FileProbe {
  std::function<bool(const std::string&)> file_exists;
  std::function<bool(const std::string&)> is_directory;
  // Reads a text file (DOS text mode) into lines of at most 511 characters,
  // newline removed; false when it cannot be opened.
  std::function<bool(const std::string&, std::vector<std::string>&)> read_lines;
};
FileProbe default_file_probe();

// ---- Entry points, in calling order ----

Prescan prescan_arguments(const std::vector<std::string>& args);

// After the defaults: the variable name of -+NAME. (-+, -& and -* are
// parsed again with the other switches and land in Options then.)
void apply_prescan(Options& options, const Prescan& pre);

// Reads pre.env_var_name from the environment (unless -+ alone) and parses
// its switches; `value` overload for a given value (null: variable absent).
void apply_environment_switches(SwitchState& state, Options& options, const Prescan& pre,
                                std::FILE* message_stream,
                                const FileProbe& probe = default_file_probe());
void apply_environment_text(SwitchState& state, Options& options, const Prescan& pre,
                            const char* value, std::FILE* message_stream,
                            const FileProbe& probe = default_file_probe());

Classified classify_arguments(SwitchState& state, Options& options,
                              const std::vector<std::string>& args, CommandLine& cl,
                              const FileProbe& probe = default_file_probe());

// Upper-cases the archive name and gives it its extension: a final '.' is
// removed; a name without extension gets ".EKV", or with -hx the first
// listed extension that names an existing file (else the first listed).
void apply_default_extension(CommandLine& cl, const Options& options,
                             const FileProbe& probe = default_file_probe());

// Upper-cases (and with -ju turns '/' into '\' in) the names switches carry.
void convert_switch_names(Options& options, CommandLine& cl);

// Remaps the command and checks switch combinations (fatal on refusal).
void check_command_switches(CommandLine& cl, Options& options);

// Completes exclusion_names: emptied when -x ended off, then "EKVTEMP.$??".
void finish_exclusions(Options& options);

// Turns -o, -od and -ob into packed dates; `now` is the current time in
// seconds since 1970 (dos::unpack_date_time(dos::current_date_time())).
void set_date_limits(Options& options, std::time_t now);

// ---- Pieces, also used on their own ----

bool is_switch(SwitchState& state, const std::string& arg);
void parse_switch(SwitchState& state, Options& options, const std::string& arg,
                  const FileProbe& probe = default_file_probe());
// `arg` is the whole switch as typed, for the refusal message.
void set_query_letters(Options& options, const std::string& letters, const std::string& arg);
std::uint32_t parse_date_string(const std::string& text);
std::int32_t volume_size_alias(std::int32_t size);

// Command W's -jq text: '+' ignore case or '-' exact, context lines, a
// separator, then up to 20 strings. Fatal "Invalid parameter string: %s".
struct SearchParameters {
  bool ignore_case = false;
  int context_lines = 0;
  std::vector<std::string> strings;
};
SearchParameters parse_search_parameter(const std::string& text);

}  // namespace ekv::cmdline
