#include "format/envelope.h"

#include <bit>
#include <cstring>

#include "format/crc32.h"
#include "format/header.h"

namespace ekv::format {
namespace {

// ---- The scheme's constants: arbitrary values, fixed for good. ----

// Start values of the three mixing words, as six 16-bit halves.
constexpr uint16_t kDigestStart[6] = {0x6EC5, 0x1F93, 0xB48A, 0x3D27, 0xA1E6, 0x58FD};
// Odd multipliers of the per-byte steps, for archive bytes and text bytes.
constexpr uint32_t kArchiveFactor = 0x9E3779B1u;
constexpr uint32_t kTextFactor = 0x85EBCA77u;
// Finishing rounds, and the odd base of their multipliers.
constexpr int kFinishRounds = 16;
constexpr uint32_t kFinishFactor = 0x5851F42Du;
// The built-in half of the unsealing key: eight 16-bit constants.
constexpr uint16_t kSealTable[8] = {0x4F1B, 0xC3A7, 0x2D69, 0x97E5,
                                    0x5B0D, 0xE183, 0x3671, 0xA8CF};
// Unsealing rounds, and the odd base of their multipliers.
constexpr int kSealRounds = 12;
constexpr uint32_t kSealFactor = 0x2C1B3C6Du;
// Mixed into every key byte of the text scrambling.
constexpr uint8_t kTextMask = 0x5C;

// The CRC-32 table entries, taken from the one CRC of the program: the
// register change of one byte n from a zero register.
std::array<uint32_t, 256> crc_table_entries() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    const uint8_t byte = static_cast<uint8_t>(n);
    table[n] = crc_update(0, &byte, 1);
  }
  return table;
}
const std::array<uint32_t, 256> kCrcTable = crc_table_entries();

// Round multipliers: odd, and different in every round.
constexpr uint32_t finish_factor(int round) { return kFinishFactor + 2u * static_cast<uint32_t>(round); }
constexpr uint32_t seal_factor(int round) { return kSealFactor + 2u * static_cast<uint32_t>(round); }

// The inverse of an odd number modulo 2^32 (Newton's iteration doubles the
// correct low bits each step: 3, 6, 12, 24, 48).
constexpr uint32_t odd_inverse(uint32_t odd) {
  uint32_t x = odd;
  for (int i = 0; i < 4; ++i) x *= 2u - odd * x;
  return x;
}
static_assert(odd_inverse(kSealFactor) * kSealFactor == 1u);

constexpr int seal_rotation(int round, int word) { return 1 + (5 * round + 3 * word) % 31; }

uint32_t seal_key_word(const DigestWords& key, int round, int word) {
  const uint32_t high = kSealTable[(word + round) & 7];
  const uint32_t low = kSealTable[(word + 2 * round + 1) & 7];
  return key[(word + round) & 3] ^ (high << 16 | low);
}

uint8_t scramble_key(std::span<const uint8_t, envelope_size> block, size_t i) {
  return block[envelope_sealed_offset + i % 32] ^ kTextMask;
}

}  // namespace

EnvelopeDigest::EnvelopeDigest()
    : mix_{uint32_t{kDigestStart[0]} << 16 | kDigestStart[1],
           uint32_t{kDigestStart[2]} << 16 | kDigestStart[3],
           uint32_t{kDigestStart[4]} << 16 | kDigestStart[5]},
      crc_(0xFFFFFFFFu) {}

namespace {

// One archive byte's step: the new mixing word from the oldest one (a
// multiplication, a CRC-table entry of the byte, a rotation by the byte)
// and the two younger ones.
inline uint32_t archive_step(uint32_t oldest, uint32_t middle, uint32_t youngest, uint32_t x) {
  return std::rotl(oldest * kArchiveFactor + kCrcTable[x], static_cast<int>(x & 31)) +
         (middle ^ youngest);
}

}  // namespace

// The words move down by one per byte. The costly part of a byte's step
// needs only the word made three bytes before, so three steps overlap; the
// loop takes three bytes a turn so that the words need no moves.
void EnvelopeDigest::take_archive_bytes(const uint8_t* data, size_t count) {
  crc_ = crc_update(crc_, data, count);
  uint32_t a = mix_[0], b = mix_[1], c = mix_[2];
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const uint32_t d = archive_step(a, b, c, data[i]);
    const uint32_t e = archive_step(b, c, d, data[i + 1]);
    const uint32_t f = archive_step(c, d, e, data[i + 2]);
    a = d;
    b = e;
    c = f;
  }
  for (; i < count; ++i) {
    const uint32_t made = archive_step(a, b, c, data[i]);
    a = b;
    b = c;
    c = made;
  }
  mix_ = {a, b, c};
}

// The same kind of step as for archive bytes, with additions in place of
// XORs, another multiplier and another rotation count.
void EnvelopeDigest::take_text(std::string_view text) {
  crc_ = crc_update(crc_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  uint32_t a = mix_[0], b = mix_[1], c = mix_[2];
  for (char ch : text) {
    const uint32_t x = static_cast<uint8_t>(ch);
    const uint32_t t = (a >> 8) + kCrcTable[(a + x) & 0xFF];
    const uint32_t made = std::rotl(t * kTextFactor, static_cast<int>((x >> 2) & 31)) ^ (b + c);
    a = b;
    b = c;
    c = made;
  }
  mix_ = {a, b, c};
}

void EnvelopeDigest::finish() {
  uint32_t a = mix_[0], b = mix_[1], c = mix_[2];
  for (int round = 0; round < kFinishRounds; ++round) {
    a = (a ^ kCrcTable[(c ^ static_cast<uint32_t>(round)) & 0xFF]) * finish_factor(round);
    b = std::rotl(b + a, 13) ^ kCrcTable[a >> 24];
    c = std::rotl(c ^ b, 7) + a;
  }
  mix_ = {a, b, c};
  crc_ = ~crc_;
}

DigestWords text_digest(std::string_view signer) {
  EnvelopeDigest digest;
  digest.take_text(signer);
  digest.finish();
  return digest.words();
}

// Each round passes every word through its key word, a rotation and an odd
// multiplier, then folds a CRC-table entry of it into the next word. Every
// step can be undone, which envelope_seal does in the reverse order.
void envelope_unseal(SealWords& v, const DigestWords& key) {
  for (int round = 0; round < kSealRounds; ++round) {
    for (int i = 0; i < 8; ++i) {
      uint32_t w = v[i] ^ seal_key_word(key, round, i);
      w = std::rotl(w, seal_rotation(round, i)) * seal_factor(round);
      v[i] = w;
      v[(i + 1) & 7] ^= kCrcTable[w >> 24];
    }
  }
}

void envelope_seal(SealWords& v, const DigestWords& key) {
  for (int round = kSealRounds - 1; round >= 0; --round) {
    const uint32_t inverse = odd_inverse(seal_factor(round));
    for (int i = 7; i >= 0; --i) {
      v[(i + 1) & 7] ^= kCrcTable[v[i] >> 24];
      const uint32_t w = std::rotr(v[i] * inverse, seal_rotation(round, i));
      v[i] = w ^ seal_key_word(key, round, i);
    }
  }
}

SealWords envelope_expected_value(const EnvelopeDigest& archive_digest,
                                  const DigestWords& text_key) {
  EnvelopeDigest again = archive_digest;
  again.finish();
  const DigestWords first = archive_digest.words();
  const DigestWords second = again.words();
  SealWords value{};
  for (int i = 0; i < 4; ++i) {
    value[i] = first[i];
    value[4 + i] = second[i] ^ text_key[i];
  }
  return value;
}

EnvelopeContents parse_envelope_block(std::span<const uint8_t, envelope_size> block) {
  EnvelopeContents contents;
  contents.crc_valid = crc32_of(block.data(), envelope_crc_offset) == get32(&block[envelope_crc_offset]);
  for (size_t i = 0; i < 8; ++i) contents.sealed[i] = get32(&block[envelope_sealed_offset + 4 * i]);
  for (size_t i = 0; i < envelope_text_size; ++i) {
    const char c = static_cast<char>(block[envelope_text_offset + i] ^ scramble_key(block, i));
    if (c == '\0') break;
    contents.signer.push_back(c);
  }
  return contents;
}

int count_seal_mismatches(const EnvelopeContents& contents, const EnvelopeDigest& archive_digest) {
  const DigestWords key = text_digest(contents.signer);
  SealWords unsealed = contents.sealed;
  envelope_unseal(unsealed, key);
  const SealWords expected = envelope_expected_value(archive_digest, key);
  int mismatches = 0;
  for (size_t i = 0; i < unsealed.size(); ++i) mismatches += unsealed[i] != expected[i];
  return mismatches;
}

EnvelopeBlock make_envelope_block(const EnvelopeDigest& archive_digest, std::string_view signer,
                                  uint32_t position, uint32_t length) {
  signer = signer.substr(0, max_signer_length);
  const DigestWords key = text_digest(signer);
  SealWords sealed = envelope_expected_value(archive_digest, key);
  envelope_seal(sealed, key);

  EnvelopeBlock block{};
  put32(&block[0], position);
  put32(&block[4], length);
  for (size_t i = 0; i < 8; ++i) put32(&block[envelope_sealed_offset + 4 * i], sealed[i]);
  // The text bytes after the NUL are scrambled zeros, like the NUL itself.
  for (size_t i = 0; i < envelope_text_size; ++i) {
    const uint8_t plain = i < signer.size() ? static_cast<uint8_t>(signer[i]) : 0;
    block[envelope_text_offset + i] = plain ^ scramble_key(block, i);
  }
  put32(&block[envelope_crc_offset], crc32_of(block.data(), envelope_crc_offset));
  return block;
}

}  // namespace ekv::format
