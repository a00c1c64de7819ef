#include "commands/search_command.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "base/name_match.h"
#include "cmdline/options.h"
#include "commands/extract.h"
#include "commands/extract_messages.h"
#include "commands/output_file.h"
#include "console/pager.h"
#include "console/query.h"
#include "run/run_output.h"
#include "select/path_names.h"
#include "unpack/text_search.h"

namespace ekv::unpack {
namespace {

// Lines typed at the prompts keep at most this many characters.
constexpr size_t typed_line_limit = 79;

void ask_search_strings(driver::Context& ctx, SearchSettings& settings) {
  settings.ignore_case =
      console::query(ctx.console, console::blank_means_yes, console::query_search_case,
                     "Search for strings ignoring case (yes)? ");
  print(ctx, "Enter number of match context lines to display (0): ");
  std::fflush(ctx.dos_settings.message_stream);
  // The leading number, its base chosen by its prefix (decimal, 0x
  // hexadecimal, leading 0 octal); 0 when there is none.
  settings.context_lines =
      std::strtol(ctx.console.input->read_line(typed_line_limit).c_str(), nullptr, 0);
  print(ctx,
        format_text("Enter up to %d search strings (C/R ends):\n", static_cast<int>(max_search_strings)));
  for (size_t n = 1; n <= max_search_strings; ++n) {
    print(ctx, format_text("%02d> ", static_cast<int>(n)));
    std::fflush(ctx.dos_settings.message_stream);
    std::string line = ctx.console.input->read_line(typed_line_limit);
    if (line.empty()) break;
    settings.strings.push_back(std::move(line));
  }
}

std::string trimmed(std::string text) {
  select::trim_blanks(text);
  return text;
}

// test_member's search mode for one member, over the run's search.
class MemberTextSearch final : public MemberSearch, private SearchListener {
 public:
  explicit MemberTextSearch(driver::Context& ctx) : ctx_(ctx), state_(ctx.run.search) {}

  void start_member(driver::Context& ctx) override {
    state_.search_line =
        format_text("Searching %-60s ", shown_name(ctx, ctx.header.file_name, false).c_str());
    switch (ctx.options.search_display) {
      case 0:  // one line per member
        print(ctx, trimmed(state_.search_line) + "\n");
        break;
      case 1:  // the next member's line overwrites it unless a match keeps it
        print(ctx, state_.search_line + "\r");
        break;
      default:  // a line only for a member with a match, at the first match
        break;
    }
    state_.search->start_member();
  }

  void search_block(driver::Context&, const uint8_t* data, size_t count) override {
    state_.search->search_block(data, count, *this);
  }

  bool finish_member(driver::Context& ctx) override {
    const TextSearch& search = *state_.search;
    const std::vector<std::string>& strings = search.settings().strings;
    for (size_t i = 0; i < strings.size(); ++i) {
      if (search.counts()[i] == 0) continue;
      driver::list_line(ctx, format_text("Found %4ld occurrence(s) of %s\n",
                                 static_cast<long>(search.counts()[i]), strings[i].c_str()));
    }
    return search.found_any();
  }

 private:
  void first_match() override {
    switch (ctx_.options.search_display) {
      case 0:
        break;
      case 1:
        print(ctx_, "\n");
        break;
      default:
        print(ctx_, trimmed(state_.search_line) + "\n");
        break;
    }
  }

  void show_context(std::string_view text) override { print(ctx_, text); }

  driver::Context& ctx_;
  driver::SearchState& state_;
};

}  // namespace

void enter_search_strings(driver::Context& ctx) {
  cmdline::Options& o = ctx.options;
  SearchSettings settings;
  settings.show_high_bytes = o.verbose != 0;
  if (o.string_param_on && !o.string_param.empty()) {
    cmdline::SearchParameters given = cmdline::parse_search_parameter(o.string_param);
    settings.ignore_case = given.ignore_case;
    settings.context_lines = given.context_lines;
    settings.strings = std::move(given.strings);
  } else {
    ask_search_strings(ctx, settings);
  }
  if (settings.strings.empty()) fatal_error(fatal::no_search_strings);
  if (settings.ignore_case) {
    for (std::string& s : settings.strings) select::uppercase_in_place(s);
  }
  // The indicator would cut into the context text, and under -hw it would
  // be drawn over the start of the search line that the carriage return
  // left the cursor at.
  if (settings.context_lines > 0 || o.search_display == 1) o.progress_mode = 1;
  ctx.run.search.search = std::make_unique<TextSearch>(std::move(settings));
}

int search_member(driver::Context& ctx, dos::File& archive) {
  MemberTextSearch search(ctx);
  TestRequest request;
  request.search = &search;
  return test_member(ctx, archive, 'W', request);
}

}  // namespace ekv::unpack
