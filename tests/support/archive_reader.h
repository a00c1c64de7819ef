// Reads an archive back in a test: every member's header, its bytes as
// stored and its data unpacked by the decoders (or copied when stored),
// ungarbled with a given password. Independent of the commands that read
// archives, so that a test checks the archive itself. It never throws: a
// header the reader refuses ends the reading with its message in `error`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/header.h"

namespace ekv::test {

struct ReadMember {
  format::Header header;
  std::vector<uint8_t> stored;  // the member's bytes as stored
  std::vector<uint8_t> data;    // unpacked
  bool crc_ok = false;          // CRC-32 of data equals file_crc, sizes agree
};

struct ReadArchive {
  bool found = false;  // an archive header was found and read
  format::Header archive_header;
  std::vector<ReadMember> members;
  bool ends_cleanly = false;  // an end marker follows the last member
  bool data_cut = false;      // the last member's data run past the end
  std::string error;          // the reader's fatal message, if one was met
};

ReadArchive read_archive(const std::vector<uint8_t>& bytes, const std::string& password = "");

}  // namespace ekv::test
