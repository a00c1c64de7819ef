// Writes seed inputs for archive_fuzz into a directory: volume sets with a
// member split over them (and whole members beside it), under the switch
// sets that matter most (x and t with -v, with -jr and -jr1); and a sealed
// archive, tested.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/sealed_seed.h"
#include "fuzz/seed_file.h"
#include "tests/commands/packed_member.h"

using namespace ekv;

namespace {

// One volume holding the bytes [from, to) of `data` as a part of BIG.TXT,
// and a small whole member before it.
test::Bytes volume(const test::Bytes& data, size_t from, size_t to, bool last, int method) {
  test::ArchiveSpec a;
  if (!last) a.header_flags = format::flag_volume;
  test::MemberSpec small;
  small.name = "DIR\\SMALL.TXT";
  small.file_type = format::type_text;
  test::MemberSpec part;
  part.name = "DIR\\BIG.TXT";
  if (from > 0) {
    part.header_flags |= format::flag_ext_pos;
    part.continuation_pos = static_cast<uint32_t>(from);
  }
  if (!last) part.header_flags |= format::flag_volume;
  const test::Bytes piece(data.begin() + static_cast<long>(from),
                          data.begin() + static_cast<long>(to));
  test::ArchiveBuilder b;
  b.archive(a)
      .member(extract_test::packed_member(small, extract_test::sample_text(300, 3), method))
      .member(extract_test::packed_member(part, piece, method))
      .end_marker();
  return b.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: archive_fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int n = 0;
  const test::Bytes data = extract_test::sample_text(20000, 7);
  for (int method : {0, 1, 4}) {
    for (size_t count : {1u, 2u, 3u}) {
      for (uint8_t switches : {0x10, 0x12, 0x14, 0x1C}) {
        std::vector<test::Bytes> volumes;
        for (size_t v = 0; v < count; ++v) {
          volumes.push_back(volume(data, data.size() * v / count, data.size() * (v + 1) / count,
                                   v + 1 == count, method));
        }
        std::string bytes(1, static_cast<char>(switches | ((count - 1) << 6)));
        for (size_t v = 0; v < count; ++v) {
          if (v + 1 < count) {
            bytes += static_cast<char>(volumes[v].size() & 0xFF);
            bytes += static_cast<char>(volumes[v].size() >> 8);
          }
          bytes.append(volumes[v].begin(), volumes[v].end());
        }
        if (!fuzz::write_seed(dir, n++, bytes)) return 1;
      }
    }
  }
  const test::Bytes sealed = fuzz::sealed_archive();
  if (sealed.empty()) return 1;
  std::string bytes(1, '\x02');  // t, one volume
  bytes.append(sealed.begin(), sealed.end());
  if (!fuzz::write_seed(dir, n++, bytes)) return 1;
  return 0;
}
