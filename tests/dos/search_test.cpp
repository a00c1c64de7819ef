// Find first / find next: order, attribute masks, names DOS cannot express.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_attributes.h"
#include "dos/dos_search.h"
#include "dos/dos_settings.h"
#include "dos/file_identity.h"
#include "tests/dos/dos_test_support.h"

namespace ekv::dos {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_bytes;

// Runs one search to its end: find_first gives the first match and each find_next on the same
// object the one after it, until a call returns false. The names are not sorted here, so a
// comparison with the result checks their order too.
std::vector<std::string> search(const Settings& settings, const std::string& pattern, uint8_t mask) {
  std::vector<std::string> names;
  DirectorySearch search;
  FoundEntry entry;
  for (bool found = search.find_first(settings, pattern, mask, entry); found;
       found = search.find_next(entry))
    names.push_back(entry.name);
  return names;
}

using Names = std::vector<std::string>;

TEST(DirectorySearch, MasksAndOrder) {
  ScratchDir dir;
  // Written out of byte order, so the order tested below cannot come from the order of creation.
  // "A.TXT" and "a.txt" are two files only on a file system that tells case apart.
  for (const char* name : {"b.txt", "A.TXT", "c.doc", ".hidden", "a.txt"}) write_bytes(dir.host(name), "x");
  fs::create_directory(dir.path() / "Sub.txt");
  Settings settings;
  struct Case {
    const char* what;
    const char* pattern;
    uint8_t mask;
    Names names;
  };
  // Byte order puts '.' (0x2E) before 'A' (0x41), 'S' (0x53) and 'a' (0x61), hence "Sub.txt"
  // between "A.TXT" and "a.txt". The hidden and directory bits add entries to the normal files;
  // the volume label bit gives nothing, not even those.
  const Case cases[] = {
      {"normal files, in byte order", "*.*", 0, {"A.TXT", "a.txt", "b.txt", "c.doc"}},
      {"the pattern ignores case", "*.TxT", 0, {"A.TXT", "a.txt", "b.txt"}},
      {"hidden with 0x02", "*.*", attr_hidden, {".hidden", "A.TXT", "a.txt", "b.txt", "c.doc"}},
      {"directories with 0x10", "*.TXT", attr_directory, {"A.TXT", "Sub.txt", "a.txt", "b.txt"}},
      {"a plain name", "C.DOC", 0, {"c.doc"}},
      {"no match", "*.EXE", 0x17, {}},
      {"volume labels do not exist", "*.*", attr_volume_label, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(search(settings, dir.dos(c.pattern), c.mask), c.names);
  }
  EXPECT_EQ(search(settings, dir.dos("NODIR\\*.*"), 0x17), Names{});

  DirectorySearch one;
  FoundEntry entry;
  // The pattern differs in case from "Sub.txt" on disk, and the directory is found because 0x17
  // includes the 0x10 bit.
  ASSERT_TRUE(one.find_first(settings, dir.dos("SUB.TXT"), 0x17, entry));
  EXPECT_EQ(entry.attributes, attr_directory);
  // The same object starts a new search, this time with a host path and '/' before the pattern;
  // the one byte written gives the size 1.
  ASSERT_TRUE(one.find_first(settings, dir.path().string() + "/c.*", 0, entry));
  EXPECT_EQ(entry.size, 1);
  EXPECT_EQ(entry.attributes, attr_archive);
  EXPECT_NE(entry.mtime, 0u);
}

// Searches that share one reading of a directory find what searches of their
// own find, whatever the patterns and masks before them; another directory
// part is read for itself.
TEST(DirectorySearch, ASharedListingGivesTheSameMatches) {
  ScratchDir dir;
  for (const char* name : {"b.txt", "A.TXT", "c.doc", ".hidden"}) write_bytes(dir.host(name), "x");
  fs::create_directory(dir.path() / "Sub");
  write_bytes(dir.host("Sub/inner.txt"), "x");
  Settings settings;
  // The first search wants normal files only, yet the listing it fills must also serve the later
  // masks that ask for "Sub" and ".hidden". The step to "SUB\" and back to "C.DOC" changes the
  // directory part twice.
  const std::pair<const char*, uint8_t> searches[] = {
      {"*.TXT", 0}, {"*.*", attr_directory}, {"*.*", 0x17}, {"SUB\\*.*", 0}, {"C.DOC", 0},
  };
  DirectoryListing listing;
  for (const auto& [pattern, mask] : searches) {
    SCOPED_TRACE(pattern);
    Names shared;
    DirectorySearch one;
    FoundEntry entry;
    for (bool found = one.find_first(settings, dir.dos(pattern), mask, entry, &listing); found;
         found = one.find_next(entry))
      shared.push_back(entry.name);
    EXPECT_EQ(shared, search(settings, dir.dos(pattern), mask));
  }
}

TEST(DirectorySearch, LeavesOutHostNamesWithoutADosForm) {
  ScratchDir dir;
  for (const char* name : {"ok.txt", "a:b.txt", "back\\slash", "bell\x07", "con.txt"})
    write_bytes(dir.host(name), "x");
  // A link that leads nowhere is left out of the matches too, but without a warning, as the count
  // of lines below shows.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  std::FILE* messages = std::tmpfile();
  ASSERT_NE(messages, nullptr);
  Settings settings;
  settings.message_stream = messages;
  EXPECT_EQ(search(settings, dir.dos("*.*"), 0x17), Names{"ok.txt"});

  std::rewind(messages);
  std::vector<std::string> lines;
  char line[512];
  while (std::fgets(line, sizeof line, messages)) lines.emplace_back(line);
  std::fclose(messages);
  // Four warnings for four names, in byte order: "a:b.txt", "back\slash", the bell name,
  // "con.txt". So index 2 is the bell name, its control character shown as '?'.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Warning! Host name " + dir.host("a:b.txt") + " has no DOS form, skipped\n");
  EXPECT_NE(lines[2].find("bell?"), std::string::npos);

  // The names alone: the same entries, hidden ones too, and no warnings;
  // a link counts as what it leads to, a FIFO not at all.
  write_bytes(dir.host(".dot"), "x");
  fs::create_symlink(dir.path() / "ok.txt", dir.path() / "link.txt");
  ASSERT_EQ(mkfifo(dir.host("pipe").c_str(), 0600), 0);
  std::FILE* quiet = std::tmpfile();
  ASSERT_NE(quiet, nullptr);
  // The first stream is closed by now, and the search below still warns about the four names, so
  // the settings need an open one.
  settings.message_stream = quiet;
  EXPECT_EQ(host_entry_names(dir.dos("")), (Names{".dot", "link.txt", "ok.txt"}));
  EXPECT_EQ(host_entry_names(dir.dos("")), search(settings, dir.dos("*.*"), 0x17));
  EXPECT_EQ(host_entry_names(dir.dos("NODIR\\")), Names{});
  std::fclose(quiet);
}

// A walk reads each directory below its top by the host path the reading
// above found: the same entries and identities as a search that resolves
// the name, and entry paths as a resolved name spells them.
TEST(DirectoryListing, ReadByAFoundHostPathGivesWhatTheResolvedSearchGives) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "Top" / "sub");
  for (const char* name : {"Top/b.txt", "Top/A.txt", "Top/sub/c.txt"}) write_bytes(dir.host(name), "x");
  Settings settings;
  const std::string pattern = dir.dos("TOP\\*.*");

  DirectoryListing top;
  DirectorySearch search;
  FoundEntry entry;
  Names resolved;
  FoundEntry sub;
  for (bool found = search.find_first(settings, pattern, attr_directory, entry, &top); found;
       found = search.find_next(entry)) {
    resolved.push_back(entry.name);
    // find_next writes the next match into `entry`, so the one for "sub" is copied out while it is
    // there.
    if (entry.name == "sub") sub = entry;
  }
  EXPECT_EQ(resolved, (Names{"A.txt", "b.txt", "sub"}));
  ASSERT_TRUE(sub.identity.valid);
  EXPECT_TRUE(sub.identity.same_file(file_identity(dir.dos("TOP\\SUB"))));
  const std::string sub_path = top.host_path("sub");
  EXPECT_EQ(sub_path, dir.host("Top/sub"));

  DirectoryListing below;
  // The listing is filled from the host path first; find_first then gets it with the same pattern.
  // The paths found say "Top" although the pattern says "TOP".
  below.read_at(dir.dos("TOP\\sub\\*.*"), sub_path);
  Names found_below;
  for (bool found = search.find_first(settings, dir.dos("TOP\\sub\\*.*"), 0, entry, &below); found;
       found = search.find_next(entry))
    found_below.push_back(below.host_path(entry.name));
  EXPECT_EQ(found_below, Names{dir.host("Top/sub/c.txt")});
  EXPECT_EQ(host_entry_names(dir.dos("TOP\\sub\\"), sub_path), Names{"c.txt"});

  // The current directory's entries come without "./".
  DirectoryListing here;
  here.read_at("*.*", ".");
  EXPECT_EQ(here.host_path("x.txt"), "x.txt");
}

}  // namespace
}  // namespace ekv::dos
