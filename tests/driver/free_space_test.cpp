// A changing command first checks the room on the archive's drive. The
// small drive is a tmpfs mounted inside the sandbox, so the case runs only
// where mounting is allowed (as root).
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <string>

#include "tests/support/e2e_harness.h"

namespace ekv::e2e {
namespace {

class SmallDrive {
 public:
  explicit SmallDrive(const std::string& dir)
      : dir_(dir), mounted_(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0) {}
  ~SmallDrive() {
    if (mounted_) umount(dir_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_;
};

TEST(FreeSpace, TooLittleRoomLeavesTheArchiveAndCountsAnError) {
  Sandbox box;
  box.write("small/.keep", "");
  SmallDrive drive(box.path("small").string());
  if (!drive.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  box.write("small/a.txt", "hello\n");
  RunOptions o;
  o.cwd = "small";
  o.env["EKV_SW"] = "-ju";
  ASSERT_EQ(box.run({"a", "test", "a.txt"}, o).status, 0);
  const std::string before = box.read("small/TEST.EKV");
  box.write("small/fill", std::string(56 * 1024, 'x'));

  auto r = box.run({"a", "test", "a.txt"}, o);
  EXPECT_NE(r.out.find("TEST.EKV\nNot enough free disk space!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_EQ(box.read("small/TEST.EKV"), before);

  r = box.run({"a", "-y", "test", "a.txt"}, o);
  EXPECT_NE(r.out.find("TEST.EKV\n\nNot enough free disk space!\n\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(box.read("small/TEST.EKV"), before);
}

}  // namespace
}  // namespace ekv::e2e
