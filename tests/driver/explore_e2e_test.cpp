// Runs of ekv the way a Linux user types them (-ju, '/' in names), each one
// a fault that a real session met.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_harness.h"

namespace ekv::e2e {
namespace {

RunOptions typed(const std::string& text) {
  RunOptions o;
  o.stdin_text = text;
  return o;
}

// A new name typed with '/' under -ju is a path like any other name the
// user types: the member gets a directory part, so E drops it and R removes it.
TEST(Explore, RenameTypedWithSlashesUnderJuIsAPath) {
  Sandbox box;
  box.write("a.txt", "alpha\n");
  ASSERT_EQ(box.run({"a", "-ju", "t.ekv", "a.txt"}).status, 0);
  auto r = box.run({"n", "-ju", "t.ekv", "a.txt"}, typed("sub/new.txt\n"));
  ASSERT_EQ(r.status, 0) << r.out;

  auto l = box.run({"l", "t.ekv"});
  EXPECT_NE(l.out.find("\nNEW.TXT               6"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("W B+0"), std::string::npos) << "the name has a path: " << l.out;

  auto e = box.run({"e", "-ju", "-y", "t.ekv", "out/"});
  EXPECT_EQ(e.status, 0) << e.out;
  EXPECT_EQ(box.read("OUT/NEW.TXT"), "alpha\n");
}

// P writes the member to standard output; when that output is full, the
// last buffered bytes are lost too and the run must not end with success.
TEST(Explore, PrintToAFullStandardOutputIsAWriteError) {
  Sandbox box;
  box.write("a.txt", "a few bytes that stay in the output buffer\n");
  ASSERT_EQ(box.run({"a", "t.ekv", "a.txt"}).status, 0);
  RunOptions full;
  full.stdout_path = "/dev/full";
  auto r = box.run({"p", "t.ekv", "a.txt"}, full);
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("Can't write file. Disk full?"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ekv::e2e
