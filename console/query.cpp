/*
 * Asks the user a question and turns the reply into true or false. query() writes the prompt,
 * settles the question from a remembered Skip or Always if it can, and otherwise hands over to a
 * single-key or a line reader. Both readers recognise an answer in their own way but carry it out
 * through act_on, and they loop for as long as it returns -1. Always and Skip are kept in
 * console.query_memory, while Global changes console.options, which the callers look at before
 * they ask.
 */
#include "console/query.h"

#include <cstring>
#include <string>

#include "base/fatal_error.h"
#include "base/name_match.h"
#include "cmdline/options.h"

namespace ekv::console {
namespace {

// The order matters: query_single_key refuses positions 3 and up for type 0, so Y, N and Q must
// stay in front. A letter added here also needs a case in answer_for_letter, where C is the
// default.
constexpr char kAnswerLetters[] = "YNQASGC";
constexpr char kBell = 7;
constexpr const char* kShortChoices = "Yes, No, or Quit? ";
constexpr const char* kFullChoices = "Yes, No, Quit, Always, Skip, Global, Command? ";

enum class Answer { yes, no, quit, always, skip, global, command };

struct Word {
  std::string_view text;
  Answer answer;
};
// In the order they are tried; type 0 knows only the first three.
constexpr Word kWords[] = {
    {"NO", Answer::no},         {"YES", Answer::yes},   {"QUIT", Answer::quit},
    {"ALWAYS", Answer::always}, {"SKIP", Answer::skip}, {"GLOBAL", Answer::global},
    {"COMMAND", Answer::command},
};
// Limits the search in query_line to the front of kWords, so NO, YES and QUIT must remain its
// first entries.
constexpr std::size_t kPlainWords = 3;

// Types 1..13 remember Always and Skip.
bool remembers(int query_type) { return query_type > 0 && query_type < query_type_count; }

void write_text(Console& console, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), console.message_stream);
}

// Everything written so far must be visible before the program waits.
void flush_output(Console& console) {
  // Standard output goes first so that listed text appears before the question about it; when both
  // are one stream, a single flush is enough.
  if (console.standard_output != console.message_stream) std::fflush(console.standard_output);
  std::fflush(console.message_stream);
}

// Carries out an answer; returns 1 or 0 when the question is answered, -1
// when it has to be asked again (after Command).
int act_on(Console& console, Answer answer, int query_type, std::string_view prompt) {
  switch (answer) {
    case Answer::yes:
      return 1;
    case Answer::no:
      return 0;
    case Answer::quit:
      // Flushed here because exit_run ends the run and control does not come back to the cases
      // below.
      flush_output(console);
      // The answer Quit sets the status itself, whatever was set before.
      exit_run(exit_warning, true);
    case Answer::always:
      // For a type without memory, Always is just a Yes, and Skip below just a No.
      if (remembers(query_type)) console.query_memory.query_always[query_type] = true;
      return 1;
    case Answer::skip:
      if (remembers(query_type)) console.query_memory.query_skip[query_type] = true;
      return 0;
    case Answer::global:
      // query() itself does not test this option; it takes effect where callers such as
      // pauses_here check it.
      console.options.assume_yes = 1;
      return 1;
    case Answer::command:
      run_one_command(console);
      // The readers do not write the prompt when they loop, so it is repeated here after the
      // command's own output.
      write_text(console, prompt);
      return -1;
  }
  return -1;
}

Answer answer_for_letter(char letter) {
  switch (letter) {
    case 'Y': return Answer::yes;
    case 'N': return Answer::no;
    case 'Q': return Answer::quit;
    case 'A': return Answer::always;
    case 'S': return Answer::skip;
    case 'G': return Answer::global;
    default: return Answer::command;
  }
}

int query_single_key(Console& console, int blank_rule, int query_type, std::string_view prompt) {
  for (;;) {
    flush_output(console);
    int key = console.input->read_key();
    // With blank_refused, Enter goes on to the letter test, is not found there and gets the bell.
    if (blank_rule != blank_refused && key == '\n') {
      std::fputc('\n', console.message_stream);
      return blank_rule == blank_means_yes ? 1 : 0;
    }
    char letter = select::uppercase_char(static_cast<char>(key));
    // A zero must be kept away from strchr, which would find the string's terminator and take it
    // for an answer.
    const char* found = letter == 0 ? nullptr : std::strchr(kAnswerLetters, letter);
    bool refused = found == nullptr || (query_type == 0 && found - kAnswerLetters >= 3);
    if (refused) {
      // Keys typed ahead after a wrong one are dropped so that they do not answer the question by
      // accident.
      console.input->flush_type_ahead();
      std::fputc(kBell, console.message_stream);
      continue;
    }
    std::fputc(static_cast<unsigned char>(key), console.message_stream);
    std::fputc('\n', console.message_stream);
    int result = act_on(console, answer_for_letter(letter), query_type, prompt);
    if (result >= 0) return result;
  }
}

// The answer, upper-cased, matches the start of the word over the answer's
// own length: Y, YE and YES all mean YES; YESS means nothing.
bool abbreviates(const std::string& answer, std::string_view word) {
  // An empty answer would match each word, so query_line deals with it beforehand. The words all
  // start with different letters, so one letter is enough to pick a single word.
  return answer.size() <= word.size() && word.compare(0, answer.size(), answer) == 0;
}

int query_line(Console& console, int blank_rule, int query_type, std::string_view prompt) {
  for (;;) {
    flush_output(console);
    std::string line = console.input->read_line(79);
    std::size_t start = line.find_first_not_of(' ');
    std::string answer = select::uppercase_name(start == std::string::npos ? std::string_view()
                                                                           : std::string_view(line).substr(start));
    if (answer.empty()) {
      // With blank_refused neither test applies, and an empty line ends at the bell and the list
      // of choices below.
      if (blank_rule == blank_means_yes) return 1;
      if (blank_rule == blank_means_no) return 0;
    } else if (answer == "?") {
      write_text(console, query_type == 0 ? kShortChoices : kFullChoices);
      // Asking for the choices is no mistake: no bell, and type-ahead is kept.
      continue;
    } else {
      // For type 0 the answer "S" matches nothing and is refused, though SKIP is in the table.
      std::size_t words = query_type == 0 ? kPlainWords : std::size(kWords);
      const Word* match = nullptr;
      for (std::size_t i = 0; i < words && match == nullptr; ++i) {
        if (abbreviates(answer, kWords[i].text)) match = &kWords[i];
      }
      if (match != nullptr) {
        int result = act_on(console, match->answer, query_type, prompt);
        if (result >= 0) return result;
        continue;
      }
    }
    console.input->flush_type_ahead();
    std::fputc(kBell, console.message_stream);
    write_text(console, kShortChoices);
  }
}

}  // namespace

bool query(Console& console, int blank_rule, int query_type, std::string_view prompt) {
  write_text(console, prompt);
  if (remembers(query_type)) {
    // The prompt is already out, so the remembered answer is written behind it and the screen
    // reads as if it had been typed. Skip is tested first and wins if both are set.
    if (console.query_memory.query_skip[query_type]) {
      write_text(console, "NO\n");
      return false;
    }
    if (console.query_memory.query_always[query_type]) {
      write_text(console, "YES\n");
      return true;
    }
  }
  // Only reached when a real answer is needed; a remembered one leaves type-ahead alone.
  if (console.options.flush_before_query) console.input->flush_type_ahead();
  if (console.options.single_key_answers) {
    return query_single_key(console, blank_rule, query_type, prompt) == 1;
  }
  return query_line(console, blank_rule, query_type, prompt) == 1;
}

bool pause_prompt(Console& console) {
  // A No makes this false, which the paging loops take as the signal to stop.
  return query(console, blank_means_yes, query_pause, "Press ENTER to continue: ");
}

void run_one_command(Console& console) {
  write_text(console, "COMMAND> ");
  flush_output(console);
  std::string line = console.input->read_line(159);
  std::size_t first = line.find_first_not_of(" \t");
  // An empty line runs nothing; after Command, act_on then repeats the question.
  if (first == std::string::npos) return;
  std::size_t last = line.find_last_not_of(" \t");
  // For " DIR " first is 1 and last is 3, so substr(1, 3) passes on "DIR".
  console.input->run_command_line(line.substr(first, last - first + 1));
}

}  // namespace ekv::console
