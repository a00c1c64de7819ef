// The self-extractor's command line. It reads its own file through
// /proc/self/exe, so it works whatever name or directory it is run by.
#include "sfx/extractor.h"
#include "sfx/syscalls.h"

extern "C" void sfx_signal_return();

namespace ekv::sfx {

namespace {

#if EKV_SFX_LITE
constexpr const char banner[] = "EKV self-extractor LITEX\n";
#else
constexpr const char banner[] = "EKV self-extractor\n";
#endif

constexpr const char usage[] =
    "Extracts the files it carries into the current directory, with their paths.\n"
    "Usage: PROGRAM [-t | -l] [-y]\n"
    "  -t  test the files, write nothing\n"
    "  -l  list the files\n"
    "  -y  assume Yes: overwrite existing files without asking\n"
    "  -?  show this text\n";

void say(const char* text, size_t length) { sys::write(1, text, length); }

template <size_t N>
void say(const char (&text)[N]) {
  say(text, N - 1);
}

// Ctrl-C, SIGTERM and SIGHUP end the run as ekv's break does: the file
// being written is deleted, then "Break signaled!" and status 2.
[[noreturn]] void on_break(int) {
  break_cleanup();
  say("\nBreak signaled!\n");
  sys::exit(status_fatal);
}

void install_break_handler() {
  sys::SignalAction action{};
  action.handler = on_break;
  action.flags = sys::sa_restorer;
  action.restorer = sfx_signal_return;
  // One break at a time: the others wait while the handler runs.
  constexpr int signals[] = {sys::sig_int, sys::sig_term, sys::sig_hup};
  action.mask = 1 << (sys::sig_int - 1) | 1 << (sys::sig_term - 1) | 1 << (sys::sig_hup - 1);
  for (int signal : signals) sys::set_signal_action(signal, action);
}

}  // namespace

int sfx_main(int argc, char** argv, char** envp) {
  say(banner);
  Request request;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const bool known = (word[0] == '-' || word[0] == '/') && word[1] != 0 && word[2] == 0;
    const char letter = known ? static_cast<char>(word[1] | 0x20) : 0;
    if (known && word[1] == '?') {
      say(usage);
      return status_ok;
    } else if (letter == 't') {
      request.action = Action::test;
    } else if (letter == 'l') {
      request.action = Action::list;
    } else if (letter == 'y') {
      request.assume_yes = true;
    } else {
      say("Unknown switch or argument: ");
      size_t n = 0;
      while (word[n]) ++n;
      say(word, n);
      say("\n");
      say(usage);
      return status_user_error;
    }
  }
  for (char** e = envp; *e; ++e) {
    const char* v = *e;
    if (v[0] == 'T' && v[1] == 'Z' && v[2] == '=') request.tz = v + 3;
  }
  const long fd = sys::openat(sys::at_fdcwd, "/proc/self/exe", sys::o_rdonly | sys::o_cloexec);
  if (fd < 0) {
    say("\nCan't open /proc/self/exe\n");
    return status_cannot_open;
  }
  request.archive_fd = static_cast<int>(fd);
  install_break_handler();
  return run_request(request);
}

}  // namespace ekv::sfx
