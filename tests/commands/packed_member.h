// Members packed by the program's own encoders, for archive fixtures.
#pragma once

#include <string>

#include "tests/support/archive_fixture.h"

namespace ekv::extract_test {

using test::Bytes;
using test::MemberSpec;

Bytes bytes_of(const std::string& text);

// A member holding `data` packed with `method` (0 stores it), garbled with
// `password` when it is not empty. Name, type and the rest as given in
// `member` (its data, sizes and CRC are filled in here).
MemberSpec packed_member(MemberSpec member, const Bytes& data, int method,
                         const std::string& password = {});

// Text that packs well and is long enough to fill several windows.
Bytes sample_text(size_t size, unsigned seed = 1);

}  // namespace ekv::extract_test
