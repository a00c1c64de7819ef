// An archive held in memory, with the stream operations the header code
// uses (format/header_stream.h): for tests, the fuzzer and fixtures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ekv::format {

class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

  size_t read(void* buffer, size_t count) {
    if (pos < 0 || static_cast<size_t>(pos) >= data.size()) return 0;
    const size_t n = std::min(count, data.size() - static_cast<size_t>(pos));
    if (n > 0) std::memcpy(buffer, data.data() + pos, n);
    pos += static_cast<int32_t>(n);
    return n;
  }
  size_t write(const void* bytes, size_t count) {
    if (pos < 0) return 0;
    size_t room = count;
    if (write_limit >= 0) {
      room = static_cast<size_t>(pos) >= static_cast<size_t>(write_limit)
                 ? 0 : std::min(count, static_cast<size_t>(write_limit) - static_cast<size_t>(pos));
    }
    if (data.size() < static_cast<size_t>(pos) + room) data.resize(static_cast<size_t>(pos) + room);
    if (room > 0) std::memcpy(data.data() + pos, bytes, room);
    pos += static_cast<int32_t>(room);
    return room;
  }
  bool flush() { return true; }
  bool seek(int32_t position) {
    pos = position;
    return position >= 0;
  }
  int32_t tell() const { return pos; }
  int32_t length() const { return static_cast<int32_t>(data.size()); }
  void poll_break() {}

  std::vector<uint8_t> data;
  int32_t pos = 0;
  int64_t write_limit = -1;  // >= 0: writes stop at this size (a full disk)
};

}  // namespace ekv::format
