/*
 * XORs member data with the running key stream; source and sink advance one cursor in the Garble
 * they hold by reference.
 */
#include "format/garble.h"

#include <algorithm>

namespace ekv::pack {

Garble::Garble(std::string_view garble_password, uint8_t garble_modifier)
    : garble_password_(garble_password), garble_modifier_(garble_modifier) {}

Garble::~Garble() {
  // Volatile stores so the wipe is not optimised away as a dead write.
  volatile char* p = garble_password_.data();
  for (size_t i = 0; i < garble_password_.size(); ++i) p[i] = 0;
}

void Garble::garble(uint8_t* buffer, size_t count) {
  const size_t length = garble_password_.size();
  // An empty password must not reach garble_piece, whose cursor would never equal length 0 and
  // would run past the text.
  if (length == 0) {
    for (size_t i = 0; i < count; ++i) buffer[i] ^= garble_modifier_;
    return;
  }
  const auto* password = reinterpret_cast<const uint8_t*>(garble_password_.data());
  password_cursor_ = garble_piece(buffer, count, password, length, garble_modifier_, password_cursor_);
}

size_t GarbleSource::read(uint8_t* buffer, size_t count) {
  const size_t got = inner_.read(buffer, count);
  // Only bytes really read move the cursor, so short reads stay in step.
  cipher_.garble(buffer, got);
  return got;
}

bool GarbleSink::write(const uint8_t* data, size_t count) {
  constexpr size_t kPiece = 8192;
  // The buffer never exceeds 8192 bytes: a write of 20000 passes as 8192, 8192 and 3616.
  if (work_.size() < std::min(count, kPiece)) work_.resize(std::min(count, kPiece));
  while (count > 0) {
    const size_t piece = std::min(count, kPiece);
    std::copy(data, data + piece, work_.begin());
    cipher_.garble(work_.data(), piece);
    if (!inner_.write(work_.data(), piece)) return false;
    data += piece;
    count -= piece;
  }
  return true;
}

}  // namespace ekv::pack
