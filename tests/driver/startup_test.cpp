// Start-up, help and the command word: the runs that end before any archive
// is opened.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_harness.h"
#include "tests/support/expected_text.h"

namespace ekv::e2e {
namespace {

using test::kBanner;
// Only the opening of the short help is pinned, up to the command placeholder, so tests that use
// it must match a prefix rather than the whole output.
constexpr const char* kShortHelpStart =
    "List of frequently used commands and switches.  Type EKV -? for more help.\n"
    "\n"
    "Usage:     EKV <command>";

// Searching backwards from position 0 can match only at index 0, so text that holds the prefix
// further in gives false.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(Startup, NoArgumentsShowsBannerAndShortHelp) {
  auto r = run_ekv({});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(starts_with(r.out, std::string(kBanner) + kShortHelpStart)) << r.out;
  // The short help ends with an empty line and holds nothing of the full help.
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
  EXPECT_EQ(r.out.find("Example EKV commands:"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(Startup, QuestionMarkShowsFullHelp) {
  // The help switch wins over the command word before it: status is 0 and no archive name is
  // needed.
  auto r = run_ekv({"l", "-?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(starts_with(r.out, std::string(kBanner) + "Example EKV commands:\n")) << r.out;
  EXPECT_NE(r.out.find("<Shifted switches>"), std::string::npos);
}

TEST(Startup, InvalidCommandWordShowsShortHelp) {
  for (const char* word : {"q", "lx", "h"}) {
    SCOPED_TRACE(word);
    auto r = run_ekv({word, "archive"});
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(starts_with(r.out, std::string(kBanner) + "Invalid command: " + word + "\n\n" +
                                       kShortHelpStart))
        << r.out;
  }
}

TEST(Startup, SwitchesAreCheckedBeforeAnyWork) {
  auto r = run_ekv({"e", "archive", "-m9"});
  // Comparing the whole output also proves that neither the help nor a message about the archive
  // follows the error.
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nInvalid switch: -m9\n");
  r = run_ekv({"d", "archive"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nDelete argument missing\n");
}

TEST(Startup, PrintCommandsSendMessagesToStandardError) {
  for (const char* command : {"p", "s"}) {
    SCOPED_TRACE(command);
    auto r = run_ekv({command, "none"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "");
    // The name given as "none" is reported in upper case with .EKV added, and the one missing
    // archive counts as one error.
    EXPECT_EQ(r.err, std::string(kBanner) + "Can't find NONE.EKV\n\nFound     1 error(s)!\n");
  }
}

}  // namespace
}  // namespace ekv::e2e

namespace ekv::e2e {
namespace {

TEST(Shutdown, FailedStandardOutputIsReportedAndEndsWithStatusFive) {
  RunOptions options;
  // On Linux this device opens normally but fails each write with "no space left", so the run that
  // otherwise ends with 0 must notice the lost output.
  options.stdout_path = "/dev/full";
  auto r = run_ekv({}, options);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "Can't write file. Disk full?\n");
}

}  // namespace
}  // namespace ekv::e2e
