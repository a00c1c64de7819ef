// Fixtures and a reader for the edit commands' end-to-end cases: a small
// archive built by the fixture writer, and the members of an archive file
// read back header by header, so that a case checks what was written, not
// only what was printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/header.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/expected_text.h"

namespace ekv::test {

MemberSpec stored_member(const std::string& name, const std::string& data,
                         uint32_t mtime = sample_mtime, const std::string& comment = {});

// An archive holding the given members, in order, with a comment.
Bytes archive_of(const std::vector<MemberSpec>& members, const std::string& comment = {});

// A.TXT, B.TXT, C.TXT and SUB\D.TXT, stored, with a comment on B.TXT and an
// archive comment.
Bytes abcd_archive();

struct ArchiveMember {
  std::string name;
  std::string comment;
  uint8_t header_flags = 0;
  uint16_t name_pos = 0;
  uint8_t garble_modifier = 0;
  uint32_t mtime = 0;
  std::string data;  // the member's bytes as stored
};

struct ArchiveContents {
  bool valid = false;  // an archive header and an end marker were found
  std::string comment;
  uint8_t header_flags = 0;
  std::vector<ArchiveMember> members;
  std::vector<std::string> names() const;
};

ArchiveContents read_archive_file(const e2e::Sandbox& box, const std::string& name);

// What every changing command prints before its members.
std::string updating_head(const std::string& archive, const std::string& comment = {});

}  // namespace ekv::test
