#include "format/envelope_writer.h"

namespace ekv::format {

std::string signer_from_key(std::string_view key_file) {
  std::string_view line = key_file.substr(0, key_file.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.size() > max_signer_length) return {};
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return {};
  }
  return std::string(line);
}

}  // namespace ekv::format
