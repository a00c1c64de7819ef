// How the driver prints: formatted messages, the paged listing line that can
// abort the current archive, the index-file line, and the listing's view of
// the driver (ListOutput).
#pragma once

#include <string>
#include <string_view>

#include "driver/context.h"
#include "driver/listing.h"

namespace ekv::driver {

// Thrown by list_line when the user declines to go on at a page prompt;
// process_archive catches it (its restart point), closes the archive and
// returns, and the run goes on with the next archive.
struct ArchiveRestart {};

// printf into a string (the program's message buffer).
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a text on the message stream as it is (no paging).
void print_message(Context& ctx, std::string_view text);

// Hands a text to the paged printer; throws ArchiveRestart when the user
// answers No at its pause question.
void list_line(Context& ctx, std::string_view text);

// With -ji, writes "%s%s\n" with the prefix and the current member's name to
// the index file (fatal "Can't write file. Disk full?" when that fails).
// Without -ji it does nothing.
void index_line(Context& ctx, std::string_view prefix);
void index_line(Context& ctx, std::string_view prefix, const std::string& name);

// The listing's settings from the options and the command.
ListSettings list_settings(const Context& ctx);

// The listing's ListOutput over the driver's context.
class DriverListOutput final : public ListOutput {
 public:
  explicit DriverListOutput(Context& ctx) : ctx_(ctx) {}
  void list_line(std::string_view text) override;
  void print_comment_text(std::string_view text) override;
  bool file_exists(const std::string& name) override;
  uint32_t disk_free(const std::string& base_dir) override;
  void index_line(std::string_view prefix, const std::string& name) override;
  void count_error() override;

 private:
  Context& ctx_;
};

}  // namespace ekv::driver
