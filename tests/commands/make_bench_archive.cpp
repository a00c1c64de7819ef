// Packs files into an archive with the program's own encoders, for the
// extraction benchmark (the adding command is not needed for it).
// Usage: make_bench_archive OUT METHOD FILE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/commands/packed_member.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_bench_archive OUT METHOD FILE...\n");
    return 2;
  }
  const int method = std::stoi(argv[2]);
  ekv::test::ArchiveBuilder b;
  b.archive();
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const ekv::test::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ekv::test::MemberSpec m;
    m.name = name;
    b.member(ekv::extract_test::packed_member(m, data, method));
  }
  b.end_marker();
  return b.write_file(argv[1]) ? 0 : 1;
}
