// Start-up, help and the command word: the runs that end before any archive
// is opened.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_harness.h"

namespace ekv::e2e {
namespace {

constexpr const char* kBanner = "EKV 2.41a  Jul 10 1993\n\n";

TEST(Startup, NoArgumentsShowsBannerAndShortHelp) {
  auto r = run_ekv({});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("List of frequently used commands and switches.  Type EKV -? for more help.\n"
                       "\n"
                       "Usage:     EKV <command>"),
            std::string::npos)
      << r.out;
  // The short help ends with an empty line and nothing of the full help.
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
  EXPECT_EQ(r.out.find("Example EKV commands:"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ekv::e2e
