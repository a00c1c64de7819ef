// The records of a run for tests that call the member-edit operations
// directly: every record default-initialised, answers scripted, messages
// captured in a memory stream.
#pragma once

#include <cstdio>
#include <deque>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "cmdline/options.h"
#include "console/console.h"
#include "dos/dos_settings.h"
#include "format/header.h"
#include "run/context.h"

namespace ekv::test {

// Lines typed by the user, one per read_line; the end of them is the end
// of input, which is fatal as at a real console.
class ScriptedInput final : public console::ConsoleInput {
 public:
  std::deque<std::string> lines;
  int read_key() override {
    const std::string line = read_line(1);
    return line.empty() ? '\n' : static_cast<unsigned char>(line[0]);
  }
  std::string read_line(std::size_t max_length) override {
    std::string line = next();
    lines.pop_front();
    return line.substr(0, max_length);
  }
  void flush_type_ahead() override {}
  void run_command_line(const std::string&) override {}

 private:
  const std::string& next() {
    if (lines.empty()) fatal_error(fatal::read_failed);
    return lines.front();
  }
};

struct EditContext {
  EditContext() : console(options, messages) {
    console.input = &input;
    dos_settings.message_stream = messages;
  }
  ~EditContext() { std::fclose(messages); }

  // Everything printed so far.
  std::string printed() {
    std::fflush(messages);
    std::string text;
    std::rewind(messages);
    for (int c; (c = std::fgetc(messages)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  std::FILE* messages = std::tmpfile();
  cmdline::Options options;
  cmdline::CommandLine command_line;
  driver::RunState run;
  format::Header header;
  format::ArchiveState archive_state;
  driver::NameLists lists;
  console::Console console;
  dos::Settings dos_settings;
  driver::OpenFiles files;
  ScriptedInput input;
  driver::Context ctx{options, command_line, run,          header, archive_state,
                      lists,   console,      dos_settings, files};
};

}  // namespace ekv::test
