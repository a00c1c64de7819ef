// Recognising one header in bytes already in memory, without the archive
// file, the archive state or the fatal path: for looking at the members
// that follow the current one (decoding them ahead), where anything odd
// simply ends the look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/header.h"

namespace ekv::format {

enum class ScanKind {
  member,      // a file header whose size and CRC are right; h holds it
  end,         // the end marker
  incomplete,  // the bytes end inside the header: `length` are needed
  invalid,     // no header id, a size above 2600 or a wrong CRC
};

struct HeaderScan {
  ScanKind kind = ScanKind::invalid;
  // member: the bytes from the header id to the member's data (the header,
  // its CRC and its extended headers); end: 4; incomplete: how many bytes
  // from the start are needed to get further.
  size_t length = 0;
};

// Looks at the header that starts at bytes[0]; for a member, h gets its
// fields as read_header gives them (continues_next included).
HeaderScan scan_header(std::span<const uint8_t> bytes, Header& h);

}  // namespace ekv::format
