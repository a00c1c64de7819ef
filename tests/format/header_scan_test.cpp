// Recognising headers in bytes alone, as the look ahead of the reading
// commands does: the same members, data positions and fields as reading the
// archive, and nothing taken for a member that is not one.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "format/crc32.h"
#include "format/header.h"
#include "format/header_scan.h"
#include "format/header_stream.h"
#include "format/memory_stream.h"
#include "tests/support/archive_fixture.h"

namespace ekv::format {
namespace {

using test::ArchiveBuilder;
using test::Bytes;
using test::MemberSpec;

// Five members with a different header shape each: plain, commented in a subdirectory, with two
// extended headers, marked as continued on the next volume, and without data set. The test below
// expects exactly this count.
Bytes sample_archive() {
  MemberSpec plain;
  plain.data = Bytes(100, 'a');
  MemberSpec commented;
  commented.name = "SUB\\DIR\\LONGER.NAME";
  commented.comment = "a comment";
  commented.data = Bytes(3, 'b');
  commented.method = 2;
  MemberSpec extended;
  extended.name = "EXT.BIN";
  extended.ext_headers = {Bytes(7, 'e'), Bytes(1, 'f')};
  MemberSpec continued;
  continued.name = "PART.BIN";
  continued.header_flags = flag_volume;
  continued.data = Bytes(10, 'c');
  MemberSpec empty;
  empty.name = "EMPTY";
  return ArchiveBuilder().archive().member(plain).member(commented).member(extended)
      .member(continued).member(empty).end_marker().bytes();
}

// Runs the reader and the scanner in step over the same bytes. The reader moves the stream, and
// the scanner gets the bytes from the position where the reader is about to start.
TEST(HeaderScan, FindsTheMembersThatReadingFinds) {
  const Bytes bytes = sample_archive();
  MemoryStream stream(bytes);
  Header read;
  ArchiveState state;
  ReadSettings settings;
  ASSERT_EQ(read_header_in(true, stream, "TEST.EKV", read, state, settings), 1);
  int members = 0;
  for (;;) {
    // Taken before the read, which moves the stream past the header.
    const int32_t at = stream.tell();
    Header scanned;
    const HeaderScan scan = scan_header(std::span<const uint8_t>(bytes).subspan(at), scanned);
    // Both sides must stop at the same place: when the reader returns 0, the scan has to report
    // the end marker rather than a member.
    if (read_header_in(false, stream, "TEST.EKV", read, state, settings) == 0) {
      EXPECT_EQ(scan.kind, ScanKind::end);
      break;
    }
    ++members;
    ASSERT_EQ(scan.kind, ScanKind::member) << members;
    // The scanned length includes the extended headers, so adding it to the start gives the first
    // data byte, where the reader has stopped.
    EXPECT_EQ(at + static_cast<int32_t>(scan.length), stream.tell());
    EXPECT_EQ(scanned.file_name, read.file_name);
    EXPECT_EQ(scanned.comment, read.comment);
    EXPECT_EQ(scanned.method, read.method);
    EXPECT_EQ(scanned.compressed_size, read.compressed_size);
    EXPECT_EQ(scanned.original_size, read.original_size);
    EXPECT_EQ(scanned.file_crc, read.file_crc);
    EXPECT_EQ(scanned.continues_next, read.continues_next);
    // The reader stops at the data, so its compressed size must be skipped to reach the next
    // header.
    stream.seek(stream.tell() + static_cast<int32_t>(read.compressed_size));
  }
  // Guards against both sides agreeing on an end that comes too early.
  EXPECT_EQ(members, 5);
}

// Each cut of a header asks for more than it has, and never for more than
// the whole header.
TEST(HeaderScan, ACutHeaderAsksForMoreBytes) {
  MemberSpec extended;
  extended.ext_headers = {Bytes(7, 'e')};
  const Bytes bytes = ArchiveBuilder().member(extended).bytes();
  Header h;
  const size_t whole = scan_header(bytes, h).length;
  // There is no archive header in front, so everything before the data belongs to this one header.
  ASSERT_EQ(whole, bytes.size() - extended.data.size());
  for (size_t cut = 0; cut < whole; ++cut) {
    const HeaderScan scan = scan_header(std::span<const uint8_t>(bytes).first(cut), h);
    EXPECT_EQ(scan.kind, ScanKind::incomplete) << cut;
    // A caller that fetches the requested length and scans again makes progress each time, since
    // the length exceeds the cut, and does not read into the data, since it stays within the whole
    // header.
    EXPECT_GT(scan.length, cut);
    EXPECT_LE(scan.length, whole);
  }
}

TEST(HeaderScan, WhatIsNoHeaderIsInvalid) {
  const Bytes good = ArchiveBuilder().member(MemberSpec{}).bytes();
  Bytes wrong_id = good;
  // Turns the first id byte from 0x60 into 0x61.
  wrong_id[0] ^= 1;
  Bytes wrong_crc = good;
  // Offset 6 is body byte 2, after two id and two size bytes, so the stored CRC no longer matches.
  wrong_crc[6] ^= 1;  // a byte of the body
  Bytes too_long = good;
  // The buffer is far shorter than the size claimed here, yet the answer must be invalid and not
  // incomplete, as more bytes could not help.
  put16(too_long.data() + 2, static_cast<uint16_t>(max_header_size + 1));
  Header h;
  for (const Bytes& bytes : {wrong_id, wrong_crc, too_long}) {
    EXPECT_EQ(scan_header(bytes, h).kind, ScanKind::invalid);
  }
}

}  // namespace
}  // namespace ekv::format
