// The switches that change how the DOS services behave, in one record that
// the driver fills once at start-up and passes to every service that needs
// it. Nothing in dos/ keeps a copy of its own.
#pragma once

#include <cstdio>

namespace ekv::dos {

class FaultInjector;

struct Settings {
  // -hs: open without sharing locks; in-use tests always pass.
  bool no_sharing = false;
  // -ha: clear a file's attributes before opening it for writing, appending
  // or update, and before deleting it.
  bool clear_attributes = false;
  // -&: batch critical-error mode. Linux has no critical-error interrupt
  // (device errors come back as failed calls), so it changes nothing here;
  // it is kept so that the switch has one home.
  bool batch_critical = false;
  // The run's message stream: standard output, or standard error for
  // commands P and S. This is its one copy: the run's console and every
  // command print through it (the directory search prints its warnings
  // about host names that no DOS name can express here too).
  std::FILE* message_stream = stdout;
  // Test-only fault injection (dos_fault.h); none in a normal run.
  FaultInjector* faults = nullptr;
};

}  // namespace ekv::dos
