/*
 * Binds a console to its message stream and forwards key, line, command, terminal and break
 * requests to the dos layer, caching only the terminal answer.
 */
#include "console/console.h"

#include <vector>

#include "console/terminal.h"
#include "dos/dos_console.h"
#include "dos/dos_settings.h"
#include "dos/dos_signals.h"

namespace ekv::console {

// The reference binds to the settings field itself, so reassigning that field redirects this
// console; settings must outlive it.
Console::Console(cmdline::Options& options_record, dos::Settings& settings)
    : options(options_record), message_stream(settings.message_stream),
      utf8_locale(dos::console_uses_utf8()), input(&dos_input) {}

// message_stream refers to this object's own_stream_, which is declared earlier and so is set
// first.
Console::Console(cmdline::Options& options_record, std::FILE* messages)
    : options(options_record), own_stream_(messages), message_stream(own_stream_),
      utf8_locale(dos::console_uses_utf8()), input(&dos_input) {}

bool Console::messages_on_terminal() {
  // Asks again when the stream has changed; a null stream is never answered from the cache.
  if (message_stream != terminal_asked_of_ || message_stream == nullptr) {
    terminal_asked_of_ = message_stream;
    terminal_answer_ = stream_is_terminal(message_stream);
  }
  return terminal_answer_;
}

int DosConsoleInput::read_key() { return dos::read_key(); }

std::string DosConsoleInput::read_line(std::size_t max_length) {
  std::vector<char> buffer(max_length + 1);
  std::size_t length = dos::read_line(buffer.data(), buffer.size());
  return std::string(buffer.data(), length);
}

void DosConsoleInput::flush_type_ahead() { dos::flush_type_ahead(); }

void DosConsoleInput::run_command_line(const std::string& text) { dos::run_command_line(text); }

bool stream_is_terminal(std::FILE* stream) { return dos::is_console(stream); }

void check_break() { dos::check_break(); }

}  // namespace ekv::console
