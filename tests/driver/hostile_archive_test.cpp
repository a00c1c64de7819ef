// Malformed archives through every command of the built ekv: each run ends
// in one of the program's own exit statuses within its time, never by a
// signal or a hang, and extraction writes nothing outside its target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "format/crc32.h"
#include "format/envelope.h"
#include "format/envelope_writer.h"
#include "format/header.h"
#include "format/memory_stream.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/e2e_harness.h"

namespace ekv::e2e {
namespace {

namespace fs = std::filesystem;
using test::ArchiveBuilder;
using test::ArchiveSpec;
using test::Bytes;
using test::MemberSpec;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

MemberSpec member(const std::string& name, Bytes data) {
  MemberSpec m;
  m.name = name;
  m.data = std::move(data);
  return m;
}

// The bytes of one member whose packed header is changed by `edit` (raw
// bytes of header_buf, or fields packed again by the edit itself).
Bytes edited_member(const MemberSpec& m, const std::function<void(format::Header&)>& edit,
                    const std::vector<Bytes>& ext = {}) {
  format::Header h = test::member_header(m);
  edit(h);
  Bytes out = test::header_bytes(h, ext);
  // The data goes in at its true length whatever size the edit put in the header: "abc" stays
  // three bytes even when the header claims 0xFFFFFFFF.
  out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

uint32_t header_length(const MemberSpec& m) {
  // Bytes from the start of a member to its data: four in front of the header, the header, four of
  // CRC and the two that follow when there are no extended headers.
  return 4u + test::member_header(m).header_size + 4u + 2u;
}

struct Hostile {
  std::string label;
  Bytes bytes;
};

std::vector<Hostile> hostile_archives() {
  std::vector<Hostile> all;
  // Puts the body between a sound archive header and the end marker; with `end` false the file
  // stops where the body does, which the cases of cut files need.
  auto with = [&](const std::string& label, const std::function<void(ArchiveBuilder&)>& body,
                  bool end = true) {
    ArchiveBuilder b;
    b.archive();
    body(b);
    if (end) b.end_marker();
    all.push_back({label, b.bytes()});
  };
  const MemberSpec good = member("GOOD.TXT", text("good\n"));
  const MemberSpec abc = member("ABC.BIN", text("abc"));

  with("size 0xFFFFFFFF", [&](ArchiveBuilder& b) {
    b.member(good).raw(edited_member(abc, [](format::Header& h) { h.compressed_size = 0xFFFFFFFFu; format::pack_header(h); }));
  });
  with("size back to own header", [&](ArchiveBuilder& b) {
    // The wrapped difference steps back by exactly one header: for a length of 50 it is
    // 0xFFFFFFCE, and 50 + 0xFFFFFFCE is 0 in 32 bits. A reader that adds that way would come to
    // the same member forever.
    const uint32_t back = 0u - header_length(abc);
    b.raw(edited_member(abc, [back](format::Header& h) { h.compressed_size = back; format::pack_header(h); }));
  });
  with("size back to the archive header", [&](ArchiveBuilder& b) {
    // As a signed 32-bit number this is the lowest there is, a step backwards and not a large
    // size.
    b.member(good).raw(edited_member(abc, [](format::Header& h) { h.compressed_size = 0x80000000u; format::pack_header(h); }));
  });
  with("data past the end", [&](ArchiveBuilder& b) {
    b.member(good).raw(edited_member(abc, [](format::Header& h) { h.compressed_size = 100000; format::pack_header(h); }));
  }, false);
  with("no end marker", [&](ArchiveBuilder& b) { b.member(good); }, false);
  with("cut in a header", [&](ArchiveBuilder& b) {
    // A header has four bytes in front, its size in the last two of them; here the file ends
    // between the two bytes of that size.
    b.member(good).raw(Bytes{0x60, 0xEA, 0x30});
  }, false);
  for (uint8_t fixed : {uint8_t{0}, uint8_t{1}, uint8_t{4}, uint8_t{29}, uint8_t{255}}) {
    ArchiveBuilder b;
    b.archive().member(good).raw(edited_member(abc, [fixed](format::Header& h) {
      // The field and its byte in header_buf are set alike by hand, since this edit does not call
      // pack_header.
      h.fixed_size = fixed;
      h.header_buf[0] = fixed;
    })).end_marker();
    all.push_back({"fixed_size " + std::to_string(fixed), b.bytes()});
  }
  with("name_pos beyond the name", [&](ArchiveBuilder& b) {
    MemberSpec m = abc;
    m.name = "DIR\\ABC.BIN";
    // The name is 11 characters long, so a position of 2000 taken unchecked would read far behind
    // it.
    m.name_pos = 2000;
    b.member(m);
  });
  with("extended header past the end", [&](ArchiveBuilder& b) {
    b.member(good).raw(edited_member(abc, [](format::Header&) {}, {Bytes(10, 1)}));
    b.raw(Bytes{0xFF, 0xFF});
  }, false);
  with("many extended headers", [&](ArchiveBuilder& b) {
    b.member(good).raw(edited_member(abc, [](format::Header&) {},
                                     std::vector<Bytes>(3000, Bytes(1, 7))));
  });
  int hostile_names = 0;
  for (const char* name : {"..\\..\\EVIL.TXT", "C:EVIL.TXT", "C:\\EVIL.TXT", "\\EVIL.TXT",
                           "A\\..\\..\\EVIL.TXT", "..", "...\\EVIL.TXT", "X\x01\x1b[2J\x07.TXT",
                           "/EVIL.TXT", "../../EVIL.TXT", "CON", "DIR\\NUL.TXT", "AUX.BIN", "LPT1"}) {
    // Numbered, because the names themselves would not give distinct test names: name_part turns
    // both "..\..\EVIL.TXT" and "\EVIL.TXT" into EVIL_TXT.
    with("hostile name " + std::to_string(++hostile_names), [&](ArchiveBuilder& b) {
      MemberSpec m = member(name, text("evil\n"));
      m.convert_slashes = false;
      b.member(m);
    });
  }
  with("long name", [&](ArchiveBuilder& b) {
    std::string name;
    for (int i = 0; i < 60; ++i) name += "ABCDEFGH\\";
    b.member(member(name + "LAST.TXT", text("x")));
  });
  with("component of 300 characters", [&](ArchiveBuilder& b) {
    b.member(member("DIR\\" + std::string(300, 'L') + ".TXT", text("x"))).member(good);
  });
  with("file then a directory through it", [&](ArchiveBuilder& b) {
    // The order matters: the first member makes ABC.BIN a file, and the second then needs a
    // directory of that name.
    b.member(member("ABC.BIN", text("x"))).member(member("ABC.BIN\\INNER.TXT", text("y")));
  });
  with("name ending in a separator", [&](ArchiveBuilder& b) {
    b.member(member("DIR\\", text("x"))).member(member("DIR\\\\TWICE.TXT", text("y")));
  });
  with("the archive's own name", [&](ArchiveBuilder& b) {
    b.member(member("..\\TEST.EKV", text("x"))).member(member("TEST.EKV", text("y")));
  });
  with("the same name twice", [&](ArchiveBuilder& b) {
    b.member(good).member(abc).member(member("GOOD.TXT", text("again\n")));
  });
  with("directory named .. (the parent)", [&](ArchiveBuilder& b) {
    MemberSpec m = member("..", {});
    m.file_type = format::type_directory;
    b.member(m);
  });
  with("archive header as a member", [&](ArchiveBuilder& b) {
    MemberSpec m = abc;
    m.file_type = format::type_archive_header;
    b.member(m);
  });
  for (uint8_t method : {uint8_t{1}, uint8_t{4}, uint8_t{9}}) {
    with("garbage packed data of method " + std::to_string(method), [&](ArchiveBuilder& b) {
      MemberSpec m = member("PACKED.BIN", Bytes(64, 0xFF));
      m.method = method;
      // The header promises 2147483647 bytes from 64 packed ones, so an unpacker that stops only
      // at the promised size would run on long after its input has ended.
      m.original_size = 0x7FFFFFFF;
      b.member(m);
    });
  }
  with("continues in a next volume", [&](ArchiveBuilder& b) {
    MemberSpec m = abc;
    m.header_flags = format::flag_volume;
    b.member(m);
  });
  with("continuation at a huge position", [&](ArchiveBuilder& b) {
    MemberSpec m = abc;
    m.header_flags = format::flag_ext_pos;
    m.continuation_pos = 0xFFFFFFF0u;
    b.member(m);
  });
  with("garbage between members", [&](ArchiveBuilder& b) {
    // The pair 0x60 0xEA also begins the cut header above, so a scan for the next member meets
    // false starts here before it comes to the real one.
    b.member(good).raw(Bytes(5000, 0x60)).raw(Bytes{0x60, 0xEA, 0x60, 0xEA}).member(abc);
  });
  {
    ArchiveSpec a;
    a.header_flags = format::flag_volume;
    ArchiveBuilder b;
    b.archive(a).member(good).end_marker();
    all.push_back({"archive continues", b.bytes()});
  }
  {
    ArchiveBuilder b;
    b.prefix(Bytes(25000, 'Z')).archive().member(good).end_marker();
    all.push_back({"prefix of 25000 bytes", b.bytes()});
    ArchiveBuilder c;
    c.prefix(Bytes(24999, 'Z')).archive().member(good).end_marker();
    all.push_back({"prefix of 24999 bytes", c.bytes()});
  }
  return all;
}

// A sealed archive: the archive header marked secured with the envelope's
// position and length, the envelope from the envelope writer.
Bytes sealed_archive(const std::vector<MemberSpec>& members, const std::string& key) {
  // The archive is built twice because its header must hold a position known only once everything
  // is laid out. The second build has to come out at the same length, so it may differ from the
  // probe in header field values alone.
  ArchiveBuilder probe;
  probe.archive();
  for (const MemberSpec& m : members) probe.member(m);
  probe.end_marker();
  const auto position = static_cast<uint32_t>(probe.bytes().size());
  ArchiveSpec a;
  a.header_flags = format::flag_secured;
  a.method = format::envelope_version;
  a.access_mode = 120;
  // One number serves for both fields: the envelope stands right behind the end marker, so its
  // position equals the length of what comes before it. An archive of 200 bytes gets 200 twice.
  a.original_size = position;
  a.file_crc = position;
  ArchiveBuilder b;
  b.archive(a);
  for (const MemberSpec& m : members) b.member(m);
  b.end_marker();
  format::MemoryStream s(b.bytes());
  if (format::write_envelope_to(s, position, position, key) != format::EnvelopeWriteResult::written) {
    ADD_FAILURE() << "the fixture could not be sealed";
  }
  return s.data;
}

// The same archive header with a field changed and its CRC made to fit.
Bytes with_archive_field(Bytes bytes, size_t offset, uint32_t value) {
  // The size is read at offset 2, the header starts at 4 and its CRC stands right behind it, so
  // `offset` counts from the header's own first byte.
  const size_t size = format::get16(&bytes[2]);
  format::put32(&bytes[4 + offset], value);
  // The CRC is taken after the change; with the old one a reader could turn the header down before
  // it looked at the field under test.
  format::put32(&bytes[4 + size], format::crc32_of(&bytes[4], size));
  return bytes;
}

// Sealed archives, sound and hostile. A damaged envelope costs each reading
// command a pause of 5 seconds, so these run in a test of their own, many
// at a time.
std::vector<Hostile> sealed_hostile_archives() {
  std::vector<Hostile> all;
  {
    ArchiveSpec a;
    a.header_flags = format::flag_secured;
    // Both values lie just below a 32-bit limit, this one the unsigned and the next the signed,
    // and no envelope follows the end marker at all.
    a.original_size = 0xFFFFFFF0u;
    a.file_crc = 0x7FFFFFF0u;
    ArchiveBuilder b;
    b.archive(a).member(member("GOOD.TXT", text("good\n"))).end_marker();
    all.push_back({"secured with a huge envelope", b.bytes()});
  }
  const Bytes sealed = sealed_archive({member("GOOD.TXT", text("good\n")), member("ABC.BIN", text("abc"))},
                                      "Jane Doe\n");
  all.push_back({"sealed", sealed});
  Bytes cut = sealed;
  cut.resize(cut.size() - 7);
  all.push_back({"sealed, envelope cut short", cut});
  all.push_back({"sealed, envelope beyond the end", with_archive_field(sealed, 20, 0x7FFFFFF0u)});
  all.push_back({"sealed, envelope at 0", with_archive_field(sealed, 20, 0)});
  all.push_back({"sealed, envelope at 0xFFFFFFFF", with_archive_field(sealed, 20, 0xFFFFFFFFu)});
  all.push_back({"sealed, length beyond the file", with_archive_field(sealed, 16, 0xFFFFFFF0u)});
  // A text without its NUL, the block's CRC made to fit.
  Bytes no_nul = sealed;
  const size_t envelope = sealed.size() - format::envelope_size;
  for (size_t i = 0; i < format::envelope_text_size; ++i) {
    // XOR with 0x41 turns each NUL of the text field into 'A'; only a byte that was 0x41 before
    // would become a NUL.
    no_nul[envelope + format::envelope_text_offset + i] ^= 0x41;
  }
  // Comes after the loop, as it must cover the changed text: the CRC runs from the start of the
  // envelope up to its own place.
  format::put32(&no_nul[envelope + format::envelope_crc_offset],
                format::crc32_of(&no_nul[envelope], format::envelope_crc_offset));
  all.push_back({"sealed, text without its end", no_nul});
  return all;
}

// Commands over TEST.EKV; a GOOD.EKV and files named like the members lie
// beside it for J, A and U.
const std::vector<std::vector<std::string>>& commands() {
  // Two lines must still differ after name_part has dropped their signs, or their cases get the
  // same name: "d -y test *.*" becomes d_y_test, the one after it d_y_test_NONE_X.
  static const std::vector<std::vector<std::string>> all = {
      {"l", "test"},          {"v", "test"},          {"t", "test"},
      {"e", "-y", "test", "out\\"}, {"x", "-y", "test", "out\\"}, {"p", "test"},
      {"d", "-y", "test", "*.*"},   {"d", "-y", "test", "NONE.X"},
      {"c", "-y", "test"},    {"n", "-y", "test"},    {"r", "-y", "test"},
      {"o", "test", "ABC.BIN", "GOOD.TXT"},           {"j", "test", "good.ekv"},
      {"j", "good", "test.ekv"},  {"g", "-gpw", "-y", "test"},  {"y", "-y", "test"},
      {"u", "-y", "test", "ABC.BIN", "GOOD.TXT"},     {"a", "-y", "test", "ABC.BIN"},
      {"t", "-jr", "test"},   {"x", "-y", "-jr", "test", "out\\"},
      {"l", "-jr1", "test"},  {"d", "-y", "-jr1", "test", "GOOD.TXT"},
      {"e", "-y", "-d", "test", "out\\"}, {"r", "-y", "-jt", "test"},
      {"w", "-jq+2,o,abc", "test"},       {"w", "-jq-0,good", "-jr", "test"},
  };
  return all;
}

// Judges each entry by its first path part below the root, so everything under OUT passes. The
// prefixes TEST. and GOOD. let through what a command leaves beside the two archives. Entries
// above the root are not seen here.
bool only_inside(const fs::path& root, const fs::path& allowed_dir) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const fs::path rel = fs::relative(e.path(), root);
    const std::string top = rel.begin()->string();
    if (top == "OUT" || top == "TEST.EKV" || top == "GOOD.EKV" || top == "ABC.BIN" ||
        top == "GOOD.TXT" || top.rfind("TEST.", 0) == 0 || top.rfind("GOOD.", 0) == 0)
      continue;
    (void)allowed_dir;
    ADD_FAILURE() << "written outside the target: " << rel;
    return false;
  }
  return true;
}

const std::vector<Hostile>& archives() {
  static const std::vector<Hostile> all = hostile_archives();
  return all;
}

std::string command_line(const Hostile& h, const std::vector<std::string>& args) {
  std::string line = h.label;
  for (const auto& a : args) line += " " + a;
  return line;
}

// A test name from words: letters and digits kept, every other run of
// characters one '_'.
std::string name_part(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // isalnum is undefined for most negative values, which a plain char may have, hence the cast.
    // A run of signs adds one '_' and a leading run none: " -jr1 test" gives jr1_test.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// One case per hostile archive, or per archive and command line.
class HostileArchive : public testing::TestWithParam<size_t> {};
class HostileRun : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

std::string archive_case_name(const testing::TestParamInfo<size_t>& info) {
  return name_part(archives()[info.param].label);
}

std::string run_case_name(const testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
  std::string command;
  for (const auto& a : commands()[std::get<1>(info.param)]) command += " " + a;
  return name_part(archives()[std::get<0>(info.param)].label) + "__" + name_part(command);
}

// One command over one hostile archive: it ends in one of the program's
// own statuses within its time, cleanly, writing nothing outside its target.
void run_one_command(const Hostile& h, const std::vector<std::string>& args, int timeout_seconds) {
  const std::string line = command_line(h, args);
  SCOPED_TRACE(line);
  ArchiveBuilder good;
  good.archive().member(member("OTHER.TXT", text("other\n"))).end_marker();
  Sandbox box;
  box.write("TEST.EKV", h.bytes);
  box.write("GOOD.EKV", good.bytes());
  box.write("ABC.BIN", std::string("new abc\n"));
  box.write("GOOD.TXT", std::string("new good\n"));
  RunOptions o;
  o.source_date_epoch = 1700000000;
  o.timeout_seconds = timeout_seconds;
  o.cwd = "";
  const RunResult r = box.run(args, o);
  if (getenv("DUMP")) std::printf("=== %s -> %d\n%s%s\n", line.c_str(), r.status, r.out.c_str(), r.err.c_str());
  EXPECT_EQ(r.signal, 0) << r.out << r.err;
  EXPECT_GE(r.status, 0) << r.out << r.err;
  // 9 is the highest status taken as the program's own; a file in which no archive header is found
  // ends with it in the last test below.
  EXPECT_LE(r.status, 9) << r.out << r.err;
  // Under the sanitizers a fault shows on standard error.
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  // The undefined behaviour sanitizer reports with these words and may let the program go on, so
  // the exit status alone would not show it.
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  only_inside(box.root(), box.path("out"));
  EXPECT_FALSE(fs::exists(box.root().parent_path() / "EVIL.TXT"));
}

TEST_P(HostileRun, EndsWithItsOwnStatus) {
  run_one_command(archives()[std::get<0>(GetParam())], commands()[std::get<1>(GetParam())], 10);
}

// The sealed archives through the same commands, a few dozen runs at a time
// (each run names its case when it fails).
TEST(Hostile, SealedArchivesThroughEveryCommand) {
  constexpr size_t at_once = 24;
  std::vector<std::function<void()>> jobs;
  for (const Hostile& h : sealed_hostile_archives()) {
    // The archive is captured by value because the list it comes from is gone when the jobs run.
    // The limit is 30 seconds instead of 10, which leaves room for the pauses and for the other
    // runs beside it.
    for (const auto& args : commands()) jobs.push_back([h, args] { run_one_command(h, args, 30); });
  }
  // The next batch starts when the whole one before it has ended. 8 archives and 26 commands make
  // 208 jobs: 8 batches of 24 and a last one of 16, which std::min cuts to size.
  for (size_t first = 0; first < jobs.size(); first += at_once) {
    std::vector<std::future<void>> running;
    for (size_t i = first; i < std::min(jobs.size(), first + at_once); ++i) {
      // Without launch::async the library may put the job off until get(), and the runs would
      // follow one another.
      running.push_back(std::async(std::launch::async, jobs[i]));
    }
    for (auto& f : running) f.get();
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileRun,
                         testing::Combine(testing::Range<size_t>(0, archives().size()),
                                          testing::Range<size_t>(0, commands().size())),
                         run_case_name);

// Searching reads the members as testing does: the same verdicts and the
// same status, whatever the archive holds.
TEST_P(HostileArchive, SearchEndsAsTestDoes) {
  auto verdicts = [](const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("CRC error!"); at != std::string::npos;
         at = out.find("CRC error!", at + 1)) {
      ++n;
    }
    return n;
  };
  const Hostile& h = archives()[GetParam()];
  SCOPED_TRACE(h.label);
  Sandbox box;
  box.write("TEST.EKV", h.bytes);
  RunOptions o;
  o.timeout_seconds = 10;
  const RunResult test = box.run({"t", "test"}, o);
  const RunResult search = box.run({"w", "-jq+0,o", "test"}, o);
  // The statuses need only be equal: a damaged archive may fail both commands. Of the verdicts
  // only the number is compared, not the members they stand for.
  EXPECT_EQ(search.status, test.status) << test.out << search.out;
  EXPECT_EQ(verdicts(search.out), verdicts(test.out)) << test.out << search.out;
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileArchive,
                         testing::Range<size_t>(0, archives().size()), archive_case_name);

// A header whose fixed part is shorter than its fields has its name over
// them. A command that writes such a header anew (a new name, a flag) must
// still write every field, or the stored size is lost and the members after
// it can no longer be read.
TEST(Hostile, RewritingAShortFixedPartKeepsTheArchiveReadable) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  // The input answers the questions in turn; for `n` it holds a new name for the first member and
  // an empty line for the second.
  const std::vector<Case> cases = {
      {{"r", "-y", "test"}, ""},
      {{"g", "-gpw", "-y", "test"}, ""},
      {{"n", "test"}, "NEW.BIN\n\n"},
      {{"c", "test"}, "Archive.\n\nRemark.\n\n\n"},
  };
  for (uint8_t fixed : {uint8_t{0}, uint8_t{4}, uint8_t{12}}) {
    ArchiveBuilder b;
    b.archive()
        .raw(edited_member(member("DIR\\ABC.BIN", text("abc")), [fixed](format::Header& h) {
          h.fixed_size = fixed;
          h.header_buf[0] = fixed;
        }))
        .member(member("GOOD.TXT", text("good\n")))
        .end_marker();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(fixed) + " " + c.args[0]);
      Sandbox box;
      box.write("TEST.EKV", b.bytes());
      RunOptions o;
      o.source_date_epoch = 1700000000;
      o.timeout_seconds = 20;
      if (!c.input.empty()) o.stdin_text = c.input;
      const RunResult edit = box.run(c.args, o);
      EXPECT_EQ(edit.status, 0) << edit.out;
      // The `g` case ran with -gpw, so the test run gets the same switch; the archives of the
      // other cases must pass with it too.
      const RunResult test = box.run({"t", "-gpw", "test"}, {});
      EXPECT_EQ(test.status, 0) << edit.out << test.out;
      // GOOD.TXT lies behind the rewritten header, so the reader gets to it only when that header
      // still leads past the data of the first member.
      EXPECT_NE(test.out.find("Testing GOOD.TXT       OK"), std::string::npos) << test.out;
      EXPECT_NE(test.out.find("    2 file(s)"), std::string::npos) << test.out;
    }
  }
}

// A member name may hold terminal sequences: every command shows them as
// '?' in its messages and questions, as listing and extraction do.
TEST(Hostile, ControlCharactersOfNamesNeverReachTheTerminal) {
  ArchiveBuilder b;
  b.archive().member(member("X\x1b]0;T\x07\x1b[2J.TXT", text("x"))).end_marker();
  // Has no member of its own, so the name that `j` shows can come only from TEST.EKV.
  ArchiveBuilder good;
  good.archive().end_marker();
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {{"d", "-y", "test", "*.*"}, ""}, {{"d", "-q", "test", "*.*"}, "n\n"},
      {{"r", "-y", "test"}, ""},        {{"g", "-gpw", "-y", "test"}, ""},
      {{"n", "test"}, "\n"},           {{"c", "test"}, "\n\n"},
      {{"j", "good", "test.ekv"}, ""},  {{"l", "test"}, ""},
      {{"x", "-y", "test", "out\\"}, ""}, {{"w", "-jq+1,x", "test"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Sandbox box;
    box.write("TEST.EKV", b.bytes());
    box.write("GOOD.EKV", good.bytes());
    RunOptions o;
    o.source_date_epoch = 1700000000;
    if (!c.input.empty()) o.stdin_text = c.input;
    const RunResult r = box.run(c.args, o);
    EXPECT_GE(r.status, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    // Three control characters become three '?' and the rest stays: ESC before "]0;T", then BEL
    // and ESC side by side before "[2J.TXT".
    EXPECT_NE(r.out.find("X?]0;T??[2J.TXT"), std::string::npos) << r.out;
  }
}

// The archive header must start below byte 25000: one starting there is not
// found, and an adding command leaves such a file as it is.
TEST(Hostile, TheArchiveHeaderMustStartBelow25000) {
  for (const size_t prefix : {size_t{24999}, size_t{25000}}) {
    SCOPED_TRACE(prefix);
    ArchiveBuilder b;
    b.prefix(Bytes(prefix, 'Z')).archive().member(member("GOOD.TXT", text("good\n"))).end_marker();
    Sandbox box;
    box.write("TEST.EKV", b.bytes());
    box.write("NEW.TXT", std::string("new\n"));
    // 24999 is the last start that is accepted, with status 0; at 25000 both commands must end
    // with 9.
    const int want = prefix < 25000 ? 0 : 9;
    EXPECT_EQ(box.run({"l", "test"}).status, want);
    EXPECT_EQ(box.run({"a", "test", "NEW.TXT"}).status, want);
    if (want != 0) {
      // Compared byte for byte, so an adding command that took the file for a new archive and
      // wrote over it would be noticed.
      EXPECT_EQ(box.read("TEST.EKV"), std::string(b.bytes().begin(), b.bytes().end()));
    }
  }
}

}  // namespace
}  // namespace ekv::e2e
