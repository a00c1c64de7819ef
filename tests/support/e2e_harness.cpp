/*
 * Runs a program in a child process and collects its output and its end. A Sandbox owns a
 * temporary base directory that holds the working directory and, beside it, the stream files.
 * Sandbox::run prepares the arguments and environment, forks, redirects the child's streams to
 * those files and then polls both the child and its growing output. Runs of one Sandbox reuse the
 * same stream files, so they must not overlap.
 */
#include "tests/support/e2e_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef EKV_BINARY
#error "EKV_BINARY must name the ekv executable"
#endif

namespace ekv::e2e {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so Sandbox::read does not tell a missing
// file from an empty one.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path& file, const char* data, size_t size) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The sanitizer runtimes read these; a sanitized test run passes them on.
constexpr const char* kPassedThrough[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

constexpr const char* kScript = "/usr/bin/script";

// A word for /bin/sh: single-quoted, with embedded quotes closed and escaped.
std::string shell_quote(const std::string& word) {
  // The word it's becomes 'it'\''s'. An empty word becomes '', so it still counts as an argument.
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string without_carriage_returns(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped. A lone CR, which a program may use to redraw a
    // line, stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

}  // namespace

const char* ekv_binary() { return EKV_BINARY; }

bool terminal_available() { return access(kScript, X_OK) == 0; }

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ekv-e2e-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
  // zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  // The captures live beside the working directory, never inside it.
  base_ = fs::path(buffer.data());
  root_ = base_ / "w";
  fs::create_directory(root_);
}

Sandbox::~Sandbox() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

void Sandbox::write(const std::string& relative, const std::string& bytes) const {
  spit(path(relative), bytes.data(), bytes.size());
}

void Sandbox::write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
  spit(path(relative), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Sandbox::read(const std::string& relative) const { return slurp(path(relative)); }

bool Sandbox::exists(const std::string& relative) const { return fs::exists(path(relative)); }

std::vector<std::string> Sandbox::list(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path(relative))) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting is what lets tests compare the list
  // directly.
  std::sort(names.begin(), names.end());
  return names;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
  const fs::path in_file = base_ / "stdin";
  const fs::path out_file = base_ / "stdout";
  const fs::path err_file = base_ / "stderr";
  if (options.stdin_text) spit(in_file, options.stdin_text->data(), options.stdin_text->size());
  // Nothing of an earlier run may be read as this one's output.
  spit(out_file, "", 0);
  spit(err_file, "", 0);

  std::vector<std::string> env_text = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C",
                                       "TZ=" + options.tz};
  for (const char* name : kPassedThrough) {
    if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
  }
  if (options.source_date_epoch) {
    env_text.push_back("SOURCE_DATE_EPOCH=" + std::to_string(*options.source_date_epoch));
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  // This comes after all the additions, so it also drops options.env, the clock and the sanitizer
  // options.
  if (options.empty_environment) env_text.clear();

  std::vector<std::string> argv_text = {"ekv"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  const std::string target = options.program ? *options.program : std::string(EKV_BINARY);
  const char* program = target.c_str();
  if (options.program) argv_text[0] = target;
  if (options.terminal) {
    // script -e returns the status of the command it ran.
    std::string command = shell_quote(target);
    // script takes the whole command as one string for a shell, so each word is quoted to arrive
    // as a single unchanged argument.
    for (const auto& word : args) command += " " + shell_quote(word);
    argv_text = {"script", "-qec", command, "/dev/null"};
    program = kScript;
  }
  // These arrays point into argv_text and env_text, which must not change from here on. They are
  // built before the fork because allocating memory is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& word : argv_text) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string cwd = (root_ / options.cwd).string();
  const std::string in_name = options.stdin_text ? in_file.string() : std::string("/dev/null");
  const std::string out_name = options.stdout_path ? *options.stdout_path : out_file.string();
  // For interrupt_at and cue: the child reads [0], we hold [1].
  int held_stdin[2] = {-1, -1};
  // The other runs read a file or /dev/null. A pipe is needed here because a prompt must wait
  // while its write end is open, instead of meeting the end of input.
  const bool holds_stdin = options.interrupt_at || options.cue;
  if (holds_stdin && pipe(held_stdin) != 0) throw std::runtime_error("pipe failed");

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Only async-signal-safe calls from here to execve.
    int in = held_stdin[0] >= 0 ? held_stdin[0] : open(in_name.c_str(), O_RDONLY);
    // While the child held its own copy of the write end, it could not see its input end.
    if (held_stdin[1] >= 0) close(held_stdin[1]);
    int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      // A failed setup and a failed execve both show up as exit status 127, so a test that gets
      // 127 may not have run the program at all.
      _exit(127);
    }
    setsid();  // no controlling terminal: the run can never page or read a tty
    execve(program, argv.data(), envp.data());
    _exit(127);
  }

  bool interrupted = false;
  bool cued = false;
  if (holds_stdin) {
    // With the parent's copy of the read end gone, a write after the run has ended fails at once
    // instead of sitting in the pipe. SIGPIPE is ignored so that such a write returns an error and
    // does not kill the test process.
    close(held_stdin[0]);
    signal(SIGPIPE, SIG_IGN);  // the run may end before it reads its answers
    if (options.stdin_text) {
      // Small answers only: the pipe's buffer holds them without a reader.
      ssize_t ignored = ::write(held_stdin[1], options.stdin_text->data(), options.stdin_text->size());
      (void)ignored;
    }
  }

  RunResult result;
  int wait_status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  for (;;) {
    pid_t done = waitpid(child, &wait_status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    // The text is looked for in the capture file, so it counts only once the program has flushed
    // it. With stdout_path set, that file stays empty and the cue does not fire. Emptying it
    // before the fork keeps an earlier run's text from matching.
    if (options.cue && !cued && slurp(out_file).find(options.cue->text) != std::string::npos) {
      cued = true;
      // The action finishes before anything is typed, so a program waiting at its prompt goes on
      // only after the change is in place.
      if (options.cue->action) options.cue->action();
      const std::string& typed = options.cue->typed;
      ssize_t ignored = ::write(held_stdin[1], typed.data(), typed.size());
      (void)ignored;
      // Closing the pipe gives the program end of input after the typed text. The -1 keeps the
      // descriptor from being closed again after the loop. With interrupt_at the pipe stays open,
      // so a later prompt can wait for the signal.
      if (!options.interrupt_at) {
        close(held_stdin[1]);
        held_stdin[1] = -1;
      }
    }
    if (options.interrupt_at && !interrupted &&
        slurp(out_file).find(*options.interrupt_at) != std::string::npos) {
      kill(child, SIGINT);
      // Without this flag the text, which stays in the file, would send SIGINT again on each pass,
      // about every 2 ms.
      interrupted = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // The killed child is still waited for, so no zombie is left and wait_status is filled in:
      // the result normally has status -1 and signal SIGKILL.
      waitpid(child, &wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (held_stdin[1] >= 0) close(held_stdin[1]);
  // Only one of the two fields is set and the other keeps its default. Exit code 3 gives status 3
  // and signal 0, while death by SIGINT gives status -1 and signal SIGINT.
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  if (!options.stdout_path) result.out = slurp(out_file);
  result.err = slurp(err_file);
  if (options.terminal) result.out = without_carriage_returns(result.out);
  return result;
}

RunResult run_ekv(const std::vector<std::string>& args, const RunOptions& options) {
  Sandbox box;
  // The result holds copies of the output, so it outlives the sandbox, whose directory is removed
  // on return.
  return box.run(args, options);
}

}  // namespace ekv::e2e
