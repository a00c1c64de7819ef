#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_settings.h"
#include "select/file_list.h"
#include "tests/select/capture_stream.h"
#include "tests/select/temp_dir.h"

namespace ekv::select {
namespace {

// Each case with the walk alone and with directories read ahead on worker
// threads: the names and messages are the same.
class ExpandWildname : public TempDirTest, public ::testing::WithParamInterface<int> {
 protected:
  ExpandWildname() { settings_.message_stream = messages_.get(); }

  std::vector<std::string> expand(const std::string& pattern, bool recurse, int any_attributes,
                                  int* hits = nullptr, const NameStore* exclusions = nullptr) {
    NameStore store(file_list_limit, false);
    result_ = expand_wildname(settings_, store, exclusions, pattern, true, recurse,
                              any_attributes, hits, WalkAheadSettings{GetParam(), 0});
    std::vector<std::string> names;
    for (int i = 0; i < store.count(); ++i) names.push_back(store.full_name(i));
    return names;
  }

  CaptureStream messages_;
  dos::Settings settings_;
  int result_ = 0;
};

using Names = std::vector<std::string>;

TEST_P(ExpandWildname, FilesBeforeSubdirectoriesInByteOrder) {
  for (const char* f : {"b.txt", "a.txt", "Zed.txt", "a.doc", "sub2/x.txt", "sub1/y.txt",
                        "sub1/deep/z.txt", "sub1/deep/skip.doc", "Sub0/w.txt"})
    make_file(f);
  int hits = 0;
  EXPECT_EQ(expand("*.TXT", true, 0, &hits),
            (Names{"ZED.TXT", "A.TXT", "B.TXT", "SUB0\\W.TXT", "SUB1\\Y.TXT",
                   "SUB1\\DEEP\\Z.TXT", "SUB2\\X.TXT"}));
  EXPECT_EQ(hits, 7);
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(expand("*.TXT", false, 0), (Names{"ZED.TXT", "A.TXT", "B.TXT"}));
  // The directory part of the pattern is kept; the bare pattern applies at every level.
  EXPECT_EQ(expand("sub1\\*.*", true, 0),
            (Names{"SUB1\\Y.TXT", "SUB1\\DEEP\\SKIP.DOC", "SUB1\\DEEP\\Z.TXT"}));
  // '/' separates for the search, so the found names keep that directory.
  EXPECT_EQ(expand("sub1/*.TXT", true, 0), (Names{"SUB1/Y.TXT", "SUB1/DEEP\\Z.TXT"}));
  EXPECT_EQ(messages_.text(), "");
}

TEST_P(ExpandWildname, LinksBackUpTheTreeAreNotWalkedAgain) {
  make_file("d/a.txt");
  make_file("d/e/b.txt");
  std::filesystem::create_directory_symlink("..", "d/e/loop");      // back to d
  std::filesystem::create_directory_symlink("../../d", "d/e/again");  // d by another path
  make_file("other/c.txt");
  std::filesystem::create_directory_symlink("../other", "d/side");  // not above: walked
  EXPECT_EQ(expand("d\\*.*", true, 0),
            (Names{"D\\A.TXT", "D\\E\\B.TXT", "D\\SIDE\\C.TXT"}));
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(messages_.text(),
            "Skipping D\\E\\AGAIN: it leads back to a directory above it\n"
            "Skipping D\\E\\LOOP: it leads back to a directory above it\n");
}

TEST_P(ExpandWildname, AttributeModes) {
  make_file("plain");
  make_file(".hidden");
  make_dir("dir");
  make_file(".hdir/inner");
  EXPECT_EQ(expand("*.*", false, 0), (Names{"PLAIN"}));
  EXPECT_EQ(expand("*.*", false, 1), (Names{".HIDDEN", "PLAIN"}));
  // -a1: a matching directory becomes an entry itself.
  EXPECT_EQ(expand("*.*", false, 2), (Names{".HDIR", ".HIDDEN", "DIR", "PLAIN"}));
  // Hidden directories are walked only with -a or -a1.
  EXPECT_EQ(expand("*.*", true, 0), (Names{"PLAIN"}));
  EXPECT_EQ(expand("*.*", true, 1), (Names{".HIDDEN", "PLAIN", ".HDIR\\INNER"}));
}

TEST_P(ExpandWildname, WithoutExpandThePatternIsKeptUppercased) {
  make_file("a.txt");
  NameStore store(file_list_limit, false);
  int hits = 0;
  EXPECT_EQ(expand_wildname(settings_, store, nullptr, "sub\\*.txt", false, true, 0, &hits), 0);
  ASSERT_EQ(store.count(), 1);
  EXPECT_EQ(store.full_name(0), "SUB\\*.TXT");
  EXPECT_EQ(hits, 1);
}

TEST_P(ExpandWildname, ExcludedFilesStillCountHits) {
  make_file("a.bak");
  make_file("keep.txt");
  make_file("temp/b.txt");
  make_file("other/c.txt");
  NameStore exclusions(exclusion_list_limit, false);
  for (const char* x : {"*.BAK", "TEMP\\"}) name_store_add(exclusions, nullptr, x, nullptr, stderr);
  int hits = 0;
  EXPECT_EQ(expand("*.*", true, 0, &hits, &exclusions), (Names{"KEEP.TXT", "OTHER\\C.TXT"}));
  EXPECT_EQ(hits, 4);
}

TEST_P(ExpandWildname, PathSizeLimitSkipsTheRestOfThatDirectory) {
  // a\L1\L2\L3\L4\ is 486 characters; a 30-character subdirectory of L4
  // would make the search path reach 512.
  const std::string l1(120, 'p'), l2(120, 'q'), l3(120, 'r'), l4(120, 's');
  const std::string deep = "a/" + l1 + "/" + l2 + "/" + l3 + "/" + l4;
  make_file(deep + "/file.txt");
  make_file(deep + "/" + std::string(30, 'm') + "/lost.txt");
  make_file(deep + "/zz/lost_too.txt");  // would fit, but comes after the long one
  make_file("a/" + l1 + "/" + l2 + "/" + l3 + "/t4/found.txt");  // a later sibling of L4
  make_file("b/found.txt");

  std::string dos_deep = "A\\" + l1 + "\\" + l2 + "\\" + l3 + "\\" + l4 + "\\";
  for (char& c : dos_deep) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string dos_l3 = dos_deep.substr(0, dos_deep.size() - l4.size() - 1);
  EXPECT_EQ(expand("*.TXT", true, 0),
            (Names{dos_deep + "FILE.TXT", dos_l3 + "T4\\FOUND.TXT", "B\\FOUND.TXT"}));
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(messages_.text(), "Exceeded maximum path size of 512 at " + dos_deep + "\n");
}

TEST_P(ExpandWildname, NamesTooLongToStoreAreReported) {
  // Host names can be far longer than DOS names: a full name of 512 or more
  // characters is left out with the path-size message.
  const std::string dir = std::string(250, 'd') + "/" + std::string(200, 'e');
  make_file(dir + "/short.txt");
  make_file(dir + "/" + std::string(70, 'f') + ".txt");
  std::string dos_dir = std::string(250, 'D') + "\\" + std::string(200, 'E') + "\\";
  EXPECT_EQ(expand("*.TXT", true, 0), (Names{dos_dir + "SHORT.TXT"}));
  EXPECT_EQ(messages_.text(), "Exceeded maximum path size of 512 at " + dos_dir + "\n");
}

TEST_P(ExpandWildname, ATreeWiderAndDeeperThanTheReadingsAheadIsWalkedInOrder) {
  // More directories than may wait read ahead, nested and side by side,
  // with hidden ones, names without a DOS form and links back up on the way.
  for (int top = 0; top < 6; ++top) {
    for (int mid = 0; mid < 7; ++mid) {
      const std::string dir = "t" + std::to_string(top) + "/m" + std::to_string(mid);
      make_file(dir + "/f.txt");
      make_file(dir + "/deep/er/g.txt");
      if (mid % 3 == 0) make_file(dir + "/.hid/h.txt");
      if (mid % 4 == 1) make_file(dir + "/bad:name/i.txt");
      if (mid == 5) std::filesystem::create_directory_symlink("../..", dir + "/deep/up");
    }
  }
  NameStore alone(file_list_limit, false);
  ASSERT_EQ(expand_wildname(settings_, alone, nullptr, "*.*", true, true, 1, nullptr), 0);
  Names expected;
  for (int i = 0; i < alone.count(); ++i) expected.push_back(alone.full_name(i));
  const std::string messages_alone = messages_.text();
  ASSERT_EQ(expected.size(), 6u * 7u * 2u + 6u * 3u);
  EXPECT_NE(messages_alone.find("Skipping T0\\M5\\DEEP\\UP: it leads back"), std::string::npos);
  EXPECT_NE(messages_alone.find("has no DOS form"), std::string::npos);
  for (int round = 0; round < 3; ++round) {
    const std::size_t before = messages_.text().size();
    EXPECT_EQ(expand("*.*", true, 1), expected);
    EXPECT_EQ(messages_.text().substr(before), messages_alone);
  }
}

INSTANTIATE_TEST_SUITE_P(WalkThreads, ExpandWildname, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("Alone")
                                                  : std::to_string(info.param) + "Threads";
                         });

}  // namespace
}  // namespace ekv::select
