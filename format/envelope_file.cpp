// The envelope's verification over an open archive file of the dos layer.
#include "format/dos_stream.h"
#include "format/envelope_stream.h"

namespace ekv::format {

int verify_envelope(dos::File& archive, uint32_t position, std::string& signer) {
  DosStream s(archive);
  return verify_envelope_in(s, position, signer);
}

}  // namespace ekv::format
