#include "base/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ekv {
namespace {

struct MessageStatus {
  const char* format;
  int exit_code;
};

constexpr MessageStatus kMessageStatus[] = {
    {"CRC error!\n", exit_crc_error},
    {"Header CRC error!", exit_crc_error},
    {"\n*** Damaged EKV-SECURED archive!\n", exit_security},
    {"Can't update an EKV-SECURED archive!", exit_security},
    {"Skipping a possible EKV-SECURED archive\n", exit_security},
    {"Can't write file. Disk full?", exit_disk_full},
    {"Can't open %s", exit_cannot_open},
    {"Delete argument missing", exit_user_error},
    {"Missing filename argument for %s", exit_user_error},
    {"Archive name argument missing", exit_user_error},
    {"Password option missing", exit_user_error},
    {"Arg table overflow", exit_user_error},
    {"Invalid volume size", exit_user_error},
    {"Invalid date string: %s", exit_user_error},
    {"Invalid switch: %s", exit_user_error},
    {"Bad command syntax", exit_user_error},
    {"Can't use -jt1 or -jt2 with %s", exit_user_error},
    {"No strings were entered", exit_user_error},
    {"Out of near memory", exit_no_memory},
    {"Out of memory", exit_no_memory},
    {"%s is not an EKV archive", exit_not_archive},
};

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), static_cast<size_t>(length));
}

}  // namespace

int exit_code_for_message(const char* format) {
  for (const auto& entry : kMessageStatus) {
    if (std::strcmp(entry.format, format) == 0) return entry.exit_code;
  }
  return exit_fatal;
}

void fatal_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  throw RunExit(std::move(message), exit_code_for_message(format), RunExit::Print::framed, false);
}

void exit_run(int exit_code, bool force_status) {
  throw RunExit(std::string(), exit_code, RunExit::Print::none, force_status);
}

void break_exit() {
  throw RunExit("\nBreak signaled!\n", exit_fatal, RunExit::Print::as_is, false);
}

}  // namespace ekv
