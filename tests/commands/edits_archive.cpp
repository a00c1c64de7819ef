/*
 * Builds small archives in memory for the edit tests and turns an archive file from the sandbox
 * back into plain members to compare. Specs go through the fixture writer on the way in; on the
 * way out a separate reader parses the file, and its result is flattened into the fields the tests
 * check.
 */
#include "tests/commands/edits_archive.h"

#include "tests/support/archive_reader.h"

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

// The writer appends in call order, so the archive header must come first and the end marker last.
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

// A file that does not exist gives the default result: not valid, with no members.
ArchiveContents read_archive_file(const e2e::Sandbox& box, const std::string& name) {
  ArchiveContents contents;
  if (!box.exists(name)) return contents;
  const std::string bytes = box.read(name);
  const ReadArchive archive = read_archive(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  // Finding a header is not enough: a cut member, a reader error or a bad ending also makes the
  // result invalid. The members that were read are filled in regardless, so check this flag first.
  contents.valid = archive.found && archive.ends_cleanly && !archive.data_cut &&
                   archive.error.empty();
  contents.comment = archive.archive_header.comment;
  contents.header_flags = archive.archive_header.header_flags;
  for (const ReadMember& read : archive.members) {
    const format::Header& h = read.header;
    ArchiveMember m;
    m.name = h.file_name;
    m.comment = h.comment;
    m.header_flags = h.header_flags;
    m.name_pos = h.name_pos;
    m.garble_modifier = h.garble_modifier;
    m.mtime = h.mtime;
    // Nothing is unpacked here, so this equals the original text only for members stored without
    // compression.
    m.data.assign(read.stored.begin(), read.stored.end());
    contents.members.push_back(m);
  }
  return contents;
}

std::string updating_head(const std::string& archive, const std::string& comment) {
  return std::string(kBanner) + "Updating archive  : " + archive + "\n" + kCreatedLine + comment;
}

}  // namespace ekv::test
