// The listing's view of the run (ListOutput) and its settings from the
// options and the command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/listing.h"
#include "run/context.h"

namespace ekv::driver {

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
