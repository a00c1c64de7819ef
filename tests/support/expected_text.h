// Texts the program prints that many end-to-end cases expect: the banner,
// the head of a reading command over the fixture archive TEST.EKV, and the
// listing's column heading.
#pragma once

#include <string>

namespace ekv::test {

inline constexpr const char* kBanner = "EKV 2.41a  Jul 10 1993\n\n";

// The archive header's creation line of the fixtures (both dates are
// sample_mtime).
inline constexpr const char* kCreatedLine =
    "Archive created: 2005-06-07 08:09:10, modified: 2005-06-07 08:09:10\n";

// What a reading command prints before the members of the fixture TEST.EKV.
inline const std::string kProcessingHead =
    std::string(kBanner) + "Processing archive: TEST.EKV\n" + kCreatedLine;

// The column heading of L (and of V without -jv).
inline constexpr const char* kListHeading =
    "Filename       Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n"
    "------------ ---------- ---------- ----- ----------------- -------- -----------\n";

}  // namespace ekv::test
