/*
 * Checks that parsed switches and command-line facts arrive in the two settings structures that
 * file selection reads, with numeric levels such as 2 kept as numbers.
 */
#include <gtest/gtest.h>

#include "select/select_options.h"

namespace ekv::select {
namespace {

TEST(SelectOptions, SwitchesReachTheSelectionSettings) {
  cmdline::Options options;
  cmdline::CommandLine cl;
  cl.command = 'A';
  cl.adds_to_archive = true;
  cl.base_dir = "WORK\\";
  options.recurse = 1;
  options.any_attributes = 2;  // -a1
  options.list_char = '@';
  options.list_files_on = 0;
  options.select_backups = 2;  // -jg1
  options.debug_on = 1;
  options.debug_letters = "ty";

  const FileListSettings list = file_list_settings(options, cl);
  EXPECT_TRUE(list.adds_to_archive && list.recurse && !list.list_files_on);
  EXPECT_EQ(list.any_attributes, 2);
  EXPECT_EQ(list.list_char, '@');
  EXPECT_EQ(list.base_dir, "WORK\\");

  const ListMatchSettings match = list_match_settings(options, cl);
  EXPECT_TRUE(match.adding_command && match.compare_raw);
  EXPECT_EQ(match.select_backups, 2);
  // Raw comparison hangs on the letter 'y': "ty" turned it on, and "t" alone leaves it off.
  options.debug_letters = "t";
  EXPECT_FALSE(list_match_settings(options, cl).compare_raw);
}

}  // namespace
}  // namespace ekv::select
