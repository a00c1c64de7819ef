#include "tests/commands/edits_archive.h"

#include <span>

#include "format/header_stream.h"
#include "format/memory_stream.h"

namespace ekv::test {

MemberSpec stored_member(const std::string& name, const std::string& data, uint32_t mtime,
                         const std::string& comment) {
  MemberSpec m;
  m.name = name;
  m.data = Bytes(data.begin(), data.end());
  m.mtime = mtime;
  m.comment = comment;
  return m;
}

Bytes archive_of(const std::vector<MemberSpec>& members, const std::string& comment) {
  ArchiveBuilder b;
  ArchiveSpec a;
  a.comment = comment;
  b.archive(a);
  for (const MemberSpec& m : members) b.member(m);
  b.end_marker();
  return b.bytes();
}

Bytes abcd_archive() {
  return archive_of({stored_member("A.TXT", "alpha\n"),
                     stored_member("B.TXT", "bravo\n", sample_mtime, "About B.\n"),
                     stored_member("C.TXT", "charlie\n"), stored_member("SUB\\D.TXT", "delta\n")},
                    "The archive.\n");
}

std::vector<std::string> ArchiveContents::names() const {
  std::vector<std::string> out;
  for (const ArchiveMember& m : members) out.push_back(m.name);
  return out;
}

ArchiveContents read_archive_file(const e2e::Sandbox& box, const std::string& name) {
  ArchiveContents contents;
  if (!box.exists(name)) return contents;
  const std::string bytes = box.read(name);
  format::MemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  format::ArchiveState st;
  format::ReadSettings settings;
  format::Header h;
  try {
    if (format::find_header_in(false, s, st) < 0) return contents;
    if (format::read_header_in(true, s, name, h, st, settings) != 1) return contents;
    contents.comment = h.comment;
    contents.header_flags = h.header_flags;
    while (format::read_header_in(false, s, name, h, st, settings) == 1) {
      ArchiveMember m;
      m.name = h.file_name;
      m.comment = h.comment;
      m.header_flags = h.header_flags;
      m.name_pos = h.name_pos;
      m.garble_modifier = h.garble_modifier;
      m.mtime = h.mtime;
      m.data.resize(h.compressed_size);
      if (s.read(m.data.data(), m.data.size()) != m.data.size()) return contents;
      contents.members.push_back(m);
    }
    contents.valid = true;
  } catch (const RunExit&) {
    contents.valid = false;
  }
  return contents;
}

std::string updating_head(const std::string& archive, const std::string& comment) {
  return std::string(kBanner) + "Updating archive  : " + archive + "\n" + kCreatedLine + comment;
}

}  // namespace ekv::test
