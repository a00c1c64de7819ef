// Sealed archives end to end: command Z seals an archive with the key named
// by EKV_KEY, the reading commands verify it and name the signer, a changed
// byte anywhere makes it damaged, and the changing commands refuse it.
//
// A damaged envelope or a bad key costs a pause of 5 seconds, so those runs
// go in parallel, each in a sandbox of its own.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "format/crc32.h"
#include "format/envelope.h"
#include "format/envelope_stream.h"
#include "format/header.h"
#include "format/memory_stream.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/e2e_harness.h"

namespace ekv::e2e {
namespace {

using test::ArchiveBuilder;
using test::ArchiveSpec;
using test::Bytes;
using test::MemberSpec;

constexpr const char* kSigner = "Jane Doe <jane@example.org>";
constexpr const char* kVerified = "*** Verifying EKV SECURITY envelope ... Valid envelope!\n";
constexpr const char* kDamaged =
    "*** Verifying EKV SECURITY envelope ... \n*** Damaged EKV-SECURED archive!\n";

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

MemberSpec member(const std::string& name, const std::string& data) {
  MemberSpec m;
  m.name = name;
  m.data = text(data);
  return m;
}

RunOptions pinned(const std::string& key_file = "key.txt") {
  RunOptions o;
  o.source_date_epoch = 1700000000;
  if (!key_file.empty()) o.env["EKV_KEY"] = key_file;
  return o;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string signature_lines(const std::string& signer) {
  return "*** Valid EKV-SECURITY envelope signature: \n*** " + signer + "\n";
}

// An archive behind a self-extractor stand-in, and where its parts are.
struct Layout {
  Bytes bytes;
  size_t archive_header = 0;
  size_t first_header = 0, first_data = 0;
  size_t second_header = 0, second_data = 0;
  size_t end_marker = 0;
  size_t envelope = 0;  // the end of the archive: where the seal goes
};

Layout docs_archive() {
  Layout l;
  ArchiveSpec a;
  a.name = "DOCS.EKV";
  ArchiveBuilder b;
  Bytes prefix = text("MZ");
  prefix.resize(300, 0x90);
  b.prefix(prefix);
  l.archive_header = b.bytes().size();
  b.archive(a);
  const MemberSpec first = member("README.TXT", "Read me first.\n");
  const MemberSpec second = member("DATA\\NUMBERS.TXT", "1 2 3 4 5 6 7 8 9 10\n");
  l.first_header = b.bytes().size();
  b.member(first);
  l.first_data = b.bytes().size() - first.data.size();
  l.second_header = b.bytes().size();
  b.member(second);
  l.second_data = b.bytes().size() - second.data.size();
  l.end_marker = b.bytes().size();
  b.end_marker();
  l.envelope = b.bytes().size();
  l.bytes = b.bytes();
  return l;
}

// Seals DOCS.EKV in a sandbox with command Z and returns its bytes.
Bytes seal(Sandbox& box, const Bytes& archive, const std::string& signer = kSigner) {
  box.write("DOCS.EKV", archive);
  box.write("key.txt", signer + "\n");
  const RunResult r = box.run({"z", "docs"}, pinned());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Working...\n    2 file(s)\n"), std::string::npos) << r.out;
  const std::string sealed = box.read("DOCS.EKV");
  return Bytes(sealed.begin(), sealed.end());
}

// A field of the archive header changed, its CRC made to fit.
void edit_archive_header(Bytes& bytes, size_t header, size_t offset, uint32_t value, int width) {
  const size_t body = header + 4;
  const size_t size = format::get16(&bytes[header + 2]);
  if (width == 1) bytes[body + offset] = static_cast<uint8_t>(value);
  if (width == 4) format::put32(&bytes[body + offset], value);
  format::put32(&bytes[body + size], format::crc32_of(&bytes[body], size));
}

struct Outcome {
  RunResult run;
  Bytes archive;  // DOCS.EKV after the run
};

// Runs every job at once; each sets up its own sandbox.
std::vector<Outcome> run_parallel(const std::vector<std::function<Outcome()>>& jobs) {
  std::vector<std::future<Outcome>> running;
  for (const auto& job : jobs) running.push_back(std::async(std::launch::async, job));
  std::vector<Outcome> done;
  for (auto& f : running) done.push_back(f.get());
  return done;
}

TEST(Sealed, ZSealsAndTheReadingCommandsVerify) {
  const Layout l = docs_archive();
  Sandbox box;
  const Bytes sealed = seal(box, l.bytes);
  ASSERT_EQ(sealed.size(), l.envelope + format::envelope_size);
  // The archive header tells where the envelope is and what it covers.
  const uint8_t* body = &sealed[l.archive_header + 4];
  EXPECT_EQ(body[4] & format::flag_secured, format::flag_secured);
  EXPECT_EQ(body[5], format::envelope_version);
  EXPECT_EQ(format::get32(body + 16), l.envelope - l.archive_header);
  EXPECT_EQ(format::get32(body + 20), l.envelope);
  EXPECT_EQ(format::get16(body + 26), 120);

  struct Case {
    std::vector<std::string> args;
    const char* before_signature;  // what the command prints last
  };
  const Case cases[] = {
      {{"l", "docs"}, "    2 files          36         36 1.000 \n"},
      {{"t", "docs"}, "    2 file(s)\n"},
      {{"x", "-y", "docs", "out\\"}, "    2 file(s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = box.run(c.args, pinned());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(kVerified), std::string::npos) << r.out;
    EXPECT_TRUE(ends_with(r.out, c.before_signature + signature_lines(kSigner))) << r.out;
  }
  EXPECT_EQ(box.read("OUT/DATA/NUMBERS.TXT"), "1 2 3 4 5 6 7 8 9 10\n");

  // -he reads without verifying and without the signer's lines.
  const RunResult r = box.run({"t", "-he", "docs"}, pinned());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("EKV SECURITY"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Testing README.TXT"), std::string::npos) << r.out;
  EXPECT_TRUE(ends_with(r.out, "OK        \n    2 file(s)\n")) << r.out;
}

// One byte changed anywhere before the envelope, or in its first 116 bytes,
// and the archive is damaged: not processed, an error counted, status 4,
// and the run goes on with the next archive. Hostile envelope positions and
// lengths end the same way.
TEST(Sealed, AChangedByteMakesTheArchiveDamaged) {
  const Layout l = docs_archive();
  Bytes sealed;
  {
    Sandbox box;
    sealed = seal(box, l.bytes);
  }
  ASSERT_FALSE(sealed.empty());
  const size_t header = l.archive_header;
  const size_t envelope = l.envelope;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
  };
  auto flip = [](size_t at) { return [at](Bytes& b) { b[at] ^= 0x20; }; };
  const std::vector<Case> cases = {
      {"prefix, first byte", flip(0)},
      {"prefix, last byte", flip(header - 1)},
      {"archive header, CRC made to fit",
       [header](Bytes& b) { edit_archive_header(b, header, 8, 0x12345678u, 4); }},
      {"first member's header", flip(l.first_header + 12)},
      {"first member's data", flip(l.first_data)},
      {"second member's header", flip(l.second_header + 30)},
      {"second member's data", flip(l.second_data + 3)},
      {"end marker", flip(l.end_marker + 3)},
      {"envelope head", flip(envelope + 2)},
      {"sealed value", flip(envelope + format::envelope_sealed_offset + 17)},
      {"signer's text", flip(envelope + format::envelope_text_offset)},
      {"envelope CRC", flip(envelope + format::envelope_crc_offset)},
      {"envelope cut short", [](Bytes& b) { b.resize(b.size() - 1); }},
      {"position beyond the end",
       [header](Bytes& b) { edit_archive_header(b, header, 20, 0x00100000u, 4); }},
      {"position 0", [header](Bytes& b) { edit_archive_header(b, header, 20, 0, 4); }},
      {"position 0xFFFFFFFF",
       [header](Bytes& b) { edit_archive_header(b, header, 20, 0xFFFFFFFFu, 4); }},
      {"length beyond the file",
       [header](Bytes& b) { edit_archive_header(b, header, 16, 0x7FFFFFF0u, 4); }},
  };
  std::vector<std::function<Outcome()>> jobs;
  for (const Case& c : cases) {
    Bytes damaged = sealed;
    c.edit(damaged);
    jobs.push_back([damaged, sealed] {
      Sandbox box;
      box.write("A.EKV", damaged);
      box.write("B.EKV", sealed);
      return Outcome{box.run({"t", "*.ekv"}, pinned()), {}};
    });
  }
  const std::vector<Outcome> outcomes = run_parallel(jobs);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const RunResult& r = outcomes[i].run;
    EXPECT_EQ(r.status, 4) << r.out;
    const size_t a = r.out.find("Processing archive: A.EKV\n");
    const size_t b = r.out.find("Processing archive: B.EKV\n");
    ASSERT_NE(a, std::string::npos) << r.out;
    ASSERT_NE(b, std::string::npos) << r.out;
    const std::string first = r.out.substr(a, b - a);
    EXPECT_TRUE(ends_with(first, kDamaged)) << r.out;
    EXPECT_EQ(first.find("Testing"), std::string::npos) << r.out;
    EXPECT_TRUE(ends_with(r.out, "    2 file(s)\n" + signature_lines(kSigner) +
                                     "\nFound     1 error(s)!\n"))
        << r.out;
  }
}

TEST(Sealed, EveryChangingCommandRefusesASealedArchive) {
  const Layout l = docs_archive();
  Sandbox box;
  const Bytes sealed = seal(box, l.bytes);
  box.write("NEW.TXT", std::string("new\n"));
  box.write("README.TXT", std::string("newer\n"));
  ArchiveBuilder other;
  other.archive().member(member("OTHER.TXT", "other\n")).end_marker();
  box.write("OTHER.EKV", other.bytes());
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {{"a", "docs", "NEW.TXT"}, ""},
      {{"u", "docs", "README.TXT"}, ""},
      {{"f", "docs", "README.TXT"}, ""},
      {{"m", "docs", "NEW.TXT"}, ""},
      {{"d", "-y", "docs", "README.TXT"}, ""},
      {{"k", "docs", "*.*"}, ""},
      {{"e", "-d", "-y", "docs", "out\\"}, ""},
      {{"c", "docs"}, "A comment.\n\n"},
      {{"n", "docs"}, "NEW.TXT\n"},
      {{"r", "docs"}, ""},
      {{"g", "-gpw", "docs"}, ""},
      {{"y", "-jb", "docs"}, ""},
      {{"o", "docs", "README.TXT"}, ""},
      {{"j", "docs", "other.ekv"}, ""},
      {{"z", "docs"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunOptions o = pinned();
    if (!c.input.empty()) o.stdin_text = c.input;
    const RunResult r = box.run(c.args, o);
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("Can't update an EKV-SECURED archive!\n"), std::string::npos) << r.out;
    EXPECT_EQ(box.read("DOCS.EKV"), std::string(sealed.begin(), sealed.end()));
    EXPECT_TRUE(box.exists("NEW.TXT"));
    for (const std::string& name : box.list()) EXPECT_EQ(name.rfind("EKVTEMP", 0), std::string::npos) << name;
  }
  // An envelope of the obsolete kind is refused the same way, and read
  // without a check.
  ArchiveSpec old_kind;
  old_kind.header_flags = format::flag_old_secured;
  ArchiveBuilder b;
  b.archive(old_kind).member(member("README.TXT", "old\n")).end_marker();
  box.write("OLD.EKV", b.bytes());
  RunResult r = box.run({"d", "old", "README.TXT"}, pinned());
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("Can't update an EKV-SECURED archive!\n"), std::string::npos) << r.out;
  r = box.run({"t", "old"}, pinned());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("EKV SECURITY"), std::string::npos) << r.out;
}

// The key file named by EKV_KEY: its first line is the signer's text. A
// missing or malformed key stops the run after "Working..." and a pause,
// the archive as it was and no temporary archive left.
TEST(Sealed, ABadOrMissingKeyStopsTheSeal) {
  const Layout l = docs_archive();
  struct Case {
    const char* what;
    std::string key_variable;  // empty: EKV_KEY not set
    std::string key_file;      // written as key.txt unless empty
  };
  const std::vector<Case> cases = {
      {"no EKV_KEY", "", "Jane\n"},
      {"no such file", "missing.txt", ""},
      {"an empty first line", "key.txt", "\nJane\n"},
      {"a line of 76 bytes", "key.txt", std::string(76, 'J') + "\n"},
      {"a control character", "key.txt", "Jane\x1b[2J\n"},
      {"a directory", "keys", ""},
  };
  std::vector<std::function<Outcome()>> jobs;
  for (const Case& c : cases) {
    jobs.push_back([c, &l] {
      Sandbox box;
      box.write("DOCS.EKV", l.bytes);
      if (!c.key_file.empty()) box.write("key.txt", c.key_file);
      box.write("keys/key.txt", std::string("Jane\n"));
      const RunResult r = box.run({"z", "docs"}, pinned(c.key_variable));
      const std::string after = box.read("DOCS.EKV");
      for (const std::string& name : box.list()) {
        EXPECT_EQ(name.rfind("EKVTEMP", 0), std::string::npos) << name;
      }
      return Outcome{r, Bytes(after.begin(), after.end())};
    });
  }
  const std::vector<Outcome> outcomes = run_parallel(jobs);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const RunResult& r = outcomes[i].run;
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(ends_with(r.out, "Working...\n\nBad or missing SECURITY key\n")) << r.out;
    EXPECT_EQ(outcomes[i].archive, l.bytes);
  }
}

// The closing lines after the totals: the signer's text, and the notices
// that a text with " NDV#01" or " NDV#02" asks for.
TEST(Sealed, SignerTextAndDistributionNotices) {
  const std::string one =
      "*** Its signer's text marks this archive as sealed by a distribution\n"
      "*** service. The seal shows only that the archive has not changed since.\n";
  const std::string two =
      "*** Its signer's text marks this archive as passed on by a distribution\n"
      "*** service as its author sealed it. The seal shows only that the\n"
      "*** archive is unchanged since it was sealed.\n";
  const std::string closing =
      "*** Anyone can seal an archive with any text: the seal does not show who\n"
      "*** sealed it. For proof of origin, check a detached signature of the\n"
      "*** archive file (for example an OpenPGP or SSH signature).\n";
  struct Case {
    std::string signer;
    std::string notices;
  };
  const Case cases[] = {
      {"Jane Doe", ""},
      {"Jane Doe NDV#01", one + closing},
      {"Jane Doe NDV#02", two + closing},
      {"Jane Doe NDV#01 NDV#02", one + closing + two + closing},
      {"Jane Doe,NDV#01", ""},
  };
  const Layout l = docs_archive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    Sandbox box;
    seal(box, l.bytes, c.signer);
    const RunResult r = box.run({"t", "docs"}, pinned());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ends_with(r.out, "    2 file(s)\n" + signature_lines(c.signer) + c.notices)) << r.out;
  }
}

// Anyone can seal an archive with any text, terminal sequences too: the
// signer's line shows control characters as '?' unless -ja asks for them.
TEST(Sealed, ControlCharactersOfTheSignerNeverReachTheTerminal) {
  const Layout l = docs_archive();
  Sandbox box;
  Bytes sealed = seal(box, l.bytes);
  sealed.resize(l.envelope);
  format::MemoryStream stream(sealed);
  const format::EnvelopeDigest digest = format::digest_archive_file(stream, l.envelope);
  const format::EnvelopeBlock block =
      format::make_envelope_block(digest, "Evil\x1b]0;T\x07\x1b[2J", l.envelope, 0);
  sealed.insert(sealed.end(), block.begin(), block.end());
  box.write("DOCS.EKV", sealed);
  RunResult r = box.run({"l", "docs"}, pinned());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ends_with(r.out, signature_lines("Evil?]0;T??[2J"))) << r.out;
  r = box.run({"l", "-ja", "docs"}, pinned());
  EXPECT_TRUE(ends_with(r.out, signature_lines("Evil\x1b]0;T\x07\x1b[2J"))) << r.out;
}

TEST(Sealed, AnEnvelopeOfALaterVersionIsNotChecked) {
  const Layout l = docs_archive();
  Sandbox box;
  Bytes sealed = seal(box, l.bytes);
  edit_archive_header(sealed, l.archive_header, 5, 3, 1);
  box.write("DOCS.EKV", sealed);
  const RunResult r = box.run({"t", "docs"}, pinned());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Can't handle EKV-SECURITY version 3\nTesting README.TXT"), std::string::npos)
      << r.out;
  EXPECT_TRUE(ends_with(r.out, "    2 file(s)\n")) << r.out;
}

}  // namespace
}  // namespace ekv::e2e
