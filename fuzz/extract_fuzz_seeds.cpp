// Writes seed archives for extract_fuzz into a directory: members of every
// method, text and binary, a directory, a continuation part; tested and
// searched; and a sealed archive.
#include <cstdio>
#include <string>

#include "fuzz/sealed_seed.h"
#include "fuzz/seed_file.h"
#include "tests/commands/packed_member.h"

using namespace ekv;

// Builds each seed in memory as one switches byte followed by a whole archive, the layout
// extract_fuzz splits apart again. Five methods, four lengths and five switch sets give seed0 to
// seed99, and the sealed archive becomes seed100. The first failed write ends the run with status
// 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: extract_fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int n = 0;
  for (int method = 0; method <= 4; ++method) {
    for (size_t length : {0u, 7u, 3000u, 30000u}) {
      // 5 is -jv with recovery scanning, 8 | 16 | 32 searches ignoring case with two context
      // lines, and 8 | 64 searches with -hw1.
      for (uint8_t switches : {0, 2, 5, 8 | 16 | 32, 8 | 64}) {
        test::ArchiveBuilder b;
        test::MemberSpec m;
        m.name = "DIR\\A.TXT";
        // Of these lengths just 7 is odd, so the 7-byte member is text and the others, the empty
        // one included, are binary.
        m.file_type = length % 2 ? format::type_text : format::type_binary;
        b.archive().member(extract_test::packed_member(m, extract_test::sample_text(length, method + 1),
                                                       method));
        test::MemberSpec d;
        d.name = "DIR";
        d.file_type = format::type_directory;
        b.member(d).end_marker();
        std::string bytes(1, static_cast<char>(switches));
        bytes.append(b.bytes().begin(), b.bytes().end());
        if (!fuzz::write_seed(dir, n++, bytes)) return 1;
      }
    }
  }
  const test::Bytes sealed = fuzz::sealed_archive();
  if (sealed.empty()) return 1;
  std::string bytes(1, '\0');
  bytes.append(sealed.begin(), sealed.end());
  if (!fuzz::write_seed(dir, n++, bytes)) return 1;
  return 0;
}
