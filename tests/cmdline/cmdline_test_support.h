// Helpers for the command-line tests: word splitting, a probe without a
// disk, and catching the fatal path.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "cmdline/options.h"

namespace ekv::cmdline::testing {

inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// Files and directories that "exist", and the lines of text files.
struct FakeDisk {
  std::set<std::string> files;
  std::set<std::string> directories;
  std::map<std::string, std::vector<std::string>> texts;

  FileProbe probe() const {
    FileProbe p;
    p.file_exists = [this](const std::string& n) { return files.count(n) > 0; };
    p.is_directory = [this](const std::string& n) { return directories.count(n) > 0; };
    p.read_lines = [this](const std::string& n, std::vector<std::string>& lines) {
      auto it = texts.find(n);
      if (it == texts.end()) return false;
      lines = it->second;
      return true;
    };
    return p;
  }
};

// Parses switch words only (as the environment text would be).
inline Options parse_switches(const std::string& text, const FakeDisk& disk = {}) {
  Options options;
  SwitchState state;
  for (const std::string& word : words(text)) {
    if (is_switch(state, word)) parse_switch(state, options, word, disk.probe());
  }
  return options;
}

// The message and status of the fatal error `run` raises.
struct Fatal {
  bool raised = false;
  std::string message;
  int exit_code = 0;
};
inline Fatal fatal_of(const std::function<void()>& run) {
  Fatal result;
  try {
    run();
  } catch (const RunExit& e) {
    result.raised = true;
    result.message = e.message();
    result.exit_code = e.exit_code();
  }
  return result;
}

// The whole front end after the pre-scan, as the program entry runs it
// (without environment switches).
struct Parsed {
  Options options;
  CommandLine cl;
  Classified classified = Classified::ok;
};
inline Parsed run_front_end(const std::string& text, const FakeDisk& disk = {}) {
  Parsed p;
  FileProbe probe = disk.probe();
  SwitchState state;
  p.classified = classify_arguments(state, p.options, words(text), p.cl, probe);
  if (p.classified != Classified::ok) return p;
  if (p.cl.archive_given) apply_default_extension(p.cl, p.options, probe);
  convert_switch_names(p.options, p.cl);
  check_command_switches(p.cl, p.options);
  finish_exclusions(p.options);
  return p;
}

}  // namespace ekv::cmdline::testing
