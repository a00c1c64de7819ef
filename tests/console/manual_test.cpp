// The manual page (doc/ekv.1, mdoc) and the full help of the built ekv name
// the same commands and switches, so that neither can change alone.
//
// The help shows its entries as "letters: text" in two columns (the right
// one starts at column 40); an entry indented deeper than its column's
// entries is an example value of the entry above it ("v360", "jy" letter
// "a"). The manual gives each command an ".It Cm x" item in COMMANDS and
// each switch an ".It Fl x" item in SWITCHES; example values appear there as
// "Fl v360", "Fl jya".
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e_harness.h"

namespace ekv::e2e {
namespace {

using Names = std::set<std::string>;

struct HelpEntries {
  Names commands;
  Names switches;  // top-level entries: "r", "jm1", "-" (the "--" entry)
  Names values;    // example values, as typed after the switch character
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr size_t right_column = 40;

// The columns of a help line with the indent of a top-level entry in each.
std::vector<std::pair<std::string, size_t>> help_columns(const std::string& line) {
  if (line.size() > right_column && line.compare(right_column - 2, 2, "  ") == 0) {
    return {{line.substr(0, right_column), 2}, {line.substr(right_column), 0}};
  }
  return {{line, 2}};
}

struct ColumnEntry {
  std::string token;
  bool nested = false;
};

// "  r: Recurse subdirectories" gives "r"; text without "token:" gives "".
ColumnEntry column_entry(const std::string& column, size_t top_indent) {
  const size_t start = column.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  const size_t colon = column.find(':', start);
  if (colon == std::string::npos || colon == start) return {};
  const std::string token = column.substr(start, colon - start);
  if (token.find(' ') != std::string::npos) return {};
  return {token, start > top_indent};
}

HelpEntries parse_help(const std::string& help) {
  HelpEntries entries;
  enum { other, commands, switches } part = other;
  std::string parent[2];  // the last top-level switch of each column
  for (const std::string& line : lines_of(help)) {
    if (line == "<Commands>") {
      part = commands;
      continue;
    }
    if (line == "<Switches>") {
      part = switches;
      continue;
    }
    if (line.empty() && part == commands) part = other;
    if (line.rfind("Environment variable setting", 0) == 0) part = other;
    if (part == other || line.empty() || line[0] == '<') continue;
    const auto columns = help_columns(line);
    for (size_t c = 0; c < columns.size(); ++c) {
      const ColumnEntry entry = column_entry(columns[c].first, columns[c].second);
      if (entry.token.empty()) continue;
      if (part == commands) {
        entries.commands.insert(entry.token);
      } else if (!entry.nested) {
        entries.switches.insert(entry.token);
        parent[c] = entry.token;
      } else {
        const std::string& p = parent[c];
        entries.values.insert(entry.token.rfind(p, 0) == 0 ? entry.token : p + entry.token);
      }
    }
  }
  return entries;
}

struct ManualEntries {
  Names commands;           // ".It Cm x" of COMMANDS, outermost list
  Names switches;           // every "Fl x" of the ".It" lines of SWITCHES, outermost list
  Names switches_mentioned; // every "Fl x" anywhere in SWITCHES
};

// Roff escapes that only steer the formatter: "\&" and the "\-" of a dash.
std::string unescape(std::string word) {
  std::string plain;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 1 < word.size()) {
      if (word[i + 1] == '-') plain += '-';
      ++i;
      continue;
    }
    plain += word[i];
  }
  return plain;
}

// The arguments of every `macro` on an mdoc line.
std::vector<std::string> macro_arguments(const std::string& line, const std::string& macro) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<std::string> arguments;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == macro || words[i] == "." + macro) {
      const std::string argument = unescape(words[i + 1]);
      if (!argument.empty()) arguments.push_back(argument);
    }
  }
  return arguments;
}

ManualEntries parse_manual(const std::string& page) {
  ManualEntries entries;
  std::string section;
  int depth = 0;
  for (const std::string& line : lines_of(page)) {
    if (line.rfind(".Sh ", 0) == 0) {
      section = line.substr(4);
      continue;
    }
    if (line.rfind(".Bl", 0) == 0) ++depth;
    if (line.rfind(".El", 0) == 0) --depth;
    const bool outer_item = depth == 1 && line.rfind(".It ", 0) == 0;
    if (section == "COMMANDS" && outer_item) {
      for (const std::string& letter : macro_arguments(line, "Cm")) entries.commands.insert(letter);
    }
    if (section == "SWITCHES") {
      for (const std::string& letters : macro_arguments(line, "Fl")) {
        entries.switches_mentioned.insert(letters);
        if (outer_item) entries.switches.insert(letters);
      }
    }
  }
  return entries;
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Names missing_from(const Names& wanted, const Names& present) {
  Names missing;
  for (const std::string& name : wanted)
    if (!present.count(name)) missing.insert(name);
  return missing;
}

std::string listed(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

class ManualPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult r = run_ekv({"-?"});
    ASSERT_EQ(r.status, 0);
    help_ = parse_help(r.out);
    const std::string page = read_file(EKV_MANUAL);
    ASSERT_FALSE(page.empty()) << "cannot read " << EKV_MANUAL;
    manual_ = parse_manual(page);
    // A help layout that the parser no longer understands must not pass as
    // a help without entries.
    ASSERT_GE(help_.commands.size(), 20u);
    ASSERT_GE(help_.switches.size(), 80u);
    for (const char* known : {"r", "jz", "hx", "-", "$"}) {
      ASSERT_TRUE(help_.switches.count(known)) << known;
    }
    for (const char* known : {"m4", "v360", "jya", "jycny", "x*.EXE"}) {
      ASSERT_TRUE(help_.values.count(known)) << known;
    }
  }

  HelpEntries help_;
  ManualEntries manual_;
};

TEST_F(ManualPage, HasAnItemForEveryCommandOfTheHelpAndNoOther) {
  EXPECT_EQ(listed(missing_from(help_.commands, manual_.commands)), "");
  // z (sealing) is a command the program accepts that the help leaves out.
  Names accepted = help_.commands;
  accepted.insert("z");
  EXPECT_EQ(listed(missing_from(manual_.commands, accepted)), "");
}

TEST_F(ManualPage, HasAnItemForEverySwitchOfTheHelpAndNoOther) {
  EXPECT_EQ(listed(missing_from(help_.switches, manual_.switches)), "");
  EXPECT_EQ(listed(missing_from(help_.values, manual_.switches_mentioned)), "");
  // Switches the program takes that the help does not list.
  Names accepted = help_.switches;
  accepted.insert(help_.values.begin(), help_.values.end());
  for (const char* extra : {"?", "*", "*1", "d1", "hd", "hz"}) accepted.insert(extra);
  EXPECT_EQ(listed(missing_from(manual_.switches, accepted)), "");
}

}  // namespace
}  // namespace ekv::e2e
