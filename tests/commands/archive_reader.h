// Reads an archive written by the program back in the test: every member's
// header and its data, unpacked by the decoders (or copied when stored),
// ungarbled with a given password. Independent of the extract command, so
// that the adding tests check the archive itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/header.h"

namespace ekv::test {

struct ReadMember {
  format::Header header;
  std::vector<uint8_t> data;  // unpacked
  bool crc_ok = false;        // CRC-32 of data equals file_crc, sizes agree
};

struct ReadArchive {
  format::Header archive_header;
  std::vector<ReadMember> members;
  bool ends_cleanly = false;  // an end marker follows the last member
};

ReadArchive read_archive(const std::vector<uint8_t>& bytes, const std::string& password = "");

}  // namespace ekv::test
