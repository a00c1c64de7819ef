// The console record: everything the user sees and answers goes through one
// Console that the driver creates once per run and passes by reference.
//
// It holds the streams the console writes to, the paging line count, the
// query memory (Always and Skip per kind of question), the progress state of
// the current item and the source of keys and lines. Switch values are read
// from the run's options record, which the console keeps a reference to:
// the answer Global sets `assume_yes` there, so every caller that tests -y
// sees it at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ekv::dos {
struct Settings;
}
namespace ekv::cmdline {
struct Options;
}

namespace ekv::console {

// Where answers come from. The default (DosConsoleInput) reads the console
// through dos/; a caller may substitute its own, for instance to feed
// scripted answers.
class ConsoleInput {
 public:
  virtual ~ConsoleInput() = default;
  // One key without echo; carriage return comes as line feed. End of input
  // is fatal "Can't read file or unexpected end of file".
  virtual int read_key() = 0;
  // One line of at most max_length characters, without the newline. End of
  // input is fatal as for read_key.
  virtual std::string read_line(std::size_t max_length) = 0;
  // Discards keys typed ahead.
  virtual void flush_type_ahead() = 0;
  // Runs a command line through the command processor, with break handling
  // suspended while it runs.
  virtual void run_command_line(const std::string& text) = 0;
};

// The console of the machine, through dos/.
class DosConsoleInput final : public ConsoleInput {
 public:
  int read_key() override;
  std::string read_line(std::size_t max_length) override;
  void flush_type_ahead() override;
  void run_command_line(const std::string& text) override;
};

// Kinds of question (query_type). Types 7 and 10 are not used.
enum QueryType : int {
  query_search_case = 0,   // "Search for strings ignoring case (yes)? " (Yes/No/Quit only)
  query_append = 1,        // "OK to continue? ", "Append at position %ld? "
  query_make_dir = 2,      // "%s, Create this directory? "
  query_delete_added = 3,  // "OK to delete %d files? " after -d
  query_space_or_delete = 4,  // low disk space; "OK to delete %d files? " for D *.*
  query_new_name = 5,      // "OK to extract to a new filename? "
  query_overwrite = 6,     // "Overwrite? "
  query_scan = 8,          // "--More--? " / "Scanned enough text (yes)? "
  query_next_volume = 9,   // "OK to process next volume (%d)? "
  query_update_member = 11,  // "Update %s? " (A with -jo)
  query_pause = 12,        // "Press ENTER to continue: "
  query_each_file = 13,    // the -q questions
  query_type_count = 14,
};

// Remembered answers, per query_type, for the rest of the run.
struct QueryMemory {
  std::array<bool, query_type_count> query_always{};
  std::array<bool, query_type_count> query_skip{};
};

// The progress indicator's state for the current item.
struct ProgressState {
  // Byte count of the item, set before its first progress_indicator call;
  // negative when the size is unknown.
  std::int32_t item_total = 0;
  // Position last drawn; far below 0 after a call with 0 so that the next
  // call draws.
  std::int32_t last_shown = -2000000;
};

struct Console {
  // The run's console prints on the run's message stream, the one in
  // dos::Settings (standard output, or standard error for P and S).
  Console(cmdline::Options& options, dos::Settings& settings);
  // A console of its own that prints on `message_stream` (tests, tools).
  Console(cmdline::Options& options, std::FILE* message_stream);

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Whether message_stream is a terminal. Asked of the system once for each
  // stream the run's messages go to: a stream does not become a terminal,
  // nor stop being one, while the run writes to it.
  bool messages_on_terminal();

  cmdline::Options& options;

 private:
  std::FILE* own_stream_ = nullptr;
  std::FILE* terminal_asked_of_ = nullptr;  // the stream messages_on_terminal asked about
  bool terminal_answer_ = false;

 public:
  // Prompts, answers' echo, paged text, comments and progress go here.
  std::FILE*& message_stream;
  // show_text_pages writes here; paging happens only while it is a terminal.
  std::FILE* standard_output = stdout;
  // Lines printed since the last pause.
  int line_count = 0;
  QueryMemory query_memory;
  ProgressState progress;
  // The locale uses UTF-8: the two bar characters of the progress display
  // (code page 437 bytes 0xFE and 0xB2) are written as U+25A0 and U+2593.
  bool utf8_locale = false;
  // Never null; points at dos_input unless a caller substitutes its own.
  ConsoleInput* input;
  DosConsoleInput dos_input;
};

}  // namespace ekv::console
