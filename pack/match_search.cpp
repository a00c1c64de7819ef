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
  // Every link -1, as when the chains were new.
  Link none;
  std::fill(std::begin(none.count), std::end(none.count), uint16_t{0xFFFF});
  const size_t text_size = static_cast<size_t>(parameters.window) + 2 + lookahead_room;
  if (text_.size() == text_size && links_.size() == ring_size) {
    std::fill(text_.begin(), text_.end(), uint8_t{0});
    std::fill(links_.begin(), links_.begin() + ring_used_, none);
  } else {
    text_.assign(text_size, 0);
    links_.assign(ring_size, none);
  }
  ring_used_ = 0;
  slid_ = 0;
  slid16_ = 0;
  head_.assign((size_t{1} << parameters.hbits) + 4, uint16_t{0xFFFF});  // -1
  head_slid_ = 0;
}

template <int Links>
void HashChainsT<Links>::rebase(int shift, int keep) {
  (void)keep;  // the kept positions' links stay where they are
  if (head_slid_ + shift > 32767) {
    // Slid-out entries set to -1 before they could wrap round (a flat loop
    // over 16-bit values, so that it runs as vector code).
    const uint16_t slid = slid16_;
    const auto ended = static_cast<uint16_t>(slid - 1);
    for (uint16_t& entry : head_) {
      entry = static_cast<int16_t>(static_cast<uint16_t>(entry - slid)) < 0 ? ended : entry;
    }
    head_slid_ = 0;
  }
  head_slid_ += shift;
  slid_ += shift;
  slid16_ = static_cast<uint16_t>(slid_);
}

template <int Links>
void HashChainsT<Links>::reload(int e) {
  Link none;
  std::fill(std::begin(none.count), std::end(none.count), uint16_t{0xFFFF});
  std::fill(links_.begin(), links_.begin() + ring_used_, none);
  std::fill(head_.begin(), head_.end(), uint16_t{0xFFFF});
  ring_used_ = 0;
  slid_ = 0;
  slid16_ = 0;
  head_slid_ = 0;
  insert(0, e - 3);
  cut_chain(e - 2);
  cut_chain(e - 1);
}

template class HashChainsT<1>;
template class HashChainsT<8>;

}  // namespace ekv::pack
