// The stored modules: real Linux x86-64 programs, small enough to leave the
// archive behind them inside the 25000-byte window, and holding no byte
// position that reads as a valid archive header.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/crc32.h"
#include "format/header.h"
#include "commands/sfx_modules.h"
#include "tests/support/archive_fixture.h"

namespace ekv::sfx {
namespace {

struct ModuleCase {
  const char* label;
  int mode;
  size_t size_target;
};

const ModuleCase kModules[] = {{"full (-je)", 1, 16384}, {"LITEX (-je1)", 2, 8192}};

// Every position that find_header would accept in `bytes`, below `limit`.
std::vector<size_t> valid_header_positions(const std::vector<uint8_t>& bytes, size_t limit) {
  std::vector<size_t> found;
  for (size_t p = 0; p + 4 <= bytes.size() && p < limit; ++p) {
    if (bytes[p] != 0x60 || bytes[p + 1] != 0xEA) continue;
    const size_t size = format::get16(&bytes[p + 2]);
    if (size > format::max_header_size || p + 4 + size + 4 > bytes.size()) continue;
    if (format::crc32_of(&bytes[p + 4], size) == format::get32(&bytes[p + 4 + size])) found.push_back(p);
  }
  return found;
}

TEST(SfxModule, IsASmallStaticLinuxProgram) {
  for (const ModuleCase& c : kModules) {
    SCOPED_TRACE(c.label);
    const auto module = sfx_module(c.mode);
    ASSERT_GE(module.size(), 64u);
    EXPECT_EQ(std::memcmp(module.data(), "\x7F" "ELF\x02\x01\x01", 7), 0);
    EXPECT_EQ(format::get16(module.data() + 16), 2);     // ET_EXEC: no loader needed
    EXPECT_EQ(format::get16(module.data() + 18), 0x3E);  // x86-64
    EXPECT_LE(module.size(), c.size_target);
    // No segment is writable and executable at once (LITEX unpacks its code
    // into writable pages that become read and execute only).
    const uint64_t phoff = format::get32(module.data() + 32);
    const unsigned phnum = format::get16(module.data() + 56);
    ASSERT_LE(phoff + phnum * 56, module.size());
    for (unsigned i = 0; i < phnum; ++i) {
      const uint32_t flags = format::get32(module.data() + phoff + i * 56 + 4);
      EXPECT_NE(flags & 3, 3u) << "program header " << i;
    }
  }
  EXPECT_LT(sfx_module(2).size(), sfx_module(1).size());
}

TEST(SfxModule, NoPositionInsideReadsAsAHeader) {
  // Alone, and with an archive behind it: a header that began in the module
  // and ran into the archive would be found before the real one.
  test::ArchiveBuilder archive;
  test::MemberSpec member;
  member.data.assign(300, 'x');
  archive.archive().member(member).end_marker();
  for (const ModuleCase& c : kModules) {
    SCOPED_TRACE(c.label);
    const auto module = sfx_module(c.mode);
    std::vector<uint8_t> bytes(module.begin(), module.end());
    EXPECT_TRUE(valid_header_positions(bytes, bytes.size()).empty());
    bytes.insert(bytes.end(), archive.bytes().begin(), archive.bytes().end());
    const auto found = valid_header_positions(bytes, module.size() + 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], module.size());
  }
}

}  // namespace
}  // namespace ekv::sfx
