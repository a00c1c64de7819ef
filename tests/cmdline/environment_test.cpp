// Default switches from the environment: a switch text or a configuration
// file with a "+ " line for every command and a line per command letter.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cmdline/options.h"
#include "cmdline_test_support.h"

namespace ekv::cmdline {
namespace {

using testing::FakeDisk;
using testing::fatal_of;
using testing::words;

// Runs the environment step for `command` and returns what it printed.
struct EnvRun {
  Options options;
  SwitchState state;
  std::string printed;
};
EnvRun run_env(const char* value, const std::string& command_line, const FakeDisk& disk = {}) {
  EnvRun run;
  Prescan pre = prescan_arguments(words(command_line));
  apply_prescan(run.options, pre);
  std::FILE* out = std::tmpfile();
  apply_environment_text(run.state, run.options, pre, value, out, disk.probe());
  std::rewind(out);
  char buffer[1024];
  std::size_t n = std::fread(buffer, 1, sizeof buffer, out);
  run.printed.assign(buffer, n);
  std::fclose(out);
  return run;
}

TEST(EnvironmentSwitches, SwitchTextIsParsedAndShown) {
  auto run = run_env("  -y -jv1 words are ignored -r", "e arc");
  EXPECT_EQ(run.printed, "Using environment variable: EKV_SW=-y -jv1 words are ignored -r\n");
  EXPECT_EQ(run.options.assume_yes, 1);
  EXPECT_EQ(run.options.verbose, 2);
  EXPECT_EQ(run.options.recurse, 1);
}

TEST(EnvironmentSwitches, AbsentEmptyOrTurnedOff) {
  EXPECT_EQ(run_env(nullptr, "e arc").printed, "");
  EXPECT_EQ(run_env("   ", "e arc").printed, "");
  auto off = run_env("-y", "-+ e arc");
  EXPECT_EQ(off.printed, "");
  EXPECT_EQ(off.options.assume_yes, 0);
  EXPECT_EQ(run_env("-y", "-+mine e arc").printed, "Using environment variable: MINE=-y\n");
}

TEST(EnvironmentSwitches, CommandLineChoosesItsOwnSwitchCharacter) {
  auto run = run_env("-y", "e arc");
  EXPECT_EQ(run.state.switch_char, 0);
  EXPECT_TRUE(is_switch(run.state, "/r"));

  // With -ju the character of the defaults stays, so '/' starts a name.
  auto unix_run = run_env("-ju", "e arc");
  EXPECT_EQ(unix_run.state.switch_char, '-');
  EXPECT_FALSE(is_switch(unix_run.state, "/r"));

  // "--" in the defaults leaves the command line's switches alone.
  auto doubled = run_env("-y --", "e arc");
  EXPECT_TRUE(is_switch(doubled.state, "-r"));
}

TEST(EnvironmentSwitches, ConfigurationFileLines) {
  FakeDisk disk;
  disk.texts["EKV.CFG"] = {"+ -y", "e -jv", "a -r", "e -k"};
  disk.texts["LATE.CFG"] = {"a -r", "+ -y"};
  disk.texts["NONE.CFG"] = {"x -k", "", "+", "e"};

  auto e = run_env("EKV.CFG", "e arc", disk);
  EXPECT_EQ(e.printed, "Using environment variable: EKV.CFG=-jv -y\n");
  EXPECT_EQ(e.options.verbose, 1);
  EXPECT_EQ(e.options.assume_yes, 1);
  EXPECT_EQ(e.options.keep_bak, 0);  // reading stopped at the first e line

  auto a = run_env("EKV.CFG", "a arc", disk);
  EXPECT_EQ(a.printed, "Using environment variable: EKV.CFG=-r -y\n");

  auto l = run_env("EKV.CFG", "l arc", disk);
  EXPECT_EQ(l.printed, "Using environment variable: EKV.CFG= -y\n");

  // A "+ " line after the command's line is not read.
  auto late = run_env("LATE.CFG", "a arc", disk);
  EXPECT_EQ(late.printed, "Using environment variable: LATE.CFG=-r\n");
  EXPECT_EQ(late.options.assume_yes, 0);

  // Neither line: the variable's name is shown with an empty text.
  EXPECT_EQ(run_env("NONE.CFG", "e arc", disk).printed, "Using environment variable: EKV_SW=\n");

  auto missing = fatal_of([&] { run_env("GONE.CFG", "e arc", disk); });
  EXPECT_EQ(missing.message, "Can't open GONE.CFG");
  EXPECT_EQ(missing.exit_code, 6);
}

TEST(EnvironmentSwitches, ConfigurationFileOnDisk) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("ekv_cmdline_cfg_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  {
    std::ofstream cfg(dir / "ekv.cfg", std::ios::binary);
    cfg << "+ -y\r\n" << "e -jv\r\n";
  }
  // A DOS name on drive C:, which stands for the host root; any case.
  std::string name = "C:" + (dir / "EKV.CFG").string();
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  Prescan pre = prescan_arguments(words("e arc"));
  Options options;
  SwitchState state;
  std::FILE* out = std::tmpfile();
  apply_environment_text(state, options, pre, name.c_str(), out);
  std::fclose(out);
  EXPECT_EQ(options.verbose, 1);
  EXPECT_EQ(options.assume_yes, 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ekv::cmdline
