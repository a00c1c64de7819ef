// Console input from files and pipes, command lines, and Ctrl-Break.
#include <signal.h>
#include <stdio_ext.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal_error.h"
#include "dos/dos_console.h"
#include "dos/dos_signals.h"
#include "tests/dos/dos_test_support.h"

namespace ekv::dos {
namespace {

using testing::read_bytes;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_bytes;

// Standard input comes from the given descriptor while the object lives.
class StdinFrom {
 public:
  // The duplicate keeps the former input open, because dup2 below closes whatever descriptor 0
  // held. The caller still owns fd and closes it.
  explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) {
    __fpurge(stdin);  // bytes buffered from an earlier input must go
    dup2(fd, STDIN_FILENO);
    // An end-of-file mark left by an earlier input would otherwise stick to stdin and make the
    // next read fail at once.
    std::clearerr(stdin);
  }
  ~StdinFrom() {
    // Bytes of this input that a test left unread are dropped before the switch back, so they
    // cannot answer a later read.
    __fpurge(stdin);
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    std::clearerr(stdin);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

// Standard input reads the given bytes.
class StdinBytes {
 public:
  // The text goes through a real file because the redirect works on descriptors. The flush moves
  // the bytes out of the stdio buffer, and the rewind puts the file offset, which duplicated
  // descriptors share, back to 0.
  explicit StdinBytes(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    std::rewind(file);
    file_ = file;
    redirect_ = new StdinFrom(fileno(file));
  }
  // The redirect goes first, so that standard input is back in place before the file is closed.
  ~StdinBytes() {
    delete redirect_;
    std::fclose(file_);
  }
  StdinBytes(const StdinBytes&) = delete;
  StdinBytes& operator=(const StdinBytes&) = delete;

 private:
  std::FILE* file_;
  StdinFrom* redirect_;
};

// Takes a plain function pointer, so the lambdas passed in cannot capture and bring their own
// buffers. Running out of input must raise RunExit; a normal return is a test failure.
void expect_end_of_input(void (*read)()) {
  try {
    read();
    FAIL() << "read past the end of input";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.message(), "Can't read file or unexpected end of file");
  }
}

TEST(ConsoleInput, KeysAndLinesFromAFile) {
  {
    StdinBytes input("y\rN");
    EXPECT_FALSE(poll_keyboard()) << "redirected input is never a waiting key";
    flush_type_ahead();  // must not eat redirected answers
    EXPECT_EQ(read_key(), 'y');
    // The carriage return of the Enter key comes back as a newline.
    EXPECT_EQ(read_key(), '\n');
    EXPECT_EQ(read_key(), 'N');
    expect_end_of_input([] { read_key(); });
  }
  {
    StdinBytes input("first\r\nsecond line is long\n\nlast");
    // Eight bytes hold seven characters and the terminating zero, so "second line is long" is cut
    // to the seven characters "second ".
    char line[8];
    EXPECT_EQ(read_line(line, sizeof line), 5u);
    EXPECT_STREQ(line, "first");
    EXPECT_EQ(read_line(line, sizeof line), 7u);
    EXPECT_STREQ(line, "second ") << "the rest of a long line is dropped";
    // An empty line returns 0, which is not the sign for the end of input: the end raises RunExit.
    EXPECT_EQ(read_line(line, sizeof line), 0u);
    // A last line without a line end still counts as a line.
    EXPECT_EQ(read_line(line, sizeof line), 4u);
    EXPECT_STREQ(line, "last");
    expect_end_of_input([] {
      char more[8];
      read_line(more, sizeof more);
    });
  }
  {
    // Backspace and DEL each remove the character before them: "ab" loses the b, "ac" loses the c,
    // and then the blank and the d leave "a d".
    StdinBytes input("ab\bc\x7f d\nrest");
    std::FILE* messages = std::tmpfile();
    char line[16];
    EXPECT_EQ(read_hidden_line(line, sizeof line, messages), 3u);
    EXPECT_STREQ(line, "a d");
    // One byte in all went to the message stream for the whole line, so the typed characters were
    // not shown there.
    EXPECT_EQ(std::ftell(messages), 1L);
    std::fclose(messages);
  }
  std::FILE* file = std::tmpfile();
  EXPECT_FALSE(is_console(file));
  std::fclose(file);
}

// A pseudo-terminal standing in for the keyboard.
class PseudoTerminal {
 public:
  // On failure slave_ stays -1 and ok() is false, so the test can skip. O_NOCTTY keeps the
  // terminal from becoming the controlling terminal of the test process.
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    wait_for_typists();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  // Types the keys a moment later, while the program waits for them (keys
  // typed ahead are echoed by the terminal before any program sees them).
  void type_later(const std::string& keys) {
    // The child inherits master_ and a copy of the keys. It leaves through _exit, so it neither
    // runs the exit handlers nor flushes stdio buffers copied from the parent.
    const pid_t child = fork();
    if (child == 0) {
      usleep(100 * 1000);
      (void)!write(master_, keys.data(), keys.size());
      _exit(0);
    }
    typists_.push_back(child);
  }
  void type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
  void wait_for_typists() {
    for (pid_t child : typists_) waitpid(child, nullptr, 0);
    // Children already waited for are forgotten, so the destructor does not wait for them again.
    typists_.clear();
  }
  // What the terminal has echoed so far.
  std::string echoed() {
    std::string text;
    struct pollfd p = {master_, POLLIN, 0};
    char piece[64];
    // Collecting stops once nothing has arrived for 50 milliseconds.
    while (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(master_, piece, sizeof piece);
      if (n <= 0) break;
      text.append(piece, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::vector<pid_t> typists_;
};

TEST(ConsoleInput, KeysFromATerminalWithoutEcho) {
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  // Declared after the terminal and so destroyed before it: standard input is restored while the
  // slave side is still open.
  StdinFrom input(terminal.slave());
  struct termios before;
  ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);

  terminal.type_later("y");
  EXPECT_EQ(read_key(), 'y') << "one key, no line needed";
  terminal.type_later("\r");
  EXPECT_EQ(read_key(), '\n');
  // The literal is split because "\x7fc" would be read as one longer hex escape. DEL removes the
  // e, which leaves "scret", five characters.
  terminal.type_later("se\x7f" "cret\r");
  std::FILE* messages = std::tmpfile();
  char line[16];
  EXPECT_EQ(read_hidden_line(line, sizeof line, messages), 5u);
  EXPECT_STREQ(line, "scret");
  std::fclose(messages);
  // All keys must have been written before the echo is collected, or a late one could be missed.
  terminal.wait_for_typists();
  EXPECT_EQ(terminal.echoed(), "") << "nothing typed was shown";

  struct termios after;
  ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO))
      << "the terminal mode comes back";
  // With line mode back, the terminal keeps the finished line until it is read, so this one can be
  // typed ahead. Its echo does not matter, as the echo was checked above.
  terminal.type("line\n");
  char typed[16];
  EXPECT_EQ(read_line(typed, sizeof typed), 4u);
  EXPECT_STREQ(typed, "line");
}

TEST(ConsoleInput, UsesUtf8FromTheLocale) {
  // LC_ALL overrides LC_CTYPE, so it is removed first to let LC_CTYPE decide. The later LC_ALL=C
  // then wins over the UTF-8 setting. Destruction in reverse order brings back the values found at
  // the start.
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv ctype("LC_CTYPE", "en_US.utf8");
  EXPECT_TRUE(console_uses_utf8());
  ScopedEnv all_c("LC_ALL", "C");
  EXPECT_FALSE(console_uses_utf8());
}

TEST(CommandLine, RunsThroughComspecOrTheShell) {
  install_break_handlers();
  ScratchDir dir;
  {
    ScopedEnv comspec("COMSPEC", nullptr);
    EXPECT_EQ(run_command_line("exit 3"), 3);
    EXPECT_EQ(run_command_line("echo hi > " + dir.host("out")), 0);
    EXPECT_EQ(read_bytes(dir.host("out")), "hi\n");
    // The x's stand behind a '#', so a shell would ignore them and still create the file. Its
    // absence therefore shows that the command was refused for its length and not merely cut
    // short.
    EXPECT_EQ(run_command_line("touch " + dir.host("long") + " #" + std::string(123, 'x')), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "long")) << "a long text runs nothing";
  }
  write_bytes(dir.host("shell"), "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\n");
  std::filesystem::permissions(dir.host("shell"), std::filesystem::perms::owner_all);
  ScopedEnv comspec("COMSPEC", dir.host("shell").c_str());
  EXPECT_EQ(run_command_line("dir *.*"), 0);
  EXPECT_EQ(read_bytes(dir.host("args")), "-c|dir *.*|");
}

TEST(Break, ABreakDuringACommandActsWhenItReturns) {
  install_break_handlers();
  ScopedEnv comspec("COMSPEC", nullptr);
  try {
    // The shell signals its parent, which is this process, and then ends normally, so the RunExit
    // comes from the break and not from the exit code.
    run_command_line("kill -INT $PPID; exit 0");
    FAIL() << "the break was not acted on";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.exit_code(), exit_fatal);
    EXPECT_EQ(e.message(), "\nBreak signaled!\n");
  }
  // Once a break has been acted on, further ones are ignored until the handlers are installed
  // again. This readies them for the next test.
  install_break_handlers();
}

TEST(Break, RecordedThenActedOnOnce) {
  install_break_handlers();
  EXPECT_NO_THROW(poll_keyboard());
  // Suspensions are counted. The break is recorded under the first, a second is added, and only
  // the second resume lets poll_keyboard() raise it.
  suspend_break_handling();
  raise(SIGTERM);
  EXPECT_TRUE(break_recorded());
  EXPECT_NO_THROW(poll_keyboard()) << "suspended";
  suspend_break_handling();
  resume_break_handling();
  EXPECT_NO_THROW(check_break()) << "still suspended once";
  resume_break_handling();
  EXPECT_THROW(poll_keyboard(), RunExit);
  EXPECT_FALSE(break_recorded());
  raise(SIGHUP);
  EXPECT_NO_THROW(check_break()) << "after the first, breaks are ignored";
  install_break_handlers();
  EXPECT_FALSE(break_recorded());
}

TEST(Break, AClosedPipeFailsTheWriteInsteadOfEndingTheRun) {
  install_break_handlers();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Without a reader the write raises SIGPIPE, whose default action would end the test program.
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

TEST(Break, ABlockingReadActsOnABreak) {
  install_break_handlers();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The write end stays open in this process, so the read waits instead of seeing the end of
  // input; the signal is what ends it.
  StdinFrom input(fds[0]);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    usleep(100 * 1000);
    kill(parent, SIGINT);
    _exit(0);
  }
  EXPECT_THROW(read_key(), RunExit);
  waitpid(child, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
  install_break_handlers();
}

// A break the signal brings to another thread (as with packing threads
// running) still ends the main thread's wait for a line. A line typed after
// five seconds fails the test instead of leaving it hanging.
TEST(Break, ABreakOnAnotherThreadEndsTheWaitForALine) {
  install_break_handlers();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  StdinFrom input(fds[0]);
  std::thread breaker([] {
    usleep(100 * 1000);
    // In a threaded program raise() signals the calling thread, so the main thread's read is not
    // itself interrupted.
    raise(SIGINT);
  });
  std::mutex lock;
  std::condition_variable finished;
  bool read_returned = false;
  std::thread rescue([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (!finished.wait_for(hold, std::chrono::seconds(5), [&] { return read_returned; })) {
      // This line lets read_line() return normally, which fails the EXPECT_THROW below.
      ssize_t ignored = write(fds[1], "n\n", 2);
      (void)ignored;
    }
  });
  char typed[8];
  EXPECT_THROW(read_line(typed, sizeof typed), RunExit);
  {
    std::lock_guard<std::mutex> hold(lock);
    // Set under the lock, so that the change cannot fall between the rescue thread's test of the
    // flag and its wait.
    read_returned = true;
  }
  finished.notify_one();
  // Both threads end before the pipe is closed, since the rescue thread may still write to it and
  // uses the locals above.
  breaker.join();
  rescue.join();
  close(fds[0]);
  close(fds[1]);
  install_break_handlers();
}

}  // namespace
}  // namespace ekv::dos
