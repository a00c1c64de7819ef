#include "pack/match_search.h"

#include <algorithm>
#include <bit>

namespace ekv::pack {

template <int Links>
HashChainsT<Links>::HashChainsT(const LzParameters& parameters) {
  restart(parameters);
}

template <int Links>
void HashChainsT<Links>::restart(const LzParameters& parameters) {
  dicsiz = parameters.dicsiz;
  max_ = parameters.max;
  match_len = 0;
  match_pos = 0;
  hash_shift_ = (parameters.hbits + 2) / 3;
  hash_mask_ = (1u << parameters.hbits) - 1;
  Link none;
  std::fill(std::begin(none.next), std::end(none.next), int16_t{-1});
  const size_t text_size = static_cast<size_t>(parameters.window) + 2 + lookahead_room;
  const size_t link_count = static_cast<size_t>(parameters.window) + 16;
  if (text_.size() == text_size && links_.size() == link_count) {
    std::fill(text_.begin(), text_.end(), uint8_t{0});
    std::fill(links_.begin(), links_.begin() + links_used_, none);
  } else {
    text_.assign(text_size, 0);
    links_.assign(link_count, none);
  }
  links_used_ = 0;
  head_.assign((size_t{1} << parameters.hbits) + 4, int16_t{-1});
}

template <int Links>
void HashChainsT<Links>::rebase(int shift, int keep) {
  // Flat loops over 16-bit values so that they run as vector code.
  for (int16_t& entry : head_) {
    entry = entry < shift ? int16_t{-1} : static_cast<int16_t>(entry - shift);
  }
  links_used_ = std::max(links_used_, keep);
  const auto unsigned_shift = static_cast<uint16_t>(shift);
  auto* flat = reinterpret_cast<uint16_t*>(links_.data());
  const size_t count = static_cast<size_t>(keep) * Links;
  const uint16_t* from = flat + static_cast<size_t>(shift) * Links;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t value = from[i];
    flat[i] = value < unsigned_shift ? uint16_t{0xFFFF} : static_cast<uint16_t>(value - unsigned_shift);
  }
}

template class HashChainsT<1>;
template class HashChainsT<4>;

}  // namespace ekv::pack
