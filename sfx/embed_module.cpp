// Build step: turns a linked self-extractor module into a C++ source that
// holds its bytes, for ekv to write in front of an archive. The section
// header table (and the section names before it) are dropped: a program
// needs only its program headers, and every byte counts toward the 25000
// bytes within which readers look for the archive behind the module.
//
// embed_module MODULE OUTPUT.cpp SYMBOL
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint64_t get(const std::vector<uint8_t>& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

void put(std::vector<uint8_t>& b, size_t at, int width, uint64_t v) {
  for (int i = 0; i < width; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_module MODULE OUTPUT.cpp SYMBOL\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 64 || std::memcmp(bytes.data(), "\x7F" "ELF\x02\x01", 6) != 0) {
    std::fprintf(stderr, "embed_module: %s is not a 64-bit ELF file\n", argv[1]);
    return 1;
  }
  // Nothing runs constructors of static objects in a module: one that needs
  // them (a section of initializers) would start with them undone.
  const uint64_t shoff = get(bytes, 0x28, 8);
  const uint64_t shnum = get(bytes, 0x3C, 2);
  for (uint64_t i = 0; i < shnum && shoff + (i + 1) * 64 <= bytes.size(); ++i) {
    const uint64_t type = get(bytes, static_cast<size_t>(shoff + i * 64 + 4), 4);
    if (type == 14 || type == 16) {  // SHT_INIT_ARRAY, SHT_PREINIT_ARRAY
      std::fprintf(stderr, "embed_module: %s has static initializers, which no one would run\n",
                   argv[1]);
      return 1;
    }
  }
  // The end of the last loaded byte: program headers at e_phoff.
  const uint64_t phoff = get(bytes, 0x20, 8);
  const uint64_t phnum = get(bytes, 0x38, 2);
  uint64_t end = phoff + phnum * 56;
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t ph = static_cast<size_t>(phoff + i * 56);
    if (get(bytes, ph, 4) == 1) end = std::max(end, get(bytes, ph + 8, 8) + get(bytes, ph + 32, 8));
  }
  if (end > bytes.size()) {
    std::fprintf(stderr, "embed_module: %s is cut short\n", argv[1]);
    return 1;
  }
  bytes.resize(static_cast<size_t>(end));
  put(bytes, 0x28, 8, 0);  // e_shoff
  put(bytes, 0x3A, 2, 0);  // e_shentsize
  put(bytes, 0x3C, 2, 0);  // e_shnum
  put(bytes, 0x3E, 2, 0);  // e_shstrndx

  std::string text = "// Generated from " + std::string(argv[1]) + " by embed_module.\n";
  text += "#include <cstddef>\n#include <cstdint>\n\nnamespace ekv::sfx {\n\n";
  text += "extern const uint8_t " + std::string(argv[3]) + "[];\n";
  text += "extern const size_t " + std::string(argv[3]) + "_size;\n";
  text += "const uint8_t " + std::string(argv[3]) + "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += (i % 16 == 0) ? "\n   " : "";
    text += " " + std::to_string(bytes[i]) + ",";
  }
  text += "\n};\nconst size_t " + std::string(argv[3]) + "_size = " + std::to_string(bytes.size()) +
          ";\n\n}  // namespace ekv::sfx\n";
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
