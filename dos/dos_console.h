// The console: keys, lines, the input status, terminal tests, and running a
// command line. Every blocking read here, and poll_keyboard, act on a
// recorded Ctrl-Break (dos_signals.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace ekv::dos {

// One key without echo (a terminal is put in non-canonical mode for it),
// carriage return given as line feed; from a file or pipe, one byte of
// standard input. End of input is fatal "Can't read file or unexpected end
// of file".
int read_key();

// A line of standard input up to a line feed, without it; at most size - 1
// characters are kept (the rest of the line is read and dropped) and the
// text ends with a 0. End of input before any character is fatal as for
// read_key. Returns the length.
size_t read_line(char* buffer, size_t size);

// Reads keys up to a line feed with echo off; backspace removes the last
// character kept; at most size - 1 kept; then prints a new line on
// message_stream. Returns the length.
size_t read_hidden_line(char* buffer, size_t size, std::FILE* message_stream);

// Whether a key is waiting at the terminal (never for a file or pipe, so
// redirected answers are not eaten); acts on a recorded Ctrl-Break first.
bool poll_keyboard();

// Discards keys typed ahead at the terminal.
void flush_type_ahead();

// isatty of a C stream (stdin, stdout, stderr or any other).
bool is_console(std::FILE* stream);

// Whether the locale of the process uses UTF-8 (for the progress bar's
// characters on a terminal).
bool console_uses_utf8();

// Runs `text` through the program named by COMSPEC, or /bin/sh, as
// "PROGRAM -c TEXT", and waits for it. Polls for Ctrl-Break first, keeps
// break handling suspended while the command runs, and acts on a break
// recorded meanwhile when it returns. A text longer than 123 characters
// (the DOS command tail) runs nothing. Returns the command's exit status,
// or -1 when nothing ran.
int run_command_line(std::string_view text);

}  // namespace ekv::dos
