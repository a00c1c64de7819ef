// The security envelope of a sealed archive: the pure pieces, with no I/O.
//
// A sealed archive ends in a 120-byte envelope block (numbers low byte
// first):
//
//   offset  length  content
//        0       8  the envelope's position and length, informational only
//                   (covered by the block's CRC, never examined)
//        8      32  the sealed value: eight 32-bit words
//       40      76  the signer's text, NUL-terminated, scrambled with the
//                   bytes of the sealed value
//      116       4  CRC-32 of bytes 0..115
//
// The sealed value is the archive's digest (of every byte of the file before
// the envelope, a self-extractor in front included) bound to the signer's
// text: unsealed with the digest of the text, it must give the archive
// digest in words 0..3, and in words 4..7 the archive digest finished once
// more, XORed with the text digest.
//
// What this proves: every constant below is in this program, so anyone who
// has it can seal any archive with any signer text. A valid envelope shows
// that the archive has not changed since it was sealed, and with which text;
// it does not show who sealed it.
//
// Every constant, round count and mixing step here is fixed for good:
// archives sealed by one version must verify in every later one (the
// known-answer tests pin them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ekv::format {

constexpr size_t envelope_size = 120;
constexpr size_t envelope_sealed_offset = 8;
constexpr size_t envelope_text_offset = 40;
constexpr size_t envelope_text_size = 76;
constexpr size_t envelope_crc_offset = 116;
constexpr size_t max_signer_length = envelope_text_size - 1;  // room for the NUL

// The envelope version this program writes (the archive header's method);
// versions from 3 up are of a kind it cannot check.
constexpr uint8_t envelope_version = 2;
constexpr uint8_t first_unknown_envelope_version = 3;

using DigestWords = std::array<uint32_t, 4>;
using SealWords = std::array<uint32_t, 8>;
using EnvelopeBlock = std::array<uint8_t, envelope_size>;

// A 128-bit digest: three mixing words and a CRC-32 register. Archive bytes
// and text bytes pass through two different per-byte steps of the same
// kind; the CRC word is the common CRC-32 of every byte taken in.
class EnvelopeDigest {
 public:
  EnvelopeDigest();

  // Bytes of the archive file. The result does not depend on how the bytes
  // are split into calls.
  void take_archive_bytes(const uint8_t* data, size_t count);
  // The characters of a signer's text.
  void take_text(std::string_view text);
  // The finishing rounds over the mixing words and the complement of the
  // CRC word; verification finishes the archive digest a second time.
  void finish();

  // Mixing words 0..2, then the CRC word.
  DigestWords words() const { return {mix_[0], mix_[1], mix_[2], crc_}; }

 private:
  std::array<uint32_t, 3> mix_;
  uint32_t crc_;
};

// The digest of a signer's text, finished.
DigestWords text_digest(std::string_view signer);

// The keyed mixing of the sealed value (key: the text digest and a built-in
// table) and its exact inverse, which the envelope writer applies.
void envelope_unseal(SealWords& value, const DigestWords& key);
void envelope_seal(SealWords& value, const DigestWords& key);

// What a sealed value must unseal to: the archive digest (finished once) in
// words 0..3, the same digest finished again and XORed with the text digest
// in words 4..7.
SealWords envelope_expected_value(const EnvelopeDigest& archive_digest,
                                  const DigestWords& text_key);

// The contents of an envelope block, its text unscrambled. The text stops
// at its NUL (all 76 bytes when there is none).
struct EnvelopeContents {
  bool crc_valid = false;
  SealWords sealed{};
  std::string signer;
};
EnvelopeContents parse_envelope_block(std::span<const uint8_t, envelope_size> block);

// Counts the words of the unsealed value that differ from what the archive
// digest (finished once) and the signer's text ask for: 0 for a valid seal.
int count_seal_mismatches(const EnvelopeContents& contents,
                          const EnvelopeDigest& archive_digest);

// The envelope block that seals an archive whose digest (finished once) is
// given, for a signer's text of at most max_signer_length characters; bytes
// 0..7 record the envelope's position and length.
EnvelopeBlock make_envelope_block(const EnvelopeDigest& archive_digest, std::string_view signer,
                                  uint32_t position, uint32_t length);

}  // namespace ekv::format
