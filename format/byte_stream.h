// The byte source and sink that codecs read and write. Codecs see nothing
// else of the program: the command layers wrap files, the CRC, garbling and
// text-mode translation behind these two interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ekv::format {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes into `buffer`; returns how many were read,
  // 0 only at the end of the data.
  virtual size_t read(uint8_t* buffer, size_t count) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes `count` bytes; returns false when the consumer wants no more
  // (the codec then stops and reports it).
  virtual bool write(const uint8_t* data, size_t count) = 0;
};

}  // namespace ekv::format
