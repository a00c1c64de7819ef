// Command W end to end: the counts of every method against counts made
// without the program, the search lines of -hw and -hw1, context lines, the
// strings typed at the prompts, damaged members and the index file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/header.h"
#include "tests/commands/packed_member.h"
#include "tests/support/corpus.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/expected_text.h"

namespace ekv::extract_test {
namespace {

namespace fs = std::filesystem;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::Sandbox;
using test::ArchiveBuilder;

// Builds archives in memory, runs command W on them in a sandbox and checks the output and exit
// status. The largest test also extracts its archive with command e and counts the strings in the
// extracted files, by grep or by a byte scan. Those counts must equal the ones parse_counts reads
// from W's output. The other tests use tiny members and compare the printed text itself, so they
// fix the wording, blanks and line ends.
constexpr size_t window = 26624;
const std::string& kHead = test::kProcessingHead;

MemberSpec named(const std::string& name) {
  MemberSpec m;
  m.name = name;
  m.file_type = format::type_text;
  return m;
}

Bytes archive_of(const std::vector<MemberSpec>& members) {
  ArchiveBuilder b;
  b.archive();
  for (const MemberSpec& m : members) b.member(m);
  b.end_marker();
  return b.bytes();
}

// A file that cannot be opened gives empty data, which lets the corpus loop skip a missing file.
Bytes read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Bytes data;
  if (f == nullptr) return data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

// Overwrites bytes in place, so the size and all other offsets stay as they were; the text must
// fit between at and the end of data.
void plant(Bytes& data, size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), data.begin() + static_cast<long>(at));
}

// "Found" counts per member, from W's output.
using Counts = std::map<std::string, std::map<std::string, long>>;
Counts parse_counts(const std::string& out) {
  Counts counts;
  std::istringstream lines(out);
  std::string line, member;
  while (std::getline(lines, line)) {
    if (line.rfind("Searching ", 0) == 0) {
      member = line.substr(10);
      // Creates the entry even when no count follows, so the size of the map is the number of
      // members searched.
      counts[member];
    } else if (line.rfind("Found ", 0) == 0) {
      const size_t of = line.find(" occurrence(s) of ");
      // The separator is 18 characters long, so the rest of the line is the string. In "Found    2
      // occurrence(s) of KEY" it starts at 10, and stol skips the blanks of the four characters
      // from 6 on to read 2.
      counts[member][line.substr(of + 18)] = std::stol(line.substr(6, of - 6));
    }
  }
  return counts;
}

// W prints no line for a string it did not find, so a missing entry counts as 0.
long count_of(const Counts& counts, const std::string& member, const std::string& s) {
  const auto m = counts.find(member);
  if (m == counts.end()) return 0;
  const auto c = m->second.find(s);
  return c == m->second.end() ? 0 : c->second;
}

// Counted without the program: grep's matches where a string cannot overlap
// itself, every start position where it can (AA occurs twice in AAA).
bool overlaps_itself(const std::string& s) {
  // A string can overlap itself when a proper suffix equals the prefix of the same length. For AA,
  // shift 1 compares A with A and returns true; for error no shift matches.
  for (size_t shift = 1; shift < s.size(); ++shift) {
    if (s.compare(shift, std::string::npos, s, 0, s.size() - shift) == 0) return true;
  }
  return false;
}

// Only ASCII a to z change, whatever the locale: 'e' (101) becomes 'E' (69).
char folded(char c, bool ignore_case) {
  return ignore_case && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

std::string capitals(std::string s) {
  for (char& c : s) c = folded(c, true);
  return s;
}

// A failed pipe or unreadable output gives -1, which no real count can equal, so the comparison
// fails instead of passing by accident.
long independent_count(const fs::path& file, const std::string& s, bool ignore_case) {
  if (!overlaps_itself(s)) {
    // With -o each match gets its own line, so wc -l counts matches and not matching lines. The
    // string stands in single quotes for the shell and must not contain one itself.
    const std::string command = std::string("LC_ALL=C grep -o -F ") + (ignore_case ? "-i " : "") +
                                "-e '" + s + "' '" + file.string() + "' | wc -l";
    std::FILE* pipe = popen(command.c_str(), "r");
    long n = -1;
    if (pipe != nullptr && std::fscanf(pipe, "%ld", &n) != 1) n = -1;
    if (pipe != nullptr) pclose(pipe);
    return n;
  }
  const Bytes data = read_file(file.string());
  long n = 0;
  // Moves on by one byte after a match too, so AAAAA holds AA four times; grep would go on behind
  // each match and report two.
  for (size_t p = 0; p + s.size() <= data.size(); ++p) {
    size_t i = 0;
    while (i < s.size() &&
           folded(static_cast<char>(data[p + i]), ignore_case) == folded(s[i], ignore_case)) {
      ++i;
    }
    if (i == s.size()) ++n;
  }
  return n;
}

const std::string kLongText =
    "Warning: a line far longer than the eighty characters that fit in the carry of a short "
    "string that crosses a window boundary and so is found only through a longer carry";

// Strings at the very start and end, across the decoders' windows and across
// the stored blocks (the first ends at the archive's next 4096 boundary, the
// later ones are 24576 bytes), and one longer than 80 characters across a
// boundary.
Bytes edges_member_data(size_t data_offset) {
  // Just over five windows, which leaves four inner boundaries with a full window on either side.
  Bytes data = sample_text(5 * window + 777, 21);
  plant(data, 0, "Error at the start");
  plant(data, data.size() - 5, "error");
  // Two bytes of each word lie before the boundary and three behind it. Being in capitals, these
  // words count only when case is ignored.
  for (size_t k = 1; k <= 4; ++k) plant(data, k * window - 2, "ERROR");
  plant(data, 3 * window - 100,
        kLongText);  // begins 100 bytes before the boundary, ends over 60 after
  // With data at offset 100 the first block is 3996 bytes long; at an exact multiple of 4096 it is
  // a full 4096.
  const size_t first_block = 4096 - data_offset % 4096;
  // Here three bytes fall before the block's end and two after it. The mixed case again separates
  // the two case modes.
  for (size_t at = first_block; at + 24576 < data.size(); at += 24576) plant(data, at - 3, "eRRor");
  plant(data, 2 * window + 500, "AAAAA");
  return data;
}

TEST(Search, CountsEqualCountsMadeWithoutTheProgramInEveryMethod) {
  // Real text files, and a member made to put strings where pieces meet.
  const std::string corpus = test::find_corpus_dir();
  if (corpus.empty() && test::corpus_required()) FAIL() << "no corpus (set EKV_CORPUS)";
  // Without a corpus the list stays empty and the test still runs on the edge member alone.
  std::vector<std::pair<std::string, Bytes>> files;
  for (const char* name : {"bash.1", "dpkg-status.txt"}) {
    const Bytes data = corpus.empty() ? Bytes{} : read_file(corpus + "/" + name);
    if (!data.empty()) files.push_back({name, data});
  }
  const std::vector<std::string> strings = {"error", "warning", "the", "AA", kLongText};
  // Becomes the tail of the -jq switch, where commas separate the strings, so none of them may
  // contain a comma.
  std::string jq;
  for (const std::string& s : strings) jq += "," + s;

  for (int method = 0; method <= 4; ++method) {
    for (bool garbled : {false, true}) {
      // Garbled members are tried with methods 0, 1 and 4 only.
      if (garbled && method != 0 && method != 1 && method != 4) continue;
      SCOPED_TRACE("method " + std::to_string(method) + (garbled ? " garbled" : ""));
      const std::string password = garbled ? "pw" : "";
      std::vector<MemberSpec> members;
      for (const auto& [name, data] : files) {
        members.push_back(packed_member(named(name), data, method, password));
      }
      // The edge member goes first, right after the archive header; where
      // its data begin decides where the stored blocks end.
      const Bytes probe = archive_of({packed_member(named("EDGES.TXT"), Bytes(10), 0)});
      // The probe has the same name as the real member, so that its header takes the same space;
      // taking off its 10 data bytes and the 4 of the end marker leaves the data offset.
      const size_t offset = probe.size() - 10 - 4;  // before the data and the end marker
      members.insert(members.begin(), packed_member(named("EDGES.TXT"), edges_member_data(offset),
                                                    method, password));
      Sandbox box;
      box.write("TEST.EKV", archive_of(members));
      const std::vector<std::string> g =
          garbled ? std::vector<std::string>{"-gpw"} : std::vector<std::string>{};
      std::vector<std::string> extract = {"e", "test", "out\\"};
      extract.insert(extract.end(), g.begin(), g.end());
      fs::create_directory(box.path("out"));
      // Stops here on failure, because the expected counts are taken from the extracted files.
      ASSERT_EQ(box.run(extract).status, 0);

      for (bool ignore_case : {true, false}) {
        std::vector<std::string> args = {"w", "test",
                                         std::string("-jq") + (ignore_case ? "+" : "-") + "0" + jq};
        args.insert(args.end(), g.begin(), g.end());
        const RunResult r = box.run(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("CRC error!"), std::string::npos) << r.out;
        const Counts found = parse_counts(r.out);
        // Every member must have been announced; a skipped one would otherwise show up only as
        // zero counts.
        EXPECT_EQ(found.size(), members.size()) << r.out;
        for (const MemberSpec& m : members) {
          for (const std::string& s : strings) {
            // Reported as stored: in capitals when ignoring case.
            const long got = count_of(found, m.name, ignore_case ? capitals(s) : s);
            const long expected = independent_count(box.path("out") / m.name, s, ignore_case);
            EXPECT_EQ(got, expected) << m.name << ", " << s << ", ignore case " << ignore_case;
          }
        }
      }
    }
  }
}

// The name is filled up to 60 columns and one more blank follows, 71 characters in all, enough to
// cover a shorter name left on the same screen line.
std::string padded_line(const std::string& name) {
  std::string line = "Searching " + name;
  line.resize(10 + 60, ' ');
  return line + " ";
}

TEST(Search, SearchLinesScrollOverwriteOrAppearOnlyWithAMatch) {
  Sandbox box;
  box.write("TEST.EKV", archive_of({packed_member(named("A.TXT"), bytes_of("a needle here"), 1),
                                    packed_member(named("B.TXT"), bytes_of("nothing"), 1),
                                    packed_member(named("C.TXT"), bytes_of("needle, NEEDLE"), 0)}));
  RunResult r = box.run({"w", "test", "-jq+0,needle"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Searching A.TXT\n"
                       "Found    1 occurrence(s) of NEEDLE\n"
                       "Searching B.TXT\n"
                       "Searching C.TXT\n"
                       "Found    2 occurrence(s) of NEEDLE\n"
                       "    3 file(s)\n");
  // A member without a match ends in a bare carriage return, so C.TXT is written over B.TXT; after
  // a match a newline keeps the line.
  r = box.run({"w", "test", "-jq+0,needle", "-hw"});
  EXPECT_EQ(r.out, std::string(kHead) + padded_line("A.TXT") + "\r\n" +
                       "Found    1 occurrence(s) of NEEDLE\n" + padded_line("B.TXT") + "\r" +
                       padded_line("C.TXT") + "\r\n" +
                       "Found    2 occurrence(s) of NEEDLE\n"
                       "    3 file(s)\n");
  // B.TXT gets no line at all but is still among the 3 files. Case matters in this run, so C.TXT
  // counts one needle instead of two.
  r = box.run({"w", "test", "-jq-0,needle", "-hw1"});
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Searching A.TXT\n"
                       "Found    1 occurrence(s) of needle\n"
                       "Searching C.TXT\n"
                       "Found    1 occurrence(s) of needle\n"
                       "    3 file(s)\n");
}

TEST(Search, ContextLinesShowTheBytesAsStoredAroundEachMatch) {
  std::string text(200, '.');
  text.replace(100, 6, "Target");
  text.replace(120, 6, "target");  // inside the text shown for the first
  text[90] = '\t';
  text[95] = '\x1b';
  Sandbox box;
  box.write("TEST.EKV", archive_of({packed_member(named("C.TXT"), bytes_of(text), 2)}));
  const RunResult r = box.run({"w", "test", "-jq+2,target"});
  // Two context lines are 2 * 78 = 156 characters, centred on the start of the match: from 100 -
  // 78 = 22 up to 178. Target therefore opens the second line. The match at 120 lies inside this
  // range, so it is counted but gets no context of its own.
  std::string shown = text.substr(22, 156);
  // Control characters appear as question marks; the tab at 90 is at 68 in the shown text.
  shown[90 - 22] = '?';
  shown[95 - 22] = '?';
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kHead) + "Searching C.TXT\n----->\n" + shown.substr(0, 78) + "\n" +
                       shown.substr(78) + "\nFound    2 occurrence(s) of TARGET\n    1 file(s)\n");
}

TEST(Search, StringsTypedAtThePrompts) {
  Sandbox box;
  box.write("TEST.EKV",
            archive_of({packed_member(named("A.TXT"), bytes_of("Alpha beta BETA"), 1)}));
  RunOptions typed;
  // Answers in prompt order: respect case, one context line given in hexadecimal, two strings, and
  // an empty line to end the list. BETA is typed first and its context is printed first, although
  // Alpha stands earlier in the text.
  typed.stdin_text = "n\n0x1\nBETA\nAlpha\n\n";
  RunResult r = box.run({"w", "test"}, typed);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Search for strings ignoring case (yes)? "
                       "Enter number of match context lines to display (0): "
                       "Enter up to 20 search strings (C/R ends):\n01> 02> 03> "),
            std::string::npos)
      << r.out;
  // One context line (0x1): the 78 characters from each match.
  EXPECT_NE(r.out.find("Searching A.TXT\nBETA\nAlpha beta BETA\nFound    1 occurrence(s) of BETA\n"
                       "Found    1 occurrence(s) of Alpha\n"),
            std::string::npos)
      << r.out;

  // A blank answer means yes: the strings are compared in upper case.
  typed.stdin_text = "\n\nbeta\n\n";
  // The second blank line accepts the default of 0 context lines; beta and BETA then both match.
  r = box.run({"w", "test"}, typed);
  EXPECT_NE(r.out.find("Found    2 occurrence(s) of BETA\n"), std::string::npos) << r.out;

  // Input that ends the command without a search, with the message and exit status expected for
  // it.
  struct Refusal {
    std::vector<std::string> args;
    std::string typed;
    std::string message;
    int status;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {{"w", "test"}, "y\n3\n\n", "\nNo strings were entered\n", 7},
           {{"w", "test", "-jq+2"}, "", "\nNo strings were entered\n", 7},
           {{"w", "test", "-jqFOO"}, "", "\nInvalid parameter string: FOO\n", 2},
       }) {
    typed.stdin_text = c.typed;
    r = box.run(c.args, typed);
    EXPECT_EQ(r.status, c.status) << c.message;
    // Compares only the end of the output, since the heading and any prompts come before the
    // message.
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << r.out;
  }
}

TEST(Search, ADamagedMemberIsACrcErrorWithTheCountsFoundSoFar) {
  MemberSpec bad = packed_member(named("BAD.TXT"), bytes_of("key one, key two"), 0);
  // Set after packing, so the data stay intact and only the checksum disagrees; both keys can
  // still be found.
  bad.file_crc = 12345;
  Sandbox box;
  box.write("TEST.EKV", archive_of({bad, packed_member(named("GOOD.TXT"), bytes_of("key"), 1),
                                    packed_member(named("NONE.TXT"), bytes_of("no"), 1)}));
  const RunResult r = box.run({"w", "test", "-jq-0,key", "-jiINDEX.TXT"});
  // The bad checksum decides the exit status, yet the two members after it are searched as usual.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Searching BAD.TXT\n"
                       "CRC error!\n"
                       "Found    2 occurrence(s) of key\n"
                       "Searching GOOD.TXT\n"
                       "Found    1 occurrence(s) of key\n"
                       "Searching NONE.TXT\n"
                       "    3 file(s)\n"
                       "\nFound     1 error(s)!\n");
  const std::string index = box.read("INDEX.TXT");
  EXPECT_NE(index.find("? BAD.TXT"), std::string::npos) << index;
  EXPECT_NE(index.find("? GOOD.TXT"), std::string::npos) << index;
  // The index lists members with a match, the damaged one included, and leaves out those without.
  EXPECT_EQ(index.find("NONE.TXT"), std::string::npos) << index;
}

}  // namespace
}  // namespace ekv::extract_test
