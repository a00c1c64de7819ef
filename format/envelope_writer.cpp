/*
 * Takes the signer's text from the key file's first line and seals an open DOS file through the
 * stream template.
 */
#include "format/envelope_writer.h"

#include "format/dos_stream.h"

namespace ekv::format {

std::string signer_from_key(std::string_view key_file) {
  std::string_view line = key_file.substr(0, key_file.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.size() > max_signer_length) return {};
  for (char c : line) {
    // Without the unsigned cast, bytes from 128 up could be negative where char is signed and fail
    // the test below 32.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return {};
  }
  return std::string(line);
}

EnvelopeWriteResult write_envelope(dos::File& archive, uint32_t position, uint32_t length,
                                   std::string_view key_file) {
  DosStream s(archive);
  return write_envelope_to(s, position, length, key_file);
}

}  // namespace ekv::format
