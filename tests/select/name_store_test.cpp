/*
 * Checks the list that holds selected and excluded file names, and the test of a path against a
 * list of exclusions. Names go in through name_store_add, which can refuse duplicates, pass over
 * excluded names, count hits and stop at the limit; they come back by index, in the order added.
 * The exclusion tests fill the same kind of store with patterns and ask is_excluded about single
 * paths. Each test builds its own stores, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "select/name_store.h"
#include "tests/select/capture_stream.h"

namespace ekv::select {
namespace {

// Builds a store without the duplicate test, so each name takes an entry, in the order given. The
// null arguments mean no exclusions and no hit counter.
NameStore store_of(std::initializer_list<const char*> names, int limit = 8000) {
  NameStore store(limit, false);
  for (const char* name : names) name_store_add(store, nullptr, name, nullptr, stderr);
  return store;
}

TEST(NameStore, KeepsOrderAndFullNames) {
  // "C:D" and "SUB\" cover a directory part that is only a drive and an entry whose bare name is
  // empty; both must come back whole.
  NameStore store = store_of({"SUB\\A.TXT", "B.TXT", "SUB\\C.TXT", "C:D", "SUB\\"});
  ASSERT_EQ(store.count(), 5);
  EXPECT_EQ(name_store_get(store, 0), "SUB\\A.TXT");
  EXPECT_EQ(name_store_get(store, 1), "B.TXT");
  EXPECT_EQ(name_store_get(store, 2), "SUB\\C.TXT");
  EXPECT_EQ(name_store_get(store, 3), "C:D");
  EXPECT_EQ(name_store_get(store, 4), "SUB\\");
  EXPECT_EQ(store.dir_name(2), "SUB\\");
  EXPECT_EQ(store.bare_name(2), "C.TXT");
  name_store_free(store);
  EXPECT_EQ(store.count(), 0);
}

TEST(NameStore, DuplicatesRefusedOnlyWithDupCheckButCounted) {
  CaptureStream messages;
  for (bool dup_check : {false, true}) {
    NameStore store(16000, dup_check);
    int hits = 0;
    // Three of the five names differ. With the duplicate test the second "X\A.C" and the second
    // "A.C" are refused, yet each call returns 0 and raises hits, so hits ends at 5 either way.
    for (const char* name : {"X\\A.C", "A.C", "X\\A.C", "Y\\A.C", "A.C"})
      EXPECT_EQ(name_store_add(store, nullptr, name, &hits, messages.get()), 0);
    EXPECT_EQ(hits, 5);
    EXPECT_EQ(store.count(), dup_check ? 3 : 5);
  }
  EXPECT_EQ(messages.text(), "");
}

TEST(NameStore, LimitStopsWithMessage) {
  CaptureStream messages;
  NameStore store(3, true);
  int hits = 0;
  for (const char* name : {"A", "B", "C"})
    ASSERT_EQ(name_store_add(store, nullptr, name, &hits, messages.get()), 0);
  // At the limit even a duplicate or an excluded name stops the list.
  EXPECT_EQ(name_store_add(store, nullptr, "A", &hits, messages.get()), -1);
  EXPECT_EQ(store.count(), 3);
  // The call that failed at the limit added no hit.
  EXPECT_EQ(hits, 3);
  EXPECT_EQ(messages.text(), "Exceeded name limit of 3 at A\n");
}

TEST(NameStore, ExcludedNamesCountAHit) {
  NameStore exclusions = store_of({"*.BAK"});
  NameStore store(16000, false);
  int hits = 0;
  EXPECT_EQ(name_store_add(store, &exclusions, "SUB\\X.BAK", &hits, stderr), 0);
  EXPECT_EQ(name_store_add(store, &exclusions, "SUB\\X.TXT", &hits, stderr), 0);
  EXPECT_EQ(store.count(), 1);
  // An excluded name returns 0 like a stored one, so hits tells how many names were met and
  // count() how many were kept.
  EXPECT_EQ(hits, 2);
}

TEST(NameStore, HostSpellingsOpenTheFileFoundAndKeepCaseTwins) {
  NameStore store(16000, true);
  int hits = 0;
  const struct {
    const char* name;
    const char* spelling;
  } adds[] = {
      {"SUB\\ABC.TXT", "sub\\abc.txt"},
      {"SUB\\ABC.TXT", "sub\\ABC.txt"},  // another file, differing only in case
      {"SUB\\ABC.TXT", "sub\\abc.txt"},  // the first again: held once
      {"SUB\\X.C", ""},                  // no spelling: the name itself
      {"SUB\\Y.C", "SUB\\Y.C"},          // the same spelling is none
  };
  for (const auto& a : adds)
    ASSERT_EQ(name_store_add(store, nullptr, a.name, &hits, stderr, a.spelling), 0);
  EXPECT_EQ(hits, 5);
  // Duplicates are judged by name and host spelling together. Of the five adds only the third
  // repeats an earlier pair, which leaves four entries.
  ASSERT_EQ(store.count(), 4);
  EXPECT_EQ(store.host_spelling(0), "sub\\abc.txt");
  EXPECT_EQ(store.host_spelling(1), "sub\\ABC.txt");
  EXPECT_EQ(store.host_spelling(2), "SUB\\X.C");
  EXPECT_EQ(store.host_spelling(3), "SUB\\Y.C");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(store.full_name(i), "SUB\\ABC.TXT");
}

// A tree's worth of names: directories are held once and an entry costs a
// few bytes beside its bare name, also with the duplicate test.
TEST(NameStore, ATreeOfNamesCostsUnder64BytesEach) {
  // The limit has to lie above 200000, because at the limit even the duplicate added at the end
  // would return -1.
  NameStore store(file_list_limit, true);
  constexpr int names = 200000;
  for (int i = 0; i < names; ++i) {
    char name[64];
    // The widths are minimums, so numbers grow past them: i = 123456 gives
    // MODULE1234\FILE123456.CPP. Each directory gets 100 names, which makes 2000 directories.
    std::snprintf(name, sizeof name, "PROJECT\\SRC\\MODULE%03d\\FILE%05d.CPP", i / 100, i);
    ASSERT_EQ(name_store_add(store, nullptr, name, nullptr, stderr), 0);
  }
  ASSERT_EQ(store.count(), names);
  EXPECT_EQ(store.full_name(123456), "PROJECT\\SRC\\MODULE1234\\FILE123456.CPP");
  EXPECT_LE(store.bytes_held() / names, 64u);
  // Every name is found again as a duplicate.
  int hits = 0;
  EXPECT_EQ(name_store_add(store, nullptr, "PROJECT\\SRC\\MODULE005\\FILE00512.CPP", &hits, stderr), 0);
  EXPECT_EQ(store.count(), names);
  EXPECT_EQ(hits, 1);
}

// An exclusion ending in '\' covers all that lies below that directory, one with a directory and a
// pattern covers that directory alone, and one without a directory applies in any folder.
TEST(IsExcluded, Table) {
  struct Case {
    const char* exclusion;
    const char* path;
    bool excluded;
  } cases[] = {
      {"TEMP\\", "TEMP\\A.TXT", true},
      {"TEMP\\", "TEMP\\SUB\\B.TXT", true},
      {"TEMP\\", "TEMPX\\A.TXT", false},
      {"TEMP\\", "X\\TEMP\\A.TXT", false},
      {"TEMP\\*.BAK", "TEMP\\X.BAK", true},
      {"TEMP\\*.BAK", "TEMP\\SUB\\X.BAK", false},
      {"TEMP\\*.BAK", "X.BAK", false},
      {"*.BAK", "TEMP\\X.BAK", true},
      {"*.BAK", "TEMP\\SUB\\X.BAK", true},
      {"*.BAK", "X.TXT", false},
      {"EKVTEMP.$??", "C:\\ARC\\EKVTEMP.$03", true},
      {"C:", "C:A.TXT", true},
      {"A.TXT", "A.TXT", true},
      {"A.TXT", "A.TX", false},
      {"ABC.", "ABC", true},  // trailing dots of a plain name match nothing
      {"ABC", "ABC.", false},
      {"abc.txt", "SUB\\ABC.TXT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exclusion) + " / " + c.path);
    EXPECT_EQ(is_excluded(store_of({c.exclusion}), c.path), c.excluded);
  }
  // An empty list excludes nothing, and in a longer list one matching entry is enough, whatever
  // its place.
  EXPECT_FALSE(is_excluded(NameStore(8000, false), "A.TXT"));
  EXPECT_TRUE(is_excluded(store_of({"*.C", "*.H"}), "SRC\\X.H"));
}

// Plain names are looked up by name: entries of the same name in several
// folders are all tried, and an entry added later is found.
TEST(IsExcluded, PlainNamesOfSeveralFolders) {
  // Plain names and a wildcard share this list, so a path that fits no plain name, such as
  // "Z\Q.TXT", must still be tried against the pattern.
  NameStore exclusions = store_of({"X\\A.TXT", "B.TXT", "Y\\A.TXT", "Q\\A.TXT.", "Z\\*.TXT"});
  const struct {
    const char* path;
    bool excluded;
  } cases[] = {
      {"X\\A.TXT", true}, {"Y\\A.TXT", true}, {"Q\\A.TXT", true}, {"W\\A.TXT", false},
      {"A.TXT", false},
      {"W\\B.TXT", true}, {"Z\\Q.TXT", true}, {"Y\\Q.TXT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_excluded(exclusions, c.path), c.excluded) << c.path;
  // This lookup comes before the add on purpose of order: the same question must change its answer
  // once "C.TXT" is in the list.
  EXPECT_FALSE(is_excluded(exclusions, "W\\C.TXT"));
  name_store_add(exclusions, nullptr, "C.TXT", nullptr, stderr);
  EXPECT_TRUE(is_excluded(exclusions, "W\\C.TXT"));
}

}  // namespace
}  // namespace ekv::select
