// An open archive file of the dos layer as the Stream that the header and
// envelope operations take (see format/header_stream.h).
#pragma once

#include <cstdint>

#include "dos/dos_file.h"
#include "dos/dos_signals.h"

namespace ekv::format {

// Positions of the format are 32-bit; a file beyond 2 GiB is not an archive
// this program can write, and reading one stops at the 32-bit limit.
class DosStream {
 public:
  explicit DosStream(dos::File& file) : file_(file) {}
  size_t read(void* buffer, size_t count) { return file_.read(buffer, count); }
  size_t write(const void* data, size_t count) { return file_.write(data, count); }
  bool flush() { return file_.flush(); }
  bool seek(int32_t position) { return file_.seek(position); }
  int32_t tell() { return clamp(file_.tell()); }
  int32_t length() { return clamp(file_.size()); }
  void poll_break() { dos::check_break(); }

 private:
  static int32_t clamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }
  dos::File& file_;
};

}  // namespace ekv::format
