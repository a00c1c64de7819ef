// The envelope's digest, seal and block over archives in memory; the
// known answers pin the scheme, so that archives sealed once verify in every
// later version.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/crc32.h"
#include "format/envelope.h"
#include "format/envelope_stream.h"
#include "format/envelope_writer.h"
#include "format/header.h"
#include "format/memory_stream.h"
#include "tests/support/archive_fixture.h"

namespace ekv::format {
namespace {

using test::ArchiveBuilder;
using test::ArchiveSpec;
using test::Bytes;
using test::MemberSpec;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string hex(const uint8_t* data, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", data[i]);
    out += two;
  }
  return out;
}

// A sealed archive as command Z leaves it: a prefix, the archive header
// marked secured with the envelope's position and length, two members, the
// end marker, then the envelope.
struct Sealed {
  Bytes bytes;
  uint32_t prefix = 0;
  uint32_t member_header = 0;  // offset of the second member's header
  uint32_t member_data = 0;    // offset of the second member's data
  uint32_t position = 0;       // the envelope
};

Sealed sealed_archive(const std::string& key = "Jane Doe <jane@example.org>\n",
                      const std::string& data = "0123456789abcdef") {
  MemberSpec first;
  first.name = "README.TXT";
  first.data = bytes_of("A sealed archive.\n");
  MemberSpec second;
  second.name = "DATA\\NUMBERS.BIN";
  second.data = bytes_of(data);
  const Bytes prefix(100, 'P');

  Sealed s;
  ArchiveSpec a;
  ArchiveBuilder probe;
  probe.prefix(prefix).archive(a).member(first);
  s.prefix = static_cast<uint32_t>(prefix.size());
  s.member_header = static_cast<uint32_t>(probe.bytes().size());
  probe.member(second);
  s.member_data = static_cast<uint32_t>(probe.bytes().size() - second.data.size());
  probe.end_marker();
  s.position = static_cast<uint32_t>(probe.bytes().size());

  a.header_flags = flag_secured;
  a.method = envelope_version;
  a.access_mode = 120;
  a.original_size = s.position - s.prefix;
  a.file_crc = s.position;
  ArchiveBuilder b;
  b.prefix(prefix).archive(a).member(first).member(second).end_marker();
  MemoryStream stream(b.bytes());
  EXPECT_EQ(write_envelope_to(stream, s.position, a.original_size, key),
            EnvelopeWriteResult::written);
  s.bytes = stream.data;
  return s;
}

int verify(const Bytes& bytes, uint32_t position, std::string* signer = nullptr) {
  MemoryStream stream(bytes);
  std::string text;
  const int failed = verify_envelope_in(stream, position, text);
  if (signer) *signer = text;
  return failed;
}

// Stores a fresh CRC in an envelope block whose bytes a test changed.
void fix_envelope_crc(Bytes& bytes, uint32_t position) {
  put32(&bytes[position + envelope_crc_offset], crc32_of(&bytes[position], envelope_crc_offset));
}

TEST(EnvelopeDigest, KnownAnswers) {
  EnvelopeDigest archive;
  const std::string nine = "123456789";
  archive.take_archive_bytes(reinterpret_cast<const uint8_t*>(nine.data()), nine.size());
  archive.finish();
  const DigestWords a = archive.words();
  // The fourth word is the CRC-32 of the bytes taken in.
  EXPECT_EQ(a[3], 0xCBF43926u);
  EXPECT_EQ(a, (DigestWords{0x8612c5c0u, 0x85f93603u, 0xca9502f2u, 0xcbf43926u}));
  EXPECT_EQ(text_digest(nine), (DigestWords{0x70c07a74u, 0x6b1d4711u, 0x5fb39988u, 0xcbf43926u}));
  EXPECT_EQ(text_digest(""), (DigestWords{0xf80473e9u, 0xc36557ebu, 0x4b084dffu, 0x00000000u}));
}

TEST(EnvelopeDigest, PiecesDoNotChangeTheDigest) {
  Bytes data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  EnvelopeDigest whole;
  whole.take_archive_bytes(data.data(), data.size());
  for (size_t piece : {size_t{1}, size_t{3}, size_t{512}, size_t{65536}}) {
    SCOPED_TRACE(piece);
    EnvelopeDigest pieces;
    for (size_t at = 0; at < data.size(); at += piece) {
      pieces.take_archive_bytes(data.data() + at, std::min(piece, data.size() - at));
    }
    EXPECT_EQ(pieces.words(), whole.words());
  }
}

TEST(EnvelopeSeal, UnsealUndoesTheSeal) {
  const SealWords plain{1, 2, 3, 0xFFFFFFFFu, 0, 0x80000000u, 0x12345678u, 7};
  for (const std::string& text : {std::string("A"), std::string("Jane Doe"), std::string(75, 'z')}) {
    SCOPED_TRACE(text);
    const DigestWords key = text_digest(text);
    SealWords v = plain;
    envelope_seal(v, key);
    EXPECT_NE(v, plain);
    envelope_unseal(v, key);
    EXPECT_EQ(v, plain);
  }
  // Another key unseals to something else in every word.
  SealWords v = plain;
  envelope_seal(v, text_digest("Jane Doe"));
  envelope_unseal(v, text_digest("Jane Doe."));
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NE(v[i], plain[i]) << i;
}

TEST(EnvelopeBlock, KnownEnvelopeOfAFixedArchive) {
  const Sealed s = sealed_archive();
  ASSERT_EQ(s.bytes.size(), s.position + envelope_size);
  // The archive itself, so that a change of the fixtures shows here first.
  ASSERT_EQ(crc32_of(s.bytes.data(), s.position), 0x40697783u);
  EXPECT_EQ(hex(&s.bytes[s.position], envelope_size),
            "2a010000c6000000"  // position and length
            "79a5520e02e698e53c8c220cf13d0cea855114d1e5dd41141c5229efed141ee3"  // sealed value
            "6f9860377efeabdc40ec1431c30410d3a16c25fdd5e4332732694bb3b14842bf25f90e525eba"
            "c4b960d07e50ad6150b6d90d488db9811d48400e75b3b14842bf25f90e525ebac4b960d07e50"  // text
            "25241979");  // CRC
  std::string signer;
  EXPECT_EQ(verify(s.bytes, s.position, &signer), 0);
  EXPECT_EQ(signer, "Jane Doe <jane@example.org>");
}

// Every byte before the envelope is sealed, a prefix in front included, and
// every byte of the block up to its CRC is checked: by the CRC, and with a
// CRC made to fit, by the seal (except the informational first 8 bytes and
// the text's bytes after its NUL).
TEST(EnvelopeVerify, ChangedBytesAreFound) {
  const Sealed s = sealed_archive();
  const uint32_t header = s.prefix;
  struct Case {
    const char* what;
    size_t offset;
    bool fix_crc;
    bool valid;
  };
  const Case cases[] = {
      {"first byte of the prefix", 0, false, false},
      {"last byte of the prefix", header - 1, false, false},
      {"archive header id", header, false, false},
      {"archive header flags", header + 4 + 4, false, false},
      {"archive header CRC", header + 4 + 30 + 9 + 1 + 1, false, false},
      {"member header", s.member_header + 10, false, false},
      {"member data", s.member_data + 5, false, false},
      {"end marker", s.position - 1, false, false},
      {"envelope head", s.position, false, false},
      {"envelope head, CRC fitted", s.position + 3, true, true},
      {"sealed value", s.position + envelope_sealed_offset, false, false},
      {"sealed value, CRC fitted", s.position + envelope_sealed_offset + 31, true, false},
      {"text", s.position + envelope_text_offset, false, false},
      {"text, CRC fitted", s.position + envelope_text_offset + 2, true, false},
      {"text after its NUL, CRC fitted: not part of it", s.position + envelope_text_offset + 70, true, true},
      {"CRC", s.position + envelope_crc_offset + 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = s.bytes;
    bytes[c.offset] ^= 0x01;
    if (c.fix_crc) fix_envelope_crc(bytes, s.position);
    if (c.valid) {
      EXPECT_EQ(verify(bytes, s.position), 0);
    } else {
      EXPECT_GT(verify(bytes, s.position), 0);
    }
  }
  // A change after the envelope is outside it.
  Bytes longer = s.bytes;
  longer.push_back(0);
  EXPECT_EQ(verify(longer, s.position), 0);
}

TEST(EnvelopeVerify, HostileEnvelopesAreDamagedNotFatal) {
  const Sealed s = sealed_archive();
  Bytes cut = s.bytes;
  cut.resize(cut.size() - 1);
  struct Case {
    const char* what;
    const Bytes* bytes;
    uint32_t position;
  };
  const Case cases[] = {
      {"block cut short", &cut, s.position},
      {"position beyond the end", &s.bytes, s.position + 1000},
      {"position 0", &s.bytes, 0},
      {"position inside the archive", &s.bytes, s.member_header},
      {"position at 2 GiB", &s.bytes, 0x80000000u},
      {"position 0xFFFFFFFF", &s.bytes, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GT(verify(*c.bytes, c.position), 0);
  }
  // The envelope of one archive does not seal another one.
  const Sealed other = sealed_archive("Somebody Else\n", "0123456789abcdeF");
  Bytes swapped = s.bytes;
  std::copy(other.bytes.begin() + other.position, other.bytes.end(), swapped.begin() + s.position);
  std::string signer;
  EXPECT_EQ(verify(swapped, s.position, &signer), 8);
  EXPECT_EQ(signer, "Somebody Else");
}

TEST(EnvelopeKey, TheFirstLineIsTheSignersText) {
  struct Case {
    std::string key;
    std::string signer;  // empty: a bad key
  };
  const Case cases[] = {
      {"Jane Doe\n", "Jane Doe"},
      {"Jane Doe\r\nsecond line\n", "Jane Doe"},
      {"Jane Doe", "Jane Doe"},
      {"Jos\xe9 \xc1lvarez\n", "Jos\xe9 \xc1lvarez"},
      {std::string(75, 'x') + "\n", std::string(75, 'x')},
      {std::string(76, 'x') + "\n", ""},
      {"", ""},
      {"\nJane Doe\n", ""},
      {"\r\n", ""},
      {"Jane\tDoe\n", ""},
      {"Jane\x1b[2J\n", ""},
      {"Jane\x7f\n", ""},
      {std::string("Jane\0Doe\n", 9), ""},
      {"Jane\rDoe\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(signer_from_key(c.key), c.signer);
  }
}

TEST(EnvelopeWriter, FailuresLeaveTheArchiveAlone) {
  ArchiveBuilder b;
  b.archive().end_marker();
  const Bytes archive = b.bytes();
  const uint32_t end = static_cast<uint32_t>(archive.size());
  {
    MemoryStream s(archive);
    EXPECT_EQ(write_envelope_to(s, end, end, "\n"), EnvelopeWriteResult::bad_key);
    EXPECT_EQ(s.data, archive);
  }
  {
    MemoryStream s(archive);
    EXPECT_EQ(write_envelope_to(s, end + 1, end, "Jane\n"), EnvelopeWriteResult::read_failed);
    EXPECT_EQ(s.data, archive);
  }
  {
    MemoryStream s(archive);
    s.write_limit = end + 50;  // a disk that fills inside the block
    EXPECT_EQ(write_envelope_to(s, end, end, "Jane\n"), EnvelopeWriteResult::write_failed);
  }
}

}  // namespace
}  // namespace ekv::format
