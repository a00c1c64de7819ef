// A sealed archive for the seeds of the fuzz targets over whole archives:
// one packed member, the archive header marked secured, and the envelope
// from the envelope writer.
#pragma once

#include <cstdint>

#include "format/envelope.h"
#include "format/envelope_writer.h"
#include "format/memory_stream.h"
#include "tests/commands/packed_member.h"

namespace ekv::fuzz {

inline test::Bytes sealed_archive() {
  test::MemberSpec m;
  m.name = "SEALED.TXT";
  const test::Bytes data = extract_test::sample_text(3000, 2);
  test::ArchiveBuilder probe;
  probe.archive().member(extract_test::packed_member(m, data, 1)).end_marker();
  const auto position = static_cast<uint32_t>(probe.bytes().size());
  test::ArchiveSpec a;
  a.header_flags = format::flag_secured;
  a.method = format::envelope_version;
  a.access_mode = 120;
  a.original_size = position;
  a.file_crc = position;
  test::ArchiveBuilder b;
  b.archive(a).member(extract_test::packed_member(m, data, 1)).end_marker();
  format::MemoryStream sealed(b.bytes());
  if (format::write_envelope_to(sealed, position, position, "Seed Signer\n") !=
      format::EnvelopeWriteResult::written) {
    return {};
  }
  return sealed.data;
}

}  // namespace ekv::fuzz
