// The envelope over an open archive stream (see format/header_stream.h for
// what a Stream provides; only read, seek and poll_break are used here).
// The archive is untrusted: every outcome of a hostile envelope position or
// a short file is a count of failed checks, never a fatal error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "format/envelope.h"

namespace ekv::dos {
class File;
}

namespace ekv::format {

// The archive digest reads the file in pieces this large (the digest does
// not depend on the piece size); Ctrl-Break is polled between pieces.
constexpr size_t envelope_read_piece = 64 * 1024;

// The digest, finished, of the first `count` bytes of the file, or of all
// of it when it is shorter. *bytes_taken tells how many there were.
template <class Stream>
EnvelopeDigest digest_archive_file(Stream& s, uint32_t count, uint32_t* bytes_taken = nullptr) {
  EnvelopeDigest digest;
  std::vector<uint8_t> piece(envelope_read_piece);
  uint32_t taken = 0;
  s.seek(0);
  while (taken < count) {
    s.poll_break();
    const size_t wanted = std::min<size_t>(piece.size(), count - taken);
    const size_t got = s.read(piece.data(), wanted);
    if (got == 0) break;
    digest.take_archive_bytes(piece.data(), got);
    taken += static_cast<uint32_t>(got);
  }
  digest.finish();
  if (bytes_taken) *bytes_taken = taken;
  return digest;
}

// Checks the envelope at `position`: 0 when it is valid, otherwise the
// number of checks that failed (1 when the block cannot be read whole or its
// CRC is wrong). The signer's text is stored once the block's CRC is right.
// The stream is left anywhere; the caller seeks back to the members.
template <class Stream>
int verify_envelope_in(Stream& s, uint32_t position, std::string& signer) {
  signer.clear();
  if (position > static_cast<uint32_t>(INT32_MAX) - envelope_size) return 1;
  EnvelopeBlock block;
  if (!s.seek(static_cast<int32_t>(position)) || s.read(block.data(), block.size()) != block.size()) {
    return 1;
  }
  s.seek(0);
  const EnvelopeContents contents = parse_envelope_block(block);
  if (!contents.crc_valid) return 1;
  signer = contents.signer;
  const EnvelopeDigest archive = digest_archive_file(s, position);
  return count_seal_mismatches(contents, archive);
}

// verify_envelope_in over an open archive file.
int verify_envelope(dos::File& archive, uint32_t position, std::string& signer);

}  // namespace ekv::format
