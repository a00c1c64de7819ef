// Runs the built ekv as a user would: in a fresh scratch directory, with a
// pinned time zone and clock, a chosen environment and a given standard
// input, and hands back what it printed and how it ended.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ekv::e2e {

struct RunOptions {
  // Bytes fed to standard input; without them standard input is at its end
  // from the start (/dev/null), so any prompt ends the run.
  std::optional<std::string> stdin_text;
  // Variables added to the minimal environment (PATH, TZ, LANG). EKV_SW is
  // never inherited: give it here when a case needs it.
  std::map<std::string, std::string> env;
  // SOURCE_DATE_EPOCH, the program's clock; unset unless given.
  std::optional<int64_t> source_date_epoch;
  std::string tz = "UTC";
  // Working directory relative to the sandbox root ("" for the root).
  std::string cwd;
  // The run is killed after this many seconds and reported as status -1.
  int timeout_seconds = 60;
  // Runs ekv on a pseudo-terminal (through script(1)), so that paging and
  // terminal-only behaviour happen; stdin_text is then typed at that
  // terminal, all of it at the start. Standard output and standard
  // error then arrive together in `out`, with the terminal's CR LF line
  // ends turned back into LF, and `err` stays empty.
  bool terminal = false;
  // Ctrl-Break: once standard output holds this text, the run gets SIGINT.
  // Standard input is then a pipe that stays open (after stdin_text), so a
  // prompt waits for the signal instead of meeting the end of input. A run
  // that never prints the text is killed at the timeout.
  std::optional<std::string> interrupt_at;
  // Once standard output holds `text`, `action` runs and `typed` is then
  // written to standard input, which is a pipe (after stdin_text) as with
  // interrupt_at and ends after `typed` unless interrupt_at is given too. A
  // prompt standing there waits for `typed`: the test acts at a known point
  // of the run, for example changing a file that the run reads later.
  struct Cue {
    std::string text;
    std::function<void()> action;
    std::string typed;
  };
  std::optional<Cue> cue;
  // Standard output goes to this host path instead of being captured (for
  // example "/dev/full" to see a failing standard output); `out` stays empty.
  std::optional<std::string> stdout_path;
  // Runs this program (a host path) instead of ekv, for example a
  // self-extractor that ekv wrote.
  std::optional<std::string> program;
  // Nothing at all in the environment (not even PATH and TZ).
  bool empty_environment = false;
};

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; -1 when killed by a signal or timed out
  int signal = 0;   // the signal that ended it, if any
};

// A scratch directory removed again when the object goes away.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

  // Writes a file (creating its directories) with the given bytes.
  void write(const std::string& relative, const std::string& bytes) const;
  void write(const std::string& relative, const std::vector<uint8_t>& bytes) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // Names of the regular files directly in a directory, sorted.
  std::vector<std::string> list(const std::string& relative = "") const;

  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

 private:
  std::filesystem::path base_;  // holds root_ and the captured streams
  std::filesystem::path root_;
};

// One run in a sandbox of its own, for cases that need no files.
RunResult run_ekv(const std::vector<std::string>& args, const RunOptions& options = {});

// The path of the ekv binary under test.
const char* ekv_binary();

// Whether terminal runs are possible here (script(1) is installed).
bool terminal_available();

}  // namespace ekv::e2e
