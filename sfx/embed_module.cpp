// Build step: turns a linked self-extractor module into a C++ source that
// holds its bytes, for ekv to write in front of an archive. The section
// header table (and the section names before it) are dropped: a program
// needs only its program headers, and every byte counts toward the 25000
// bytes within which readers look for the archive behind the module.
//
// With an unpacker (UNPACKER, the raw bytes of the unpacker linked to run
// right behind the headers), the module's code goes in packed: a new
// program of the headers, the unpacker and the packed image.
//
// embed_module MODULE OUTPUT.cpp SYMBOL [UNPACKER]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sfx/image_model.h"

namespace {

uint64_t get(const std::vector<uint8_t>& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

void put(std::vector<uint8_t>& b, size_t at, int width, uint64_t v) {
  for (int i = 0; i < width; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

struct Segment {
  uint64_t type, flags, offset, vaddr, filesz, memsz;
};

Segment segment(const std::vector<uint8_t>& b, size_t ph) {
  return {get(b, ph, 4), get(b, ph + 4, 4), get(b, ph + 8, 8), get(b, ph + 16, 8), get(b, ph + 32, 8),
          get(b, ph + 40, 8)};
}

constexpr uint64_t pt_load = 1, pt_gnu_stack = 0x6474E551, page = 4096, huge_page = 2 << 20;
constexpr uint64_t unpacker_address = 0x200000;
constexpr size_t headers_size = 64 + 3 * 56;

uint64_t page_up(uint64_t v) { return (v + page - 1) & ~(page - 1); }

std::vector<uint8_t> pack_bytes(const uint8_t* data, size_t size) {
  namespace image = ekv::sfx::image;
  std::vector<uint8_t> table(image::table_bytes);
  image::BitPredictor model(table.data());
  image::CoderRange range;
  std::vector<uint8_t> out;
  uint64_t history = 0;
  for (size_t i = 0; i < size; ++i) {
    model.start_byte(history);
    for (int b = 7; b >= 0; --b) {
      const int bit = data[i] >> b & 1;
      range.take(bit, range.split(model.predict()));
      model.learn(bit);
      while (range.settled()) {
        out.push_back(static_cast<uint8_t>(range.high >> 24));
        range.shift();
      }
    }
    history = history << 8 | data[i];
  }
  // The decoder's code then equals the low bound, whatever bytes follow.
  for (int i = 0; i < 4; ++i, range.low <<= 8) out.push_back(static_cast<uint8_t>(range.low >> 24));
  return out;
}

// The packed program: ELF header, three program headers (the unpacker and
// packed bytes, read and execute; the module's whole address range and the
// model's table, read and write, no file bytes; the stack, not executable),
// the unpacker, its PackedHeader and the packed image.
bool pack_module(const std::vector<uint8_t>& module, const std::vector<uint8_t>& unpacker,
                 std::vector<uint8_t>& packed, std::string& why) {
  const uint64_t phoff = get(module, 0x20, 8), phnum = get(module, 0x38, 2);
  Segment code{};
  uint64_t end = 0;
  int code_segments = 0;
  for (uint64_t i = 0; i < phnum; ++i) {
    const Segment s = segment(module, static_cast<size_t>(phoff + i * 56));
    if (s.type != pt_load) continue;
    if (s.filesz == 0) {
      end = std::max(end, s.vaddr + s.memsz);
      continue;
    }
    code = s;
    ++code_segments;
    end = std::max(end, s.vaddr + s.memsz);
  }
  const uint64_t code_start = phoff + phnum * 56;
  if (code_segments != 1 || code.offset != 0 || code.filesz != code.memsz || code.filesz <= code_start ||
      code.vaddr % page != 0 || code.vaddr < unpacker_address + page_up(headers_size + unpacker.size() + code.filesz) ||
      page_up(end) + ekv::sfx::image::table_bytes > (uint64_t{1} << 32)) {
    why = "its layout is not one segment of code behind its headers, then data without file bytes";
    return false;
  }
  const uint8_t* image = module.data() + code_start;
  const size_t image_size = static_cast<size_t>(code.filesz - code_start);
  const std::vector<uint8_t> bits = pack_bytes(image, image_size);
  // Proved here before it ships: the unpacker's own loop gives the image back.
  std::vector<uint8_t> model_table(ekv::sfx::image::table_bytes), unpacked(image_size);
  const uint8_t* read_end =
      ekv::sfx::image::unpack_bytes(bits.data(), unpacked.data(), static_cast<uint32_t>(image_size), model_table.data());
  if (read_end != bits.data() + bits.size() || unpacked != std::vector<uint8_t>(image, image + image_size)) {
    why = "its packed image does not unpack to itself";
    return false;
  }
  namespace sfx_image = ekv::sfx::image;
  const uint64_t table = (end + huge_page - 1) & ~(huge_page - 1);
  const sfx_image::PackedHeader header{static_cast<uint32_t>(code.vaddr + code_start),
                                       static_cast<uint32_t>(image_size),
                                       static_cast<uint32_t>(code.vaddr),
                                       static_cast<uint32_t>(page_up(code.filesz)),
                                       static_cast<uint32_t>(table),
                                       static_cast<uint32_t>(get(module, 0x18, 8))};
  packed.assign(headers_size, 0);
  packed.insert(packed.end(), unpacker.begin(), unpacker.end());
  packed.resize((packed.size() + 3) & ~size_t{3});
  const auto* h = reinterpret_cast<const uint8_t*>(&header);
  packed.insert(packed.end(), h, h + sizeof header);
  packed.insert(packed.end(), bits.begin(), bits.end());

  std::copy(module.begin(), module.begin() + 16, packed.begin());  // identification
  put(packed, 0x10, 2, 2);                                          // ET_EXEC
  put(packed, 0x12, 2, 62);                                         // x86-64
  put(packed, 0x14, 4, 1);
  put(packed, 0x18, 8, unpacker_address + headers_size);  // entry: the unpacker's first byte
  put(packed, 0x20, 8, 64);                               // e_phoff
  put(packed, 0x34, 2, 64);                               // e_ehsize
  put(packed, 0x36, 2, 56);                               // e_phentsize
  put(packed, 0x38, 2, 3);                                // e_phnum
  auto program_header = [&](size_t i, const Segment& s) {
    const size_t at = 64 + 56 * i;
    put(packed, at, 4, s.type);
    put(packed, at + 4, 4, s.flags);
    put(packed, at + 8, 8, s.offset);
    put(packed, at + 16, 8, s.vaddr);
    put(packed, at + 24, 8, s.vaddr);
    put(packed, at + 32, 8, s.filesz);
    put(packed, at + 40, 8, s.memsz);
    put(packed, at + 48, 8, s.type == pt_load ? page : 16);
  };
  program_header(0, {pt_load, 5, 0, unpacker_address, packed.size(), packed.size()});
  program_header(1, {pt_load, 6, 0, code.vaddr, 0, table + sfx_image::table_bytes - code.vaddr});
  program_header(2, {pt_gnu_stack, 6, 0, 0, 0, 0});
  if (unpacker_address + packed.size() > code.vaddr) {
    why = "its packed form reaches its own addresses";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: embed_module MODULE OUTPUT.cpp SYMBOL [UNPACKER]\n");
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
  if (argc == 5) {
    std::ifstream unpacker_file(argv[4], std::ios::binary);
    const std::vector<uint8_t> unpacker((std::istreambuf_iterator<char>(unpacker_file)),
                                        std::istreambuf_iterator<char>());
    std::vector<uint8_t> packed;
    std::string why;
    if (unpacker.empty() || !pack_module(bytes, unpacker, packed, why)) {
      std::fprintf(stderr, "embed_module: cannot pack %s: %s\n", argv[1], unpacker.empty() ? "no unpacker" : why.c_str());
      return 1;
    }
    bytes = packed;
  }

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
