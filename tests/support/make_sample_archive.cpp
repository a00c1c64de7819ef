// Writes a small sample archive (stored members, comments, a path) to the
// host path given as the only argument, making its directory if needed, for
// the README's listing example.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/archive_fixture.h"

namespace {

ekv::test::Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is accepted; a usage error exits with 2, while a failed write further
  // down exits with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_archive DIR/NAME.EKV\n");
    return 2;
  }
  using ekv::test::pack_dos_time;
  ekv::test::ArchiveSpec a;
  // This name is fixed: it stays SAMPLE.EKV even when the argument gives the file on disk another
  // name.
  a.name = "SAMPLE.EKV";
  a.comment = "A sample archive with stored members.\n";
  a.created = pack_dos_time(1993, 7, 10, 12, 0, 0);
  a.modified = pack_dos_time(1993, 7, 10, 12, 30, 0);

  ekv::test::MemberSpec readme;
  readme.name = "README.TXT";
  readme.file_type = ekv::format::type_text;
  readme.data = text("This archive was made for the listing example.\n");
  // DOS times keep seconds in steps of two, so the sample times use even seconds.
  readme.mtime = pack_dos_time(1993, 7, 10, 11, 58, 20);

  ekv::test::MemberSpec guide;
  guide.name = "DOCS\\GUIDE.TXT";
  guide.file_type = ekv::format::type_text;
  guide.comment = "How to use the sample.\n";
  guide.data = text("Command L lists an archive; command V lists it verbosely.\n");
  guide.mtime = pack_dos_time(2001, 2, 3, 4, 5, 6);

  // Sets neither a comment nor a file type, so both keep the defaults of MemberSpec, unlike in the
  // two text members.
  ekv::test::MemberSpec data;
  data.name = "DATA.BIN";
  data.data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  data.mtime = pack_dos_time(1993, 6, 30, 23, 59, 58);
  data.access_mode = 0x21;

  const std::filesystem::path target(argv[1]);
  std::error_code ignored;
  // A bare file name has no parent, so nothing is created. The error_code overload reports failure
  // without throwing; a directory that could not be made shows up when write_file fails.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);

  ekv::test::ArchiveBuilder builder;
  builder.archive(a).member(readme).member(guide).member(data).end_marker();
  if (!builder.write_file(argv[1])) {
    std::fprintf(stderr, "make_sample_archive: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
