// Test helpers: captured streams, scripted answers, and pseudo-terminals of
// the tests' own, so that the terminal paths run for real.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "console/console.h"

namespace ekv::console::testing {

// A stream whose bytes the test reads back.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(file_); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    long end = std::ftell(file_);
    std::string bytes(static_cast<size_t>(end), '\0');
    std::rewind(file_);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), file_);
    bytes.resize(got);
    std::fseek(file_, 0, SEEK_END);
    return bytes;
  }

 private:
  std::FILE* file_;
};

// Answers typed ahead as one text: read_key takes one byte (CR as LF),
// read_line takes up to the next LF. The end of the text is the end of input.
class ScriptedInput final : public ConsoleInput {
 public:
  explicit ScriptedInput(std::string script = {}) : script_(std::move(script)) {}

  int read_key() override {
    if (position_ >= script_.size()) fatal_error(fatal::read_failed);
    char c = script_[position_++];
    return c == '\r' ? '\n' : static_cast<unsigned char>(c);
  }
  std::string read_line(std::size_t max_length) override {
    if (position_ >= script_.size()) fatal_error(fatal::read_failed);
    size_t end = script_.find('\n', position_);
    if (end == std::string::npos) end = script_.size();
    std::string line = script_.substr(position_, end - position_);
    position_ = end + 1;
    if (line.size() > max_length) line.resize(max_length);
    return line;
  }
  void flush_type_ahead() override { ++flushes; }
  void run_command_line(const std::string& text) override { commands.push_back(text); }

  bool all_read() const { return position_ >= script_.size(); }

  int flushes = 0;
  std::vector<std::string> commands;

 private:
  std::string script_;
  size_t position_ = 0;
};

// A pseudo-terminal pair. The slave side is a real terminal for the code
// under test; the test reads what was written from the master side.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(bool raw = true) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    if (raw) {
      termios mode{};
      tcgetattr(slave_, &mode);
      cfmakeraw(&mode);
      tcsetattr(slave_, TCSANOW, &mode);
    }
    slave_stream_ = fdopen(dup(slave_), "w");
  }
  ~PseudoTerminal() {
    if (slave_stream_) std::fclose(slave_stream_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return slave_stream_ != nullptr; }
  std::FILE* slave_stream() const { return slave_stream_; }

  // Everything written so far.
  std::string drain() {
    std::fflush(slave_stream_);
    std::string bytes;
    char buffer[4096];
    while (true) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::FILE* slave_stream_ = nullptr;
};

// A child process whose standard streams are a pseudo-terminal (or, with
// piped input, whose standard input is a pipe and whose output goes to a
// pipe). The body's return value is the child's exit status; a RunExit
// leaving it ends the child as main would: its message on stdout, then its
// status.
class Child {
 public:
  enum class Wiring { terminal, pipes };

  Child(Wiring wiring, const std::function<int()>& body) {
    std::fflush(nullptr);  // nothing buffered may be written twice
    if (wiring == Wiring::terminal) {
      pid_ = forkpty(&to_child_, nullptr, nullptr, nullptr);
      if (pid_ == 0) run(body);
      from_child_ = to_child_;
    } else {
      int in[2], out[2];
      if (pipe(in) != 0 || pipe(out) != 0) return;
      pid_ = fork();
      if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        run(body);
      }
      close(in[0]);
      close(out[1]);
      to_child_ = in[1];
      from_child_ = out[0];
    }
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0 && from_child_ != to_child_) close(from_child_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  void type(const std::string& keys) {
    ssize_t ignored = write(to_child_, keys.data(), keys.size());
    (void)ignored;
  }
  // Ends the child's standard input (pipes only).
  void close_input() {
    close(to_child_);
    to_child_ = -1;
  }

  // Waits until the child's terminal reads keys without echo (the child is
  // inside read_key), so that keys typed next are not echoed by the
  // terminal itself. False after 5 seconds.
  bool wait_for_key_mode() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      termios mode{};
      if (tcgetattr(to_child_, &mode) == 0 && !(mode.c_lflag & ECHO)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(1000);
    }
  }

  // Reads output until it holds `text` (true) or 5 seconds pass (false).
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (output_.find(text, checked_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!read_some(100)) {
        if (eof_) return output_.find(text, checked_) != std::string::npos;
      }
    }
    checked_ = output_.find(text, checked_) + text.size();
    return true;
  }

  // Waits for the child to end, collecting the rest of its output; its exit
  // status, or -1 when it did not end within 5 seconds.
  int finish() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!eof_ && std::chrono::steady_clock::now() < deadline) read_some(100);
    int wait_status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t done = waitpid(pid_, &wait_status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128;
        return status_;
      }
      usleep(10000);
    }
    return -1;
  }

  const std::string& output() const { return output_; }

 private:
  [[noreturn]] static void run(const std::function<int()>& body) {
    int status;
    try {
      status = body();
    } catch (const RunExit& exit) {
      if (exit.print() == RunExit::Print::framed) std::printf("\n%s\n", exit.message().c_str());
      status = exit.exit_code();
    } catch (...) {
      status = 120;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }

  bool read_some(int timeout_ms) {
    pollfd p{from_child_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    ssize_t got = read(from_child_, buffer, sizeof buffer);
    if (got <= 0) {
      eof_ = true;  // EOF on a pipe, EIO on a pty whose child has gone
      return false;
    }
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int status_ = -1;
  bool eof_ = false;
  std::string output_;
  size_t checked_ = 0;
};

}  // namespace ekv::console::testing
