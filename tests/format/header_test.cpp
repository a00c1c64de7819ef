// Finding, reading and writing headers over an in-memory archive.
#include <gtest/gtest.h>

#include <string>

#include "base/fatal_error.h"
#include "format/crc32.h"
#include "format/header.h"
#include "format/header_stream.h"
#include "format/memory_stream.h"
#include "tests/support/archive_fixture.h"

namespace ekv::format {
namespace {

using test::ArchiveBuilder;
using test::ArchiveSpec;
using test::Bytes;
using test::MemberSpec;

// Reads one in-memory archive from front to back. Stream, state and settings are kept between
// calls, so the archive header has to be read first and member data skipped or read before the
// next header.
struct Reader {
  explicit Reader(Bytes bytes) : stream(std::move(bytes)) {}
  // Returns 1 for a header, with the stream left behind it at the data, and 0 at the end marker.
  // Faults leave as a RunExit exception, which fatal_of turns into a value.
  int read(bool archive_header) {
    return read_header_in(archive_header, stream, "TEST.EKV", h, state, settings);
  }
  // Reads the archive header, then every member (skipping its data);
  // returns the number of members before the end marker.
  int count_members() {
    // EXPECT rather than ASSERT, because the ASSERT macros can be used only in functions returning
    // void.
    EXPECT_EQ(read(true), 1);
    int members = 0;
    while (read(false) == 1) {
      ++members;
      stream.seek(stream.tell() + static_cast<int32_t>(h.compressed_size));
    }
    return members;
  }
  MemoryStream stream;
  Header h;
  ArchiveState state;
  ReadSettings settings;
};

// Runs f and returns the fatal message and status it ended with.
template <class F>
std::pair<std::string, int> fatal_of(F f) {
  // Other exception types pass through and fail the test.
  try {
    f();
  } catch (const RunExit& e) {
    return {e.message(), e.exit_code()};
  }
  // Compares unequal to the real outcomes, so a missing fatal error shows up as a mismatch. The
  // self-extractor cases also use this text as the expected result of an allowed member.
  return {"(no fatal error)", -1};
}

// A header with a valid CRC whose body is `body`.
Bytes raw_header(const Bytes& body) {
  // The size is stored low byte first: a body of 2600 bytes, 0x0A28, gives 0x28, 0x0A. Nothing
  // here limits the size, so tests can build a header that is too large but otherwise valid.
  Bytes out = {0x60, 0xEA, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  uint8_t crc[4];
  // The CRC covers the body alone, not the id or the size.
  put32(crc, crc32_of(body.data(), body.size()));
  out.insert(out.end(), crc, crc + 4);
  // A zero word in place of an extended header's size says that none follows.
  out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes body_of(const MemberSpec& m) {
  Header h = test::member_header(m);
  // The length comes from header_size and not from the buffer, which may be larger than the header
  // packed in it.
  return Bytes(h.header_buf.begin(), h.header_buf.begin() + h.header_size);
}

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

// The left side is taken by value, so appending to a shared archive leaves it unchanged for the
// next case.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ReadHeader, ArchiveHeaderAndEndMarkerHoldNoMembers) {
  ArchiveSpec a;
  a.comment = "archive comment\n";
  Reader r(ArchiveBuilder().archive(a).end_marker().bytes());
  EXPECT_EQ(r.count_members(), 0);

  // A second reader, because counting has already read on to the end marker and the fields are to
  // be checked straight after the archive header.
  Reader again(ArchiveBuilder().archive(a).end_marker().bytes());
  ASSERT_EQ(again.read(true), 1);
  EXPECT_EQ(again.h.file_type, type_archive_header);
  EXPECT_EQ(again.h.file_name, "TEST.EKV");
  EXPECT_EQ(again.h.comment, "archive comment\n");
}

TEST(ReadHeader, MembersRoundTripThroughThePacker) {
  MemberSpec m;
  m.name = "DIR\\SUB\\FILE.TXT";
  m.comment = "a comment\n";
  m.data = text("hello");
  m.file_type = type_text;
  // The garbled flag has to come back as the header's garbled field as well.
  m.header_flags = flag_backup | flag_garbled;
  m.access_mode = 0x21;
  MemberSpec second;
  second.name = "B";
  Reader r(ArchiveBuilder().archive().member(m).member(second).end_marker().bytes());
  ASSERT_EQ(r.read(true), 1);
  ASSERT_EQ(r.read(false), 1);
  EXPECT_EQ(r.h.file_name, "DIR\\SUB\\FILE.TXT");  // stored with '/', read back with '\'
  EXPECT_TRUE(r.h.header_flags & flag_slash_path);
  // "DIR\SUB\" is 8 characters long, so the bare name starts at index 8.
  EXPECT_EQ(r.h.name_pos, 8);
  EXPECT_EQ(r.h.bare_name(), "FILE.TXT");
  EXPECT_EQ(r.h.comment, "a comment\n");
  EXPECT_EQ(r.h.original_size, 5u);
  EXPECT_EQ(r.h.compressed_size, 5u);
  EXPECT_EQ(r.h.file_crc, crc32_of("hello", 5));
  EXPECT_EQ(r.h.access_mode, 0x21);
  EXPECT_EQ(r.h.mtime, test::sample_mtime);
  EXPECT_TRUE(r.h.garbled);
  // The stream is at the member's data.
  uint8_t data[5];
  // Reading the whole data also moves the stream to the second member, so no seek is needed before
  // the next read.
  ASSERT_EQ(r.stream.read(data, 5), 5u);
  EXPECT_EQ(std::string(data, data + 5), "hello");
  ASSERT_EQ(r.read(false), 1);
  EXPECT_EQ(r.h.file_name, "B");
  EXPECT_EQ(r.read(false), 0);
}

TEST(FindHeader, OnlyTheFirst25000BytesAreSearched) {
  const Bytes archive = ArchiveBuilder().archive().end_marker().bytes();
  // 24999 is the last offset at which a header is still found, and 25000 is the first one out of
  // reach.
  for (int prefix : {0, 100, 24999, 25000}) {
    SCOPED_TRACE(prefix);
    MemoryStream s(ArchiveBuilder().prefix(Bytes(prefix, 'x')).raw(archive).bytes());
    ArchiveState st;
    const int32_t expected = prefix < 25000 ? prefix : -1;
    EXPECT_EQ(find_header_in(false, s, st), expected);
    if (expected >= 0) {
      // A hit leaves the stream at the id, ready for a header read.
      EXPECT_EQ(s.tell(), expected);
    }
    // The whole-file scan finds it wherever it is.
    s.seek(0);
    // The search starts at the stream's position, which is why the stream was put back to 0 after
    // the first search.
    EXPECT_EQ(find_header_in(true, s, st), prefix);
  }
}

TEST(FindHeader, SkipsCandidatesWithBadSizeOrCrc) {
  Bytes bad_crc = raw_header(body_of(MemberSpec{}));
  // The last two bytes are the closing zero word, so the third from the end is the last byte of
  // the CRC.
  bad_crc[bad_crc.size() - 3] ^= 1;
  const Bytes too_big = {0x60, 0xEA, 0x29, 0x0A, 0x60};  // size 2601, and a 0x60 to rescan from
  // The first 0x60 is followed by another 0x60, which itself begins an id. The size behind that id
  // is 0xFFFF, or 65535, far above the limit.
  const Bytes pair_inside = {0x60, 0x60, 0xEA, 0xFF, 0xFF};
  Bytes prefix;
  // The pieces are joined without gaps, so the real archive header starts right where the last
  // false candidate ends. A search that skipped ahead by a rejected size would miss it.
  for (const Bytes& b : {too_big, bad_crc, pair_inside}) prefix.insert(prefix.end(), b.begin(), b.end());
  MemoryStream s(ArchiveBuilder().prefix(prefix).archive().end_marker().bytes());
  ArchiveState st;
  EXPECT_EQ(find_header_in(false, s, st), static_cast<int32_t>(prefix.size()));
}

// An id at the very end, with no size behind it, still counts as nothing found. Compare the next
// test, where a plausible size follows.
TEST(FindHeader, NothingInAShortOrEmptyFile) {
  for (const Bytes& b : {Bytes{}, Bytes{0x60}, Bytes{0x60, 0xEA}, Bytes(100, 0)}) {
    MemoryStream s(b);
    ArchiveState st;
    EXPECT_EQ(find_header_in(false, s, st), -1);
  }
}

TEST(FindHeader, ACandidateRunningOffTheEndIsAReadError) {
  // The size reads 0x0010, so 16 body bytes are due and two are there. Unlike a bad CRC, this ends
  // the run instead of moving on to the next candidate.
  MemoryStream s(Bytes{'x', 'x', 0x60, 0xEA, 0x10, 0x00, 'a', 'b'});
  ArchiveState st;
  EXPECT_EQ(fatal_of([&] { find_header_in(false, s, st); }),
            std::make_pair(std::string("Can't read file or unexpected end of file"), 2));
}

TEST(ReadHeader, HeaderSizeLimitIs2600) {
  // A 2600-byte body: fixed part, a name and a comment that fill it.
  MemberSpec m;
  m.name = "BIG";
  m.comment = std::string(2047, 'c');
  // The packed body takes 30 bytes of fixed part, 4 for the name and 2048 for the comment, 2082 in
  // all. Padding brings it to the limit.
  Bytes body = body_of(m);
  body.resize(2600, 0);  // bytes after the comment's NUL are ignored
  Reader ok(ArchiveBuilder().archive().raw(raw_header(body)).end_marker().bytes());
  ASSERT_EQ(ok.read(true), 1);
  ASSERT_EQ(ok.read(false), 1);
  EXPECT_EQ(ok.h.header_size, 2600);
  EXPECT_EQ(ok.h.comment.size(), 2047u);
  EXPECT_EQ(ok.read(false), 0);

  // One byte more, 2601. raw_header computes a CRC that matches the longer body, so the size alone
  // is the reason for the refusal.
  body.push_back(0);
  Reader bad(ArchiveBuilder().archive().raw(raw_header(body)).end_marker().bytes());
  ASSERT_EQ(bad.read(true), 1);
  EXPECT_EQ(fatal_of([&] { bad.read(false); }), std::make_pair(std::string("Bad header"), 2));
}

TEST(ReadHeader, LongNamesAndCommentsAreCut) {
  Bytes body = body_of(MemberSpec{});
  // Drops the packed name and comment, so that longer ones can be put behind the fixed part by
  // hand.
  body.resize(basic_fixed_size);
  const std::string name(600, 'N');
  // The body comes to 30 + 601 + 1901 = 2532 bytes, still under the limit of 2600, so the header
  // is accepted and the text is what gets cut.
  const std::string comment(1900, 'C');
  body.insert(body.end(), name.begin(), name.end());
  body.push_back(0);
  body.insert(body.end(), comment.begin(), comment.end());
  body.push_back(0);
  Reader r(ArchiveBuilder().archive().raw(raw_header(body)).end_marker().bytes());
  ASSERT_EQ(r.read(true), 1);
  ASSERT_EQ(r.read(false), 1);
  // 511 of the 600 characters are kept.
  EXPECT_EQ(r.h.file_name, std::string(511, 'N'));
  EXPECT_EQ(r.h.comment, comment);  // found after the stored name's NUL
}

TEST(ReadHeader, NameStartsAtFixedSizeWhateverItIs) {
  MemberSpec m;
  m.name = "AT40.TXT";
  m.comment = "c";
  // Ten bytes more than the usual 30. The reader must take the start of the name from the stored
  // size, or it would read these bytes as an empty or broken name.
  m.fixed_size = 40;
  Reader r(ArchiveBuilder().archive().member(m).end_marker().bytes());
  ASSERT_EQ(r.read(true), 1);
  ASSERT_EQ(r.read(false), 1);
  EXPECT_EQ(r.h.fixed_size, 40);
  EXPECT_EQ(r.h.file_name, "AT40.TXT");
  EXPECT_EQ(r.h.comment, "c");
}

TEST(ParseHeaderBody, HostileFixedPartsStayInsideTheBuffer) {
  struct Case {
    const char* what;
    Bytes body;
    std::string name, comment;
  };
  // The name starts at index 255 and runs to the end of the body without a NUL. It is cut to 511
  // characters, and the comment stays empty because no terminator marks its start.
  Bytes fixed_255(2600, 'a');
  fixed_255[0] = 255;
  fixed_255[3] = 0;  // MS-DOS: names are kept as they are
  // The first byte puts the name at index 10. The body has 12 bytes, so 'N' and 'A' at 8 and 9
  // belong to the fixed part and "ME" is left.
  Bytes tiny = {10, 6, 1, 0, 0, 0, 0, 0, 'N', 'A', 'M', 'E'};
  // In the third case the name starts at index 5, inside the area where a full header holds
  // further fields. Fixed fields and text then share bytes, and the text must still come out
  // right.
  const Case cases[] = {
      {"fixed part beyond a short body reads zeros", {200, 6, 1, 0}, "", ""},
      {"a name without NUL ends at the body's end", tiny, "ME", ""},
      {"fixed part shorter than the fields", {5, 6, 1, 0, 0, 'A', 'B', 0, 'C', 0}, "AB", "C"},
      {"no NUL in a full body", fixed_255, std::string(511, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Header h;
    // Called directly on the body, without the size and CRC checks of a stream read, so the parser
    // has to keep within the span by itself.
    parse_header_body(c.body, h);
    EXPECT_EQ(h.file_name, c.name);
    EXPECT_EQ(h.comment, c.comment);
    EXPECT_LE(h.file_name.size(), max_name_length);
    EXPECT_LE(h.comment.size(), max_comment_length);
  }
}

// A header from a foreign host has its text reduced to 7 bits: 0xC1 becomes 0x41, 'A', and 0xE9
// becomes 0x69, 'i'. Its stored name position is kept at 2, although the last separator would give
// 4. For an MS-DOS host the bytes stay and the position is worked out again, 4 after "DIR\" and 2
// after "C:".
TEST(ReadHeader, ForeignHostsLoseTopBitsAndKeepNamePos) {
  struct Case {
    const char* what;
    uint8_t host_os;
    std::string name, comment;
    int stored_name_pos;
    std::string expect_name, expect_comment;
    int expect_name_pos;
  };
  const Case cases[] = {
      {"UNIX host: top bits cleared, name_pos kept", 2, "DIR/F\xC1LE", "c\xE9", 2, "DIR\\FALE", "ci", 2},
      {"MS-DOS host: bytes kept, name_pos recomputed", 0, "DIR/F\xC1LE", "c\xE9", 0, "DIR\\F\xC1LE", "c\xE9", 4},
      {"MS-DOS host: a drive colon counts as a separator", 0, "C:NAME", "", 0, "C:NAME", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemberSpec m;
    m.name = c.name;
    m.comment = c.comment;
    m.host_os = c.host_os;
    m.name_pos = c.stored_name_pos;
    // The flag is set by hand and the builder's conversion turned off, so the name is stored
    // exactly as the case spells it.
    m.header_flags = flag_slash_path;
    m.convert_slashes = false;
    Reader r(ArchiveBuilder().archive().member(m).end_marker().bytes());
    ASSERT_EQ(r.read(true), 1);
    ASSERT_EQ(r.read(false), 1);
    EXPECT_EQ(r.h.file_name, c.expect_name);
    EXPECT_EQ(r.h.comment, c.expect_comment);
    EXPECT_EQ(r.h.name_pos, c.expect_name_pos);
  }
}

TEST(ReadHeader, ExtendedHeadersAreSkipped) {
  MemberSpec m;
  m.name = "EXT";
  m.data = text("DATA");
  // The first extension has 15 bytes. The second has 300, more than one byte can count, so both
  // bytes of its size word matter.
  m.ext_headers = {text("first extension"), Bytes(300, 7)};
  MemberSpec after;
  after.name = "AFTER";
  Reader r(ArchiveBuilder().archive().member(m).member(after).end_marker().bytes());
  ASSERT_EQ(r.read(true), 1);
  ASSERT_EQ(r.read(false), 1);
  uint8_t data[4];
  // Getting "DATA" proves that both extensions were passed over, and reading all of it leads to
  // the next member.
  ASSERT_EQ(r.stream.read(data, 4), 4u);
  EXPECT_EQ(std::string(data, data + 4), "DATA");
  ASSERT_EQ(r.read(false), 1);
  EXPECT_EQ(r.h.file_name, "AFTER");
}

TEST(ReadHeader, FaultsEndTheRunWithTheirMessages) {
  const Bytes archive = ArchiveBuilder().archive().bytes();
  Bytes member = raw_header(body_of(MemberSpec{}));
  Bytes bad_crc = member;
  // Offset 10 lies in the body, 6 bytes past the id and size, so the header is well formed except
  // for its CRC.
  bad_crc[10] ^= 0x40;
  Bytes ext_runs_off = member;
  // This is the low byte of the closing zero word, which now announces 16 more bytes.
  ext_runs_off[ext_runs_off.size() - 2] = 0x10;  // an extended header past the end
  struct Case {
    const char* what;
    Bytes bytes;
    bool archive_header;
    std::string message;
    int status;
  };
  // The exit status depends on the fault: 9 when the file does not start as an archive, 3 for a
  // header CRC, and 2 for a bad id or an early end of file. The truncated body keeps 20 bytes, 4
  // of id and size and 16 of the body.
  const Case cases[] = {
      {"not an archive", text("PK\3\4 something else"), true, "TEST.EKV is not an EKV archive", 9},
      {"bad id in a member", archive + text("XXXX"), false, "Bad header", 2},
      {"header CRC", archive + bad_crc, false, "Header CRC error!", 3},
      {"truncated body", archive + Bytes(member.begin(), member.begin() + 20), false,
       "Can't read file or unexpected end of file", 2},
      {"truncated size", archive + Bytes{0x60, 0xEA, 0x10}, false, "Can't read file or unexpected end of file", 2},
      {"end of file instead of a header", archive, false, "Can't read file or unexpected end of file", 2},
      {"extended header beyond the end", archive + ext_runs_off, false,
       "Can't read file or unexpected end of file", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.bytes);
    // For member faults the archive header in front is good and must be read first.
    if (!c.archive_header) {
      ASSERT_EQ(r.read(true), 1);
    }
    EXPECT_EQ(fatal_of([&] { r.read(c.archive_header); }), std::make_pair(c.message, c.status));
  }
}

TEST(ReadHeader, RecoveryScansForTheNextHeader) {
  MemberSpec m;
  m.name = "GOOD";
  // The stray id at the end of the garbage stands right before the member's own id, which is then
  // read as its size: 0xEA60, or 60000. That is over the limit, and the scan must go on from the
  // next bytes to find the real header.
  const Bytes archive = ArchiveBuilder().archive().raw(text("garbage\x60\xEA")).member(m).end_marker().bytes();

  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    Reader r(archive);
    ASSERT_EQ(r.read(true), 1);
    // Switched on after the archive header, so that recovery applies to the member reads alone.
    r.settings.recover = mode;
    ASSERT_EQ(r.read(false), 1);
    EXPECT_EQ(r.h.file_name, "GOOD");
    if (mode == 1) {
      EXPECT_EQ(r.read(false), 0);  // the end marker is accepted
    } else {
      // Mode 2 scans on at the end marker and runs off the end of the file.
      EXPECT_EQ(fatal_of([&] { r.read(false); }).first, "Can't read file or unexpected end of file");
    }
  }
  // Nothing left to find.
  Reader r(ArchiveBuilder().archive().raw(text("no more headers")).bytes());
  ASSERT_EQ(r.read(true), 1);
  r.settings.recover = 1;
  // With recovery on, a search that finds no further header still ends in the ordinary message and
  // status.
  EXPECT_EQ(fatal_of([&] { r.read(false); }), std::make_pair(std::string("Bad header"), 2));
}

TEST(ReadHeader, SelfExtractorRefusals) {
  struct Case {
    const char* what;
    int make_sfx;
    uint8_t method, file_type, flags;
    std::string message;
  };
  // make_sfx 1 stands for the full self-extractor and 2 for the small one. The last case combines
  // text and garbling, both refused for the small one, to show that the full one accepts them.
  const Case cases[] = {
      {"method 4", 1, 4, type_binary, 0, "Not a valid method for SFX"},
      {"volume label", 1, 0, type_volume_label, 0, "Volume labels are not allowed for SFX"},
      {"text for the small one", 2, 1, type_text, 0, "Text mode (-t1) files are not allowed for LITEX"},
      {"garbled for the small one", 2, 1, type_binary, flag_garbled, "Garbled files are not allowed for LITEX"},
      {"text is fine for the full one", 1, 1, type_text, flag_garbled, "(no fatal error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemberSpec m;
    m.method = c.method;
    m.file_type = c.file_type;
    m.header_flags = c.flags;
    Reader r(ArchiveBuilder().archive().member(m).end_marker().bytes());
    ASSERT_EQ(r.read(true), 1);
    // Set after the archive header, so the refusal can come only from the member.
    r.settings.make_sfx = c.make_sfx;
    EXPECT_EQ(fatal_of([&] { r.read(false); }).first, c.message);
  }
}

TEST(ReadHeader, VolumeAndSecurityState) {
  ArchiveSpec a;
  // With the secured flag, the archive header's original size and file CRC fields are read as the
  // length and position of the envelope, 1234 and 5678 here.
  a.header_flags = flag_volume | flag_secured;
  a.original_size = 1234;
  a.file_crc = 5678;
  MemberSpec split;
  split.header_flags = flag_volume;
  MemberSpec cont;
  cont.header_flags = flag_ext_pos;
  cont.continuation_pos = 0x01020304;
  cont.file_type = type_text;
  // One later than the archive header's and the first member's default time, so the newest time
  // must come from this member.
  cont.mtime = test::sample_mtime + 1;
  Reader r(ArchiveBuilder().archive(a).member(split).member(cont).end_marker().bytes());
  ASSERT_EQ(r.read(true), 1);
  EXPECT_TRUE(r.state.archive_continues);
  EXPECT_TRUE(r.state.secured);
  EXPECT_EQ(r.state.envelope_length, 1234u);
  EXPECT_EQ(r.state.envelope_pos, 5678u);
  EXPECT_EQ(r.state.newest_mtime, 0u);  // the archive header does not count
  ASSERT_EQ(r.read(false), 1);
  EXPECT_TRUE(r.h.continues_next);
  EXPECT_TRUE(r.state.member_continued);
  ASSERT_EQ(r.read(false), 1);
  EXPECT_FALSE(r.h.continues_next);
  EXPECT_TRUE(r.state.member_continued);  // sticky for the volume
  EXPECT_TRUE(r.h.is_continuation);
  // 30 bytes plus 4 for the continuation position.
  EXPECT_EQ(r.h.fixed_size, 34);
  EXPECT_EQ(r.h.continuation_pos, 0x01020304u);
  EXPECT_TRUE(r.state.continuation_seen);
  EXPECT_EQ(r.state.continuation_file_type, type_text);
  EXPECT_EQ(r.state.newest_mtime, test::sample_mtime + 1);
}

TEST(ReadHeader, ChangingCommandsLeaveNewestMtimeToTheWriter) {
  Reader r(ArchiveBuilder().archive().member(MemberSpec{}).end_marker().bytes());
  // Has to be set before the members are read. The newest time then stays 0, and write_header_to
  // raises it as headers are written.
  r.settings.changes_archive = true;
  EXPECT_EQ(r.count_members(), 1);
  EXPECT_EQ(r.state.newest_mtime, 0u);
}

TEST(WriteHeader, BookkeepingAndBytes) {
  MemoryStream out;
  ArchiveState st;
  Header a;
  new_archive_header(a, "C:\\DIR\\NEW.EKV", test::sample_mtime, false);
  write_header_to(out, a, st);
  EXPECT_EQ(st.archive_header_pos, 0);
  EXPECT_EQ(st.newest_mtime, 0u);

  Header m = test::member_header(MemberSpec{});
  m.mtime = 0x30000000;
  // Writing sends the packed buffer, so a changed field reaches the output only after packing
  // again.
  pack_header(m);
  const int32_t member_pos = out.tell();
  write_header_to(out, m, st);
  EXPECT_EQ(st.last_header_pos, member_pos);
  EXPECT_EQ(st.newest_mtime, 0x30000000u);

  // Rewriting the first header in place keeps last_header_pos.
  out.seek(member_pos);
  // Older than the time already recorded, so newest_mtime must keep the larger value, 0x30000000.
  m.mtime = 0x20000000;
  pack_header(m);
  write_header_to(out, m, st);
  EXPECT_EQ(st.last_header_pos, member_pos);
  EXPECT_EQ(st.newest_mtime, 0x30000000u);
  // The repacked header has the same length, so the stream is back at the end of the output and
  // the marker follows the member directly.
  write_end_marker_to(out, st);
  EXPECT_EQ(st.last_header_pos, 0);

  // Exactly id, size, body, CRC and a zero word.
  const size_t body = m.header_size;
  // The final 4 bytes are the end marker. With a 40-byte body the sum is 2 + 2 + 40 + 4 + 2 + 4 =
  // 54.
  ASSERT_EQ(out.data.size() - member_pos, 2 + 2 + body + 4 + 2 + 4);
  EXPECT_EQ(get32(out.data.data() + member_pos + 4 + body), crc32_of(m.header_buf.data(), body));
  EXPECT_EQ(m.header_crc, crc32_of(m.header_buf.data(), body));

  Reader r(out.data);
  ASSERT_EQ(r.read(true), 1);
  EXPECT_EQ(r.h.file_name, "NEW.EKV");
  ASSERT_EQ(r.read(false), 1);
  // The file holds the rewritten, older time, whereas the state keeps the newest one seen.
  EXPECT_EQ(r.h.mtime, 0x20000000u);
  EXPECT_EQ(r.read(false), 0);
}

TEST(WriteHeader, AShortWriteIsDiskFull) {
  // The whole header takes 50 bytes. A limit of 1 stops inside the id, 3 inside the size word, and
  // 10 and 40 inside the body, so each part's write has to be checked.
  for (int64_t limit : {1, 3, 10, 40}) {
    SCOPED_TRACE(limit);
    MemoryStream out;
    out.write_limit = limit;
    ArchiveState st;
    Header m = test::member_header(MemberSpec{});
    EXPECT_EQ(fatal_of([&] { write_header_to(out, m, st); }),
              std::make_pair(std::string("Can't write file. Disk full?"), 5));
  }
}

TEST(NewArchiveHeader, Fields) {
  Header h;
  new_archive_header(h, "A:\\BACKUP\\SAVE.EKV", 0x1234ABCD, true);
  EXPECT_EQ(h.fixed_size, 30);
  EXPECT_EQ(h.file_type, type_archive_header);
  EXPECT_EQ(h.mtime, 0x1234ABCDu);
  // A new archive header repeats its time in the compressed size field, and takes the low byte of
  // that time, 0xCD, as the garble modifier.
  EXPECT_EQ(h.compressed_size, 0x1234ABCDu);
  EXPECT_EQ(h.garble_modifier, 0xCD);
  EXPECT_EQ(h.header_flags, flag_volume | flag_slash_path);
  // The position refers to the full path, where "A:\BACKUP\" takes 10 characters. The packed
  // header holds the bare name.
  EXPECT_EQ(h.name_pos, 10);
  EXPECT_EQ(h.version_made, 6);
  EXPECT_EQ(h.version_needed, 1);
  EXPECT_EQ(h.host_os, 0);
  // Fixed part, "SAVE.EKV" with its NUL, and the NUL of an empty comment: 40 bytes.
  EXPECT_EQ(h.header_size, 30 + 9 + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.header_buf.data() + 30)), "SAVE.EKV");
  EXPECT_EQ(h.header_buf[30 + 9], 0);
}

// A name that already contains '/' is left as it is and loses the flag, since turning every '/'
// back into '\' on reading would not restore it. A name without separators still gets the flag.
TEST(SlashConvert, Table) {
  struct Case {
    const char* in;
    const char* out;
    bool flag;
  };
  const Case cases[] = {
      {"DIR\\SUB\\F.TXT", "DIR/SUB/F.TXT", true},
      {"PLAIN", "PLAIN", true},
      {"MIXED/A\\B", "MIXED/A\\B", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string name = c.in;
    // Starts as the opposite of the expected result, so the call has to set or clear the flag
    // itself.
    uint8_t flags = c.flag ? 0 : flag_slash_path;
    slash_convert(name, flags);
    EXPECT_EQ(name, c.out);
    EXPECT_EQ((flags & flag_slash_path) != 0, c.flag);
  }
}

TEST(SetWriterVersions, DirectoriesNeedVersion3) {
  Header h;
  h.host_os = 2;
  h.file_type = type_directory;
  set_writer_versions(h);
  EXPECT_EQ(h.version_made, 6);
  EXPECT_EQ(h.version_needed, 3);
  EXPECT_EQ(h.host_os, 0);
  // The same header is used again, so the needed version must be assigned anew and drop from 3 to
  // 1.
  h.file_type = type_text;
  set_writer_versions(h);
  EXPECT_EQ(h.version_needed, 1);
}

TEST(PackHeader, ContinuationPositionOnlyWithTheFlag) {
  MemberSpec m;
  m.header_flags = flag_ext_pos;
  m.continuation_pos = 0xAABBCCDD;
  Header h = test::member_header(m);
  // The position takes bytes 30 to 33, which moves the name to offset 34.
  EXPECT_EQ(get32(h.header_buf.data() + 30), 0xAABBCCDDu);
  EXPECT_EQ(h.header_size, 34 + 9 + 1);

  // Repacking a header whose fixed part is short leaves its name alone.
  Header short_fixed;
  // The fixed part is 10 bytes long and the name begins right behind it. Packing may change the
  // fields inside those 10 bytes, but a time of all ones written at index 10 or later would
  // destroy the name.
  parse_header_body(Bytes{10, 6, 1, 0, 0, 0, 0, 0, 0, 0, 'N', 'A', 'M', 'E', 0, 0}, short_fixed);
  short_fixed.header_flags = flag_backup;
  short_fixed.mtime = 0xFFFFFFFF;
  pack_header(short_fixed);
  Header reread;
  parse_header_body(std::span<const uint8_t>(short_fixed.header_buf.data(), short_fixed.header_size), reread);
  EXPECT_EQ(reread.header_flags, flag_backup);
  EXPECT_EQ(reread.file_name, "NAME");
}

TEST(RewriteArchiveHeader, SecureAndClearVolume) {
  ArchiveSpec a;
  a.header_flags = flag_volume;
  a.comment = "keep me\n";
  // Seven bytes in front keep the header away from offset 0, so the rewrite has to go by
  // archive_header_pos.
  MemoryStream out(ArchiveBuilder().prefix(Bytes(7, 'p')).archive(a).member(MemberSpec{}).end_marker().bytes());
  ArchiveState st;
  st.archive_header_pos = 7;
  st.last_header_pos = 0;
  const size_t size_before = out.data.size();
  // The rewrite has to go back to the header and then return the stream here, so that a writer
  // could go on appending.
  out.seek(static_cast<int32_t>(size_before));

  rewrite_archive_header_in(RewriteKind::secure, out, st, 500, 600);
  EXPECT_EQ(out.tell(), static_cast<int32_t>(size_before));
  rewrite_archive_header_in(RewriteKind::clear_volume_flag, out, st, 0, 0);
  EXPECT_EQ(out.data.size(), size_before);

  Reader r(out.data);
  // A header read does not search, so the prefix has to be skipped by hand.
  r.stream.seek(7);
  ASSERT_EQ(r.read(true), 1);
  // The second rewrite clears the volume flag and keeps what the first one set. That the read
  // succeeds at all shows that the CRC was computed again.
  EXPECT_EQ(r.h.header_flags, flag_secured | flag_slash_path);
  EXPECT_EQ(r.h.method, 2);
  EXPECT_EQ(r.h.access_mode, 120);
  EXPECT_EQ(r.h.original_size, 500u);
  EXPECT_EQ(r.h.file_crc, 600u);
  EXPECT_EQ(r.h.comment, "keep me\n");
  ASSERT_EQ(r.read(false), 1);
  EXPECT_EQ(r.read(false), 0);
}

TEST(PackedDateText, Layout) {
  EXPECT_EQ(packed_date_text(test::sample_mtime), "2005-06-07 08:09:10");
  // Month and day 0 are printed as they are, without a range check.
  EXPECT_EQ(packed_date_text(0), "1980-00-00 00:00:00");
  // Each field at its maximum: 7 bits of year give 1980 + 127 = 2107, then month 15, day 31, hour
  // 31 and minute 63. Seconds are stored in steps of two, so 31 prints as 62.
  EXPECT_EQ(packed_date_text(0xFFFFFFFF), "2107-15-31 31:63:62");
}

}  // namespace
}  // namespace ekv::format
