// Recognising one header in bytes already in memory, without the archive
// file, the archive state or the fatal path: for looking at the members
// that follow the current one (decoding them ahead), where anything odd
// simply ends the look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "format/header.h"

namespace ekv::dos {
class File;
class PlainInput;
}  // namespace ekv::dos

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

// The archive open as `archive` opened again for looking ahead: the same
// file, checked by its identity (what is read ahead is compared with the
// archive's own reads or only guides them, so a file changed after that
// does no harm); null when it cannot be.
std::unique_ptr<dos::PlainInput> open_for_scanning(dos::File& archive);

// The headers of an archive looked at ahead of its reader, through a file
// of their own read by offset (pread): nothing here moves the reader's
// archive stream or touches the run.
class HeaderChainReader {
 public:
  explicit HeaderChainReader(const dos::PlainInput& input) : input_(input) {}

  // The header at `offset`, `length` its bytes up to the member's data;
  // anything but a member (the end, a damaged header, the end of the file,
  // a header longer than any sane one) ends the look ahead.
  ScanKind read(int64_t offset, Header& h, size_t& length);

 private:
  // At least `need` bytes from `offset` unless the file ends first.
  std::span<const uint8_t> at(int64_t offset, size_t need);

  const dos::PlainInput& input_;
  std::vector<uint8_t> block_;
  int64_t start_ = -1;
};

}  // namespace ekv::format
