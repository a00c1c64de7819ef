// The envelope writer: seals a finished archive by appending its envelope.
// It is the one piece that makes envelopes; the rest of the program only
// verifies them, so it can be built, tested and replaced alone.
//
// Its interface: the output archive stream (read and written; see
// format/header_stream.h), the envelope's position (the end of the archive,
// where the block goes) and the length it covers, and the user's envelope
// key. The key is the contents of the key file, a text file whose first
// line is the signer's text (1 to 75 bytes, no control characters); the
// program never holds a key of its own. The envelope seals every byte of
// the file before `position`, a self-extractor in front included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/envelope.h"
#include "format/envelope_stream.h"

namespace ekv::dos {
class File;
}

namespace ekv::format {

enum class EnvelopeWriteResult {
  written,
  bad_key,       // no key, or the key file's first line is not a signer's text
  read_failed,   // the archive holds fewer than `position` bytes
  write_failed,  // the block could not be written whole
};

// The signer's text from a key file's contents: its first line (ended by a
// line feed, a CR LF or the end of the file) when it holds 1 to 75 bytes and
// no control characters; empty otherwise.
std::string signer_from_key(std::string_view key_file);

template <class Stream>
EnvelopeWriteResult write_envelope_to(Stream& s, uint32_t position, uint32_t length,
                                      std::string_view key_file) {
  const std::string signer = signer_from_key(key_file);
  if (signer.empty()) return EnvelopeWriteResult::bad_key;
  if (position > static_cast<uint32_t>(INT32_MAX) - envelope_size) {
    return EnvelopeWriteResult::write_failed;
  }
  uint32_t taken = 0;
  const EnvelopeDigest digest = digest_archive_file(s, position, &taken);
  if (taken != position) return EnvelopeWriteResult::read_failed;
  const EnvelopeBlock block = make_envelope_block(digest, signer, position, length);
  if (!s.seek(static_cast<int32_t>(position)) || s.write(block.data(), block.size()) != block.size() ||
      !s.flush()) {
    return EnvelopeWriteResult::write_failed;
  }
  return EnvelopeWriteResult::written;
}

// write_envelope_to over an open archive file (opened for reading and
// writing).
EnvelopeWriteResult write_envelope(dos::File& archive, uint32_t position, uint32_t length,
                                   std::string_view key_file);

}  // namespace ekv::format
