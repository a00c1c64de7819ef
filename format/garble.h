// The garble cipher: a byte-wise XOR of a member's stored data with a key
// stream made of the password and the member's garble_modifier. The same
// operation garbles and ungarbles. The key stream runs continuously through
// one member's data, across buffer boundaries, and starts again at the first
// password character for each member (reset_password_cursor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_stream.h"

namespace ekv::pack {

// The cipher over one piece of a member's data, starting at password
// position `cursor` (the password is not empty); returns the position after
// the piece. Garble below and the self-extractor both run this loop.
inline size_t garble_piece(uint8_t* buffer, size_t count, const uint8_t* password, size_t length,
                           uint8_t garble_modifier, size_t cursor) {
  for (size_t i = 0; i < count; ++i) {
    buffer[i] ^= static_cast<uint8_t>(garble_modifier + password[cursor]);
    if (++cursor == length) cursor = 0;
  }
  return cursor;
}

class Garble {
 public:
  // The password must not be empty (the command line refuses that); an
  // empty one would give the modifier alone as the key.
  explicit Garble(std::string_view garble_password, uint8_t garble_modifier = 0);
  ~Garble();  // wipes the password from memory
  Garble(const Garble&) = delete;
  Garble& operator=(const Garble&) = delete;

  // The member's header byte; set it for each member before its data.
  void set_garble_modifier(uint8_t garble_modifier) { garble_modifier_ = garble_modifier; }
  uint8_t garble_modifier() const { return garble_modifier_; }
  // Back to the first password character: call at the start of every member
  // read or written, and again when a packing attempt falls back to storing.
  void reset_password_cursor() { password_cursor_ = 0; }
  // Applies the cipher in place to `count` bytes, advancing the cursor.
  void garble(uint8_t* buffer, size_t count);

 private:
  std::string garble_password_;
  size_t password_cursor_ = 0;
  uint8_t garble_modifier_ = 0;
};

// A source whose bytes come out ungarbled (for the decoders and the stored
// copier when the member is garbled).
class GarbleSource : public format::ByteSource {
 public:
  GarbleSource(format::ByteSource& inner, Garble& cipher) : inner_(inner), cipher_(cipher) {}
  size_t read(uint8_t* buffer, size_t count) override;

 private:
  format::ByteSource& inner_;
  Garble& cipher_;
};

// A sink that garbles what it is given before passing it on; the caller's
// bytes are left untouched (they are copied through a work buffer).
class GarbleSink : public format::ByteSink {
 public:
  GarbleSink(format::ByteSink& inner, Garble& cipher) : inner_(inner), cipher_(cipher) {}
  bool write(const uint8_t* data, size_t count) override;

 private:
  format::ByteSink& inner_;
  Garble& cipher_;
  std::vector<uint8_t> work_;
};

}  // namespace ekv::pack
