// DOS names on the host: case-insensitive resolution, drives, devices, and
// the delete, rename and rewrite operations.
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fatal_error.h"
#include "dos/dos_attributes.h"
#include "dos/dos_disk.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "dos/dos_settings.h"
#include "tests/dos/dos_test_support.h"

namespace ekv::dos {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_bytes;

TEST(ResolveName, FindsExistingComponentsIgnoringCase) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "Doc");
  write_bytes(dir.host("readme.txt"), "r");
  write_bytes(dir.host("Doc/a.txt"), "a");
  // Three names that differ only in case need a case-sensitive host file system. Capitals come
  // first in byte order, so "Ab", which matches none exactly, finds "AB" before "aB" and "ab".
  write_bytes(dir.host("ab"), "lower");
  write_bytes(dir.host("AB"), "upper");
  write_bytes(dir.host("aB"), "mixed");
  write_bytes(dir.host("LongName.Txt"), "1");
  write_bytes(dir.host("LONGNAME.txt"), "2");
  struct Case {
    const char* what;
    const char* name;
    const char* host;
  };
  const Case cases[] = {
      {"upper-case name opens the lower-case file", "README.TXT", "readme.txt"},
      {"every component is looked up", "DOC\\A.TXT", "Doc/a.txt"},
      {"'/' separates too", "doc/A.txt", "Doc/a.txt"},
      {"exact spelling wins", "aB", "aB"},
      {"else the first in byte order", "Ab", "AB"},
      {"also for a name with many letters", "longname.TXT", "LONGNAME.txt"},
      {"a missing name keeps its spelling", "DOC\\New.TXT", "Doc/New.TXT"},
      {"below a missing directory too", "NoDir\\x.Y", "NoDir/x.Y"},
      {"a path that exists as spelled is kept", "Doc\\a.txt", "Doc/a.txt"},
      {"names after '..' are looked up too", "DOC\\..\\README.TXT", "Doc/../readme.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostName host = resolve_name(dir.dos(c.name));
    EXPECT_EQ(host.kind, NameKind::file);
    // The whole host path is compared, so the scratch directory's own components must also come
    // back with their real spelling.
    EXPECT_EQ(host.path, dir.host(c.host));
  }
}

TEST(ResolveName, CreatesWithTheGivenSpelling) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "doc");
  Settings settings;
  // The directory is found as "doc", while the new file keeps the capitals it was asked for.
  auto file = open_file(settings, dir.dos("DOC\\A.TXT"), "wb");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->close());
  EXPECT_TRUE(fs::exists(dir.path() / "doc" / "A.TXT"));
  EXPECT_EQ(make_directory(dir.dos("DOC\\Sub")), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "doc" / "Sub"));
  // A directory made as "Sub" is found again under another case.
  EXPECT_EQ(is_directory(dir.dos("doc\\SUB")), 1);
}

TEST(ResolveName, DrivesComeFromTheEnvironment) {
  ScratchDir dir;
  write_bytes(dir.host("f.txt"), "x");
  // The letter Q now stands for the scratch directory, while R is explicitly unset and so must be
  // reported as an invalid drive.
  ScopedEnv drive_q("EKV_DRIVE_Q", dir.path().c_str());
  ScopedEnv drive_r("EKV_DRIVE_R", nullptr);
  EXPECT_EQ(resolve_name("q:\\F.TXT").path, dir.host("f.txt"));
  // Without a separator after the colon, the name is still taken from the drive's directory.
  EXPECT_EQ(resolve_name("Q:F.TXT").path, dir.host("f.txt"));
  EXPECT_EQ(resolve_name("C:\\").path, "/");
  EXPECT_EQ(resolve_name("\\tmp").path, "/tmp");
  EXPECT_EQ(resolve_name("R:\\F.TXT").kind, NameKind::invalid_drive);

  Settings settings;
  EXPECT_EQ(file_exists("R:\\F.TXT"), 0);
  EXPECT_FALSE(open_file(settings, "R:\\F.TXT", "wb"));
  // An invalid drive gives fixed answers instead of an error, and the blanks before the drive
  // letter are skipped.
  EXPECT_EQ(disk_free("  R:\\"), 0x7FFFFFFFu);
  EXPECT_EQ(cluster_size("R:"), 1024u);
  // The amount stays below 2^31 however large the host disk is.
  EXPECT_LT(disk_free("Q:\\"), 0x80000000u);
  // A path that does not exist still gets an amount, so callers can ask before they create the
  // file.
  EXPECT_GT(disk_free("Q:\\NOT\\THERE.TXT"), 0u);
  EXPECT_GE(cluster_size("Q:\\"), 512u);
  EXPECT_FALSE(is_removable("R:\\"));
}

TEST(DeviceNames, BehaveAsDevices) {
  ScratchDir dir;
  Settings settings;
  struct Case {
    const char* name;
    NameKind kind;
  };
  // Directory and extension do not count: "C:\X\CON.EKV" is still the console. The base name must
  // match as a whole, so "CONFIG.SYS" and "NULL" are files, and COM5 lies outside the device
  // names.
  const Case cases[] = {
      {"NUL", NameKind::null_device},        {"sub\\nul.txt", NameKind::null_device},
      {"con", NameKind::console_device},     {"C:\\X\\CON.EKV", NameKind::console_device},
      {"PRN", NameKind::other_device},       {"aux.dat", NameKind::other_device},
      {"COM4", NameKind::other_device},      {"LPT3", NameKind::other_device},
      {"COM5", NameKind::file},              {"NULL", NameKind::file},
      {"CONFIG.SYS", NameKind::file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_kind(c.name), c.kind);
  }

  // NUL swallows writes, reads as empty, and is a character device.
  auto nul = open_file(settings, dir.dos("NUL"), "wb");
  ASSERT_TRUE(nul);
  EXPECT_TRUE(nul->is_char_device());
  EXPECT_EQ(nul->write("abc", 3), 3u);
  EXPECT_TRUE(nul->close());
  auto nul_in = open_file(settings, "nul", "rb");
  ASSERT_TRUE(nul_in);
  EXPECT_EQ(nul_in->getc(), -1);
  // The name was given with a directory, yet no host file may appear there.
  EXPECT_FALSE(fs::exists(dir.path() / "NUL"));

  // The other devices exist but cannot be opened or searched for.
  EXPECT_EQ(file_exists("PRN"), 1);
  EXPECT_FALSE(open_file(settings, "PRN", "wb"));
  FileInfo info;
  EXPECT_EQ(get_file_info("CON", info), -1);
  EXPECT_EQ(delete_file(settings, "NUL"), -1);
}

TEST(DeleteFile, FollowsTheDosRules) {
  ScratchDir dir;
  Settings settings;
  write_bytes(dir.host("plain"), "x");
  EXPECT_EQ(delete_file(settings, dir.dos("PLAIN")), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "plain"));
  // Deleting a missing file reports -1 and does not raise RunExit, unlike renaming one.
  EXPECT_EQ(delete_file(settings, dir.dos("PLAIN")), -1);

  // A read-only file stays, even for root, unless -ha clears it first.
  write_bytes(dir.host("ro"), "x");
  ASSERT_EQ(set_attributes(dir.dos("RO"), attr_read_only), 0);
  EXPECT_EQ(delete_file(settings, dir.dos("RO")), -1);
  EXPECT_TRUE(fs::exists(dir.path() / "ro"));
  Settings clear_first;
  clear_first.clear_attributes = true;
  EXPECT_EQ(delete_file(clear_first, dir.dos("RO")), 0);

  fs::create_directory(dir.path() / "d");
  // delete_file() refuses directories, even empty ones; they go through remove_directory().
  EXPECT_EQ(delete_file(settings, dir.dos("D")), -1);
  EXPECT_EQ(remove_directory(dir.dos("D")), 0);
}

TEST(RenameFile, NeverReplacesAndFailsFatally) {
  ScratchDir dir;
  Settings settings;
  write_bytes(dir.host("old.txt"), "old");
  write_bytes(dir.host("taken.txt"), "taken");
  // Success is 1 here, whereas delete_file() returns 0 for it. Failure does not come back as a
  // value but as RunExit.
  EXPECT_EQ(rename_file(settings, dir.dos("OLD.TXT"), dir.dos("NEW.TXT")), 1);
  EXPECT_EQ(read_bytes(dir.host("NEW.TXT")), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "old.txt"));

  try {
    rename_file(settings, dir.dos("NEW.TXT"), dir.dos("TAKEN.TXT"));
    FAIL() << "rename over an existing file succeeded";
  } catch (const RunExit& e) {
    // The message carries the DOS names as the caller gave them, not the resolved host paths.
    EXPECT_EQ(e.message(), "Can't rename " + dir.dos("NEW.TXT") + " to " + dir.dos("TAKEN.TXT"));
  }
  EXPECT_EQ(read_bytes(dir.host("taken.txt")), "taken");
  EXPECT_THROW(rename_file(settings, dir.dos("MISSING"), dir.dos("X")), RunExit);
}

// Holds an exclusive lock on a file in a child process until told to go.
class LockHolder {
 public:
  // Two pipes link parent and child: over "ready" the child reports whether it got the lock, and
  // on "release" it waits until the parent closes its end. If a pipe or the fork fails, locked_
  // stays false and the test stops at its assertion.
  explicit LockHolder(const std::string& host_path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);  // else the wait below never sees the end
      // The child opens the file itself, because flock locks belong to the open file description.
      // A descriptor inherited from the parent would share its lock instead of conflicting with
      // it.
      const int fd = open(host_path.c_str(), O_RDWR);
      char c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    // With the parent's copy closed, a child that dies early gives an end of input below instead
    // of a read that waits forever.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    // Waiting for the answer means that the lock is already held when the constructor returns.
    locked_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  // Closing the pipe ends the child's read, and the child's exit drops the lock. The wait makes
  // sure that this has happened before the test goes on.
  ~LockHolder() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST(Sharing, AFileLockedElsewhereIsInUse) {
  ScratchDir dir;
  Settings settings;
  write_bytes(dir.host("busy.ekv"), "data");
  // The same call gives 0 here and -1 under the lock below, so the difference comes from the lock
  // alone.
  EXPECT_EQ(file_in_use(settings, dir.dos("BUSY.EKV")), 0);
  {
    LockHolder holder(dir.host("busy.ekv"));
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(file_in_use(settings, dir.dos("BUSY.EKV")), -1);
    EXPECT_FALSE(open_file(settings, dir.dos("BUSY.EKV"), "rb+"));
    EXPECT_FALSE(open_file(settings, dir.dos("BUSY.EKV"), "wb"));
    EXPECT_EQ(read_bytes(dir.host("busy.ekv")), "data") << "a refused 'w' must not truncate";
    EXPECT_TRUE(open_file(settings, dir.dos("BUSY.EKV"), "rb")) << "plain reading takes no lock";
    EXPECT_EQ(delete_file(settings, dir.dos("BUSY.EKV")), -1);
    EXPECT_THROW(rename_file(settings, dir.dos("BUSY.EKV"), dir.dos("B2")), RunExit);

    Settings no_sharing;
    no_sharing.no_sharing = true;
    // With no_sharing set the lock is disregarded, although the child still holds it.
    EXPECT_EQ(file_in_use(no_sharing, dir.dos("BUSY.EKV")), 0);
    EXPECT_TRUE(open_file(no_sharing, dir.dos("BUSY.EKV"), "rb+"));
  }
  // A missing file also gives -1, so this result alone does not prove that someone holds a lock.
  EXPECT_EQ(file_in_use(settings, dir.dos("MISSING")), -1);

  // Our own writing stream holds the lock as well.
  auto writer = open_file(settings, dir.dos("BUSY.EKV"), "ab");
  ASSERT_TRUE(writer);
  EXPECT_EQ(file_in_use(settings, dir.dos("BUSY.EKV")), -1);
  // Closing the stream gives up its lock, which the next check relies on.
  writer->close();
  EXPECT_EQ(file_in_use(settings, dir.dos("BUSY.EKV")), 0);
}

TEST(Output, NeverWritesThroughASymbolicLink) {
  ScratchDir dir;
  Settings settings;
  write_bytes(dir.host("target"), "keep");
  fs::create_symlink(dir.path() / "target", dir.path() / "out.txt");

  // Appending and updating need the old contents, which lie behind the link, so both are refused.
  // "wb" needs none of them and puts a regular file in place of the link.
  EXPECT_FALSE(open_file(settings, dir.dos("OUT.TXT"), "ab"));
  EXPECT_FALSE(open_file(settings, dir.dos("OUT.TXT"), "rb+"));
  auto file = open_file(settings, dir.dos("OUT.TXT"), "wb");
  ASSERT_TRUE(file);
  file->puts("new");
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_bytes(dir.host("target")), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out.txt"));
  EXPECT_EQ(read_bytes(dir.host("out.txt")), "new");

  // Temporary names are created exclusively: any existing entry, a dangling
  // link included, makes the name taken.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "EKVTEMP.$00");
  EXPECT_FALSE(create_exclusive(settings, dir.dos("EKVTEMP.$00")));
  // Creating through the dangling link would have made its target appear.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  auto temp = create_exclusive(settings, dir.dos("EKVTEMP.$01"));
  ASSERT_TRUE(temp);
  // The name is taken even when spelled in another case.
  EXPECT_FALSE(create_exclusive(settings, dir.dos("ekvtemp.$01")));
}

TEST(Rewrite, TransactionSteps) {
  ScratchDir dir;
  Settings settings;
  write_bytes(dir.host("a"), "A");
  write_bytes(dir.host("b"), "B");
  // A refused rename leaves both files as they were, so "a" is still there for the next rename.
  EXPECT_FALSE(rename_no_replace(settings, dir.dos("A"), dir.dos("B")));
  EXPECT_EQ(read_bytes(dir.host("b")), "B");
  EXPECT_TRUE(rename_no_replace(settings, dir.dos("A"), dir.dos("C")));
  EXPECT_EQ(read_bytes(dir.host("C")), "A");

  // After this C and D are two names for the same file. An existing target is refused here too, as
  // the next line shows with B.
  EXPECT_TRUE(link_file(settings, dir.dos("C"), dir.dos("D")));
  EXPECT_FALSE(link_file(settings, dir.dos("C"), dir.dos("B")));
  // Unlike rename_no_replace() this may overwrite: D moves over "b", which then reads "A", and the
  // name D is gone. C still holds the contents.
  EXPECT_TRUE(replace_file(settings, dir.dos("D"), dir.dos("B")));
  EXPECT_EQ(read_bytes(dir.host("b")), "A");
  EXPECT_FALSE(fs::exists(dir.path() / "D"));

  write_bytes(dir.host("e"), "E");
  // The two modes start out different, 0640 and 0777, so equal modes afterwards show that a copy
  // was made. The first name is the source.
  fs::permissions(dir.path() / "b", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::permissions(dir.path() / "e", fs::perms::all);
  EXPECT_TRUE(copy_permissions(dir.dos("B"), dir.dos("E")));
  EXPECT_EQ(fs::status(dir.path() / "e").permissions(), fs::status(dir.path() / "b").permissions());
  // The empty name leaves the scratch directory itself with a trailing separator, which must be
  // accepted as a directory.
  EXPECT_TRUE(sync_directory(settings, dir.dos("")));
}

}  // namespace
}  // namespace ekv::dos
