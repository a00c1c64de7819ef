// Output files beneath a base directory: the walk never goes through a link
// nor out of the base, an existing file is replaced whole (never written
// through), and only what an open made is removed when it is abandoned.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dos/dos_file.h"
#include "dos/dos_output.h"
#include "dos/dos_settings.h"
#include "tests/dos/dos_test_support.h"

namespace ekv::dos {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// A base folder "out" and a folder "outside" next to it.
struct Tree {
  ScratchDir dir;
  Settings settings;
  Tree() {
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "outside");
  }
  OutputTarget target(const std::string& relative) const {
    return OutputTarget{dir.dos("out") + "\\", relative};
  }
  std::string out(const std::string& relative) const { return dir.host("out/" + relative); }
  bool outside_empty() const { return fs::is_empty(dir.path() / "outside"); }
  // Writes `text` to the target and commits it; false when it cannot be opened.
  bool write(const std::string& relative, const std::string& text, OutputRequest request = {}) {
    auto out = OutputFile::open(settings, target(relative), request);
    if (!out) return false;
    EXPECT_EQ(out->file().write(text.data(), text.size()), text.size());
    return out->commit();
  }
  // Makes an empty file at the target and commits it.
  bool make_empty(const OutputTarget& target) {
    auto out = OutputFile::open(settings, target, {});
    return out && out->commit();
  }
  size_t entries_in_out() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "out")) ++n;
    return n;
  }
};

TEST(OutputBeneath, ComponentsAreFoundIgnoringCaseAndNewOnesKeepTheirSpelling) {
  Tree t;
  fs::create_directories(t.dir.path() / "out/Docs/sub");
  EXPECT_TRUE(t.write("DOCS\\SUB\\A.TXT", "alpha"));
  EXPECT_EQ(read_bytes(t.out("Docs/sub/A.TXT")), "alpha");
  write_bytes(t.out("Docs/sub/b.txt"), "old");
  EXPECT_TRUE(t.write("DOCS/SUB/B.TXT", "new"));
  EXPECT_EQ(read_bytes(t.out("Docs/sub/b.txt")), "new");
  EXPECT_FALSE(fs::exists(t.out("Docs/sub/B.TXT")));
  FileInfo info;
  EXPECT_EQ(look_beneath(t.target("docs\\sub\\b.txt"), &info), EntryKind::file);
  EXPECT_EQ(info.size, 3);
  EXPECT_EQ(look_beneath(t.target("DOCS\\NONE\\B.TXT")), EntryKind::unreachable);
  EXPECT_EQ(look_beneath(t.target("DOCS\\SUB\\NONE.TXT")), EntryKind::missing);
}

// Nothing is created, changed or looked up outside the base through a link,
// wherever in the relative path the link stands.
TEST(OutputBeneath, ALinkInThePathIsNeverFollowed) {
  Tree t;
  fs::create_directory_symlink("../outside", t.out("DIR"));
  fs::create_directories(t.dir.path() / "out/REAL");
  fs::create_directory_symlink("../../outside", t.out("REAL/DEEP"));
  for (const char* relative : {"DIR\\F.TXT", "REAL\\DEEP\\F.TXT", "DIR\\NEW\\F.TXT"}) {
    SCOPED_TRACE(relative);
    EXPECT_FALSE(t.write(relative, "x"));
    EXPECT_FALSE(t.write(relative, "x", OutputRequest{false, true, {}}));
    EXPECT_TRUE(link_beneath(t.target(relative), false));
    EXPECT_EQ(look_beneath(t.target(relative)), EntryKind::unreachable);
    EXPECT_EQ(set_attributes_beneath(t.target(relative), 0x01), -1);
    EXPECT_EQ(delete_beneath(t.settings, t.target(relative)), -1);
  }
  auto base = Directory::open_trusted(t.target("").base);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->look("DIR"), EntryKind::link);
  EXPECT_FALSE(base->enter("DIR"));
  EXPECT_FALSE(base->enter(".."));
  EXPECT_FALSE(base->make(".."));
  EXPECT_FALSE(t.write("..\\F.TXT", "x"));
  EXPECT_TRUE(t.outside_empty());
}

// A link where the file goes is replaced by the new file; the file it
// pointed to stays as it was.
TEST(OutputBeneath, ALinkUnderTheNameIsReplacedNotWrittenThrough) {
  Tree t;
  write_bytes(t.dir.host("outside/T.TXT"), "target");
  fs::create_symlink("../outside/T.TXT", t.out("L.TXT"));
  EXPECT_TRUE(link_beneath(t.target("L.TXT"), true));
  EXPECT_FALSE(t.write("L.TXT", "x", OutputRequest{false, true, {}}));
  EXPECT_TRUE(t.write("L.TXT", "new"));
  EXPECT_FALSE(fs::is_symlink(t.out("L.TXT")));
  EXPECT_EQ(read_bytes(t.out("L.TXT")), "new");
  EXPECT_EQ(read_bytes(t.dir.host("outside/T.TXT")), "target");
}

// A file with a second name elsewhere: its replacement takes the name, the
// other name keeps the old content; until the commit the old file stays.
TEST(OutputBeneath, AHardLinkedFileIsReplacedWholeAndOnlyAtTheCommit) {
  Tree t;
  write_bytes(t.dir.host("outside/HARD.TXT"), "outside");
  fs::create_hard_link(t.dir.host("outside/HARD.TXT"), t.out("B.TXT"));
  fs::permissions(t.out("B.TXT"), fs::perms(0640));
  {
    auto out = OutputFile::open(t.settings, t.target("B.TXT"), {});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->replaces());
    out->file().puts("half");
    ASSERT_TRUE(out->close());
    EXPECT_EQ(read_bytes(t.out("B.TXT")), "outside");
    out->abandon();
  }
  EXPECT_EQ(read_bytes(t.out("B.TXT")), "outside");
  EXPECT_EQ(t.entries_in_out(), 1u);  // no replacement left behind

  EXPECT_TRUE(t.write("B.TXT", "inside"));
  EXPECT_EQ(read_bytes(t.out("B.TXT")), "inside");
  EXPECT_EQ(read_bytes(t.dir.host("outside/HARD.TXT")), "outside");
  EXPECT_EQ(fs::status(t.out("B.TXT")).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(t.entries_in_out(), 1u);

  // Writing into it in place is refused while it has another name.
  fs::create_hard_link(t.out("B.TXT"), t.dir.host("outside/AGAIN.TXT"));
  EXPECT_FALSE(t.write("B.TXT", "x", OutputRequest{false, true, {}}));
  fs::remove(t.dir.host("outside/AGAIN.TXT"));
  auto in_place = OutputFile::open(t.settings, t.target("B.TXT"), OutputRequest{false, true, {}});
  ASSERT_TRUE(in_place);
  EXPECT_FALSE(in_place->replaces());
  ASSERT_TRUE(in_place->file().seek(0, SeekOrigin::end));
  in_place->file().puts("+more");
  in_place->abandon();  // a file written in place is never removed
  EXPECT_EQ(read_bytes(t.out("B.TXT")), "inside+more");
}

TEST(OutputBeneath, FilesThatAreNotWrittenOver) {
  Tree t;
  write_bytes(t.out("RO.TXT"), "read-only");
  fs::permissions(t.out("RO.TXT"), fs::perms(0444));
  write_bytes(t.out("KEEP.EKV"), "the archive being read");
  write_bytes(t.out("BUSY.TXT"), "in use");
  fs::create_directories(t.dir.path() / "out/SUB");
  const int busy = ::open(t.out("BUSY.TXT").c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  OutputRequest keep;
  keep.keep = file_identity(t.dir.dos("out\\KEEP.EKV"));
  ASSERT_TRUE(keep.keep.valid);
  for (const OutputRequest& base : {OutputRequest{}, OutputRequest{false, true, {}}}) {
    OutputRequest request = base;
    request.keep = keep.keep;
    SCOPED_TRACE(request.in_place ? "in place" : "replacing");
    EXPECT_FALSE(t.write("RO.TXT", "x", request));
    EXPECT_FALSE(t.write("KEEP.EKV", "x", request));
    EXPECT_FALSE(t.write("BUSY.TXT", "x", request));
    EXPECT_FALSE(t.write("SUB", "x", request));
    EXPECT_FALSE(t.write("MISSING\\A.TXT", "x", request));
  }
  EXPECT_FALSE(t.write("NONE.TXT", "x", OutputRequest{false, true, {}}));
  ::close(busy);
  // Without sharing locks (-hs) a file in use is written.
  t.settings.no_sharing = true;
  EXPECT_TRUE(t.write("BUSY.TXT", "x"));
  EXPECT_EQ(read_bytes(t.out("RO.TXT")), "read-only");
  EXPECT_EQ(read_bytes(t.out("KEEP.EKV")), "the archive being read");
  EXPECT_EQ(t.entries_in_out(), 4u);
}

// Abandoning a new file removes it, but never a file that took its name
// meanwhile.
TEST(OutputBeneath, AbandonRemovesOnlyWhatTheOpenMade) {
  Tree t;
  {
    auto out = OutputFile::open(t.settings, t.target("NEW.TXT"), {});
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->replaces());
    out->file().puts("partial");
  }  // dropped without a commit: abandoned
  EXPECT_FALSE(fs::exists(t.out("NEW.TXT")));
  auto out = OutputFile::open(t.settings, t.target("NEW.TXT"), {});
  ASSERT_TRUE(out);
  fs::rename(t.out("NEW.TXT"), t.out("MOVED.TXT"));
  write_bytes(t.out("NEW.TXT"), "someone else's");
  out->abandon();
  EXPECT_EQ(read_bytes(t.out("NEW.TXT")), "someone else's");
}

TEST(OutputBeneath, DirectoriesAreMadeAndEnteredOneLevelAtATime) {
  Tree t;
  auto base = Directory::open_trusted(t.target("").base);
  ASSERT_TRUE(base);
  auto made = base->make("NEW");
  ASSERT_TRUE(made);
  EXPECT_FALSE(base->make("NEW"));  // exists
  auto deeper = made->make("DEEPER");
  ASSERT_TRUE(deeper);
  EXPECT_TRUE(deeper->set_attributes(0x02));
  EXPECT_TRUE(fs::is_directory(t.out("NEW/DEEPER")));
  EXPECT_EQ(base->look("new"), EntryKind::directory);
  EXPECT_TRUE(base->enter("new"));
  EXPECT_TRUE(t.write("NEW\\DEEPER\\F.TXT", "f"));
  EXPECT_EQ(delete_beneath(t.settings, t.target("NEW\\DEEPER\\F.TXT")), 0);
  EXPECT_FALSE(fs::exists(t.out("NEW/DEEPER/F.TXT")));
  EXPECT_EQ(delete_beneath(t.settings, t.target("NEW\\DEEPER")), -1);  // never a directory
}

// A Tree whose targets go through a run's OutputTree, which keeps the
// names of the folders it reads.
struct TreeWithNames : Tree {
  OutputTree tree;
  OutputTarget kept(const std::string& relative) {
    OutputTarget with_names = target(relative);
    with_names.tree = &tree;
    return with_names;
  }
};

// With the run's tree the answers stay those of the disk: a name found
// ignoring case, a file made through the tree found under another spelling,
// a file another process puts under the exact spelling or takes away, and
// the next spelling coming forward when this run removes the first.
TEST(OutputTree, KeptNamesAnswerAsTheDiskDoes) {
  TreeWithNames t;
  auto target = [&](const std::string& relative) { return t.kept(relative); };
  fs::create_directories(t.dir.path() / "out/Sub");
  write_bytes(t.out("Sub/old.txt"), "old");
  write_bytes(t.out("Sub/A.TXT"), "upper");
  write_bytes(t.out("Sub/a.txt"), "lower");
  EXPECT_EQ(look_beneath(target("SUB\\OLD.TXT")), EntryKind::file);
  EXPECT_EQ(look_beneath(target("SUB\\NEW.TXT")), EntryKind::missing);

  ASSERT_TRUE(t.make_empty(target("SUB\\NEW.TXT")));
  EXPECT_EQ(look_beneath(target("sub\\new.txt")), EntryKind::file);

  write_bytes(t.out("Sub/OTHER.TXT"), "x");
  EXPECT_EQ(look_beneath(target("SUB\\OTHER.TXT")), EntryKind::file);
  fs::remove(t.out("Sub/old.txt"));
  EXPECT_EQ(look_beneath(target("SUB\\OLD.TXT")), EntryKind::missing);

  FileInfo info;
  ASSERT_EQ(look_beneath(target("SUB\\a.Txt"), &info), EntryKind::file);
  EXPECT_EQ(info.size, 5);  // A.TXT comes first in byte order
  EXPECT_EQ(delete_beneath(t.settings, target("SUB\\a.Txt")), 0);
  EXPECT_FALSE(fs::exists(t.out("Sub/A.TXT")));
  ASSERT_EQ(look_beneath(target("SUB\\a.Txt"), &info), EntryKind::file);
  EXPECT_EQ(info.size, 5);  // now a.txt ("lower")
  EXPECT_EQ(read_bytes(t.out("Sub/a.txt")), "lower");
}

// The tree keeps the names of the folders it read last, not of every one:
// a folder left behind long enough is read again when a member goes back to
// it, and then shows what was put in it meanwhile under any spelling.
TEST(OutputTree, OnlyTheFoldersReadLastKeepTheirNames) {
  TreeWithNames t;
  auto target = [&](const std::string& relative) { return t.kept(relative); };
  const int folders = static_cast<int>(OutputTree::kept_directories) + 4;
  for (int k = 0; k < folders; ++k) {
    const std::string folder = "D" + std::to_string(k);
    fs::create_directories(t.dir.path() / "out" / folder);
    write_bytes(t.out(folder + "/f.txt"), "f");
  }
  write_bytes(t.out("D1/g.txt"), "g");
  EXPECT_EQ(look_beneath(target("D0\\F.TXT")), EntryKind::file);
  EXPECT_EQ(look_beneath(target("D1\\F.TXT")), EntryKind::file);
  // Put in under another spelling while D0 and D1 are kept: not seen yet.
  write_bytes(t.out("D0/late.txt"), "late");
  EXPECT_EQ(look_beneath(target("D0\\LATE.TXT")), EntryKind::missing);
  // D1 is looked at again as the folders after it are read, D0 is not.
  for (int k = 2; k < folders; ++k) {
    EXPECT_EQ(look_beneath(target("D" + std::to_string(k) + "\\F.TXT")), EntryKind::file);
    if (k % 4 == 0) {
      EXPECT_EQ(look_beneath(target("D1\\G.TXT")), EntryKind::file);
    }
  }
  EXPECT_EQ(look_beneath(target("D0\\LATE.TXT")), EntryKind::file);
  ASSERT_TRUE(t.make_empty(target("D0\\NEW.TXT")));
  EXPECT_EQ(look_beneath(target("d0\\new.txt")), EntryKind::file);
  EXPECT_EQ(look_beneath(target("d1\\g.txt")), EntryKind::file);
}

// After a look found the name missing, the open makes the file with an
// exclusive create and no second look; whatever another process put under
// the name meanwhile is still treated as a look would have found it: a
// file is replaced at the commit, a link is replaced (never written
// through), a directory is not opened, and a second spelling of the name
// stays beside the new file as after any look.
TEST(OutputTree, WhatAppearsUnderAMissingNameMeanwhileIsStillSeen) {
  struct Case {
    const char* what;
    const char* made;  // host name put in Sub meanwhile
    int kind;          // 0 file, 1 directory, 2 link to outside
    bool opens;
    bool replaces;
  };
  const Case cases[] = {
      {"a file", "NEW.TXT", 0, true, true},
      {"a directory", "NEW.TXT", 1, false, false},
      {"a link", "NEW.TXT", 2, true, true},
      {"another spelling", "new.txt", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    OutputTree tree;
    OutputTarget target = t.target("SUB\\NEW.TXT");
    target.tree = &tree;
    fs::create_directories(t.dir.path() / "out/Sub");
    write_bytes(t.out("Sub/OLD.TXT"), "old");
    ASSERT_EQ(look_beneath(target), EntryKind::missing);
    const std::string made = t.out(std::string("Sub/") + c.made);
    if (c.kind == 0) write_bytes(made, "theirs");
    if (c.kind == 1) fs::create_directory(made);
    if (c.kind == 2) fs::create_symlink(t.dir.path() / "outside/target", made);
    auto out = OutputFile::open(t.settings, target, {});
    ASSERT_EQ(out != nullptr, c.opens);
    if (!out) continue;
    EXPECT_EQ(out->replaces(), c.replaces);
    ASSERT_EQ(out->file().write("ours", 4), 4u);
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(read_bytes(t.out("Sub/NEW.TXT")), "ours");
    EXPECT_TRUE(t.outside_empty());
    if (c.kind == 0 && !c.replaces) {
      EXPECT_EQ(read_bytes(made), "theirs");
    }
  }
}

}  // namespace
}  // namespace ekv::dos
