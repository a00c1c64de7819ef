// Method 4: a greedy LZ77 parse with only 32 chain candidates, written as
// fixed prefix codes straight through the bit writer. Each window load
// starts with an empty hash table, so nothing reaches into an earlier load.
#include <algorithm>
#include <bit>

#include "pack/encode_methods.h"

namespace ekv::pack {
namespace {

// Length code for v = length - 2 (1..254): k one bits, a zero when k < 7,
// then k bits of v - (2^k - 1), where k = floor(log2(v + 1)) (at most 7);
// one write of up to 15 bits.
inline void put_length_code(BitWriter::Run& writer, unsigned v) {
  const int k = std::bit_width(v + 1) - 1;
  const unsigned rest = v + 1 - (1u << k);
  const unsigned ones = (1u << k) - 1;
  if (k < 7) {
    writer.putbits(2 * k + 1, ones << (k + 1) | rest);
  } else {
    writer.putbits(2 * k, ones << k | rest);
  }
}

// Position code for p = distance - 1: j one bits, a zero when j < 4, then
// 9 + j bits of p - 512 * (2^j - 1), where j = floor(log2(p / 512 + 1)) (at
// most 4); one write of up to 17 bits.
inline void put_position_code(BitWriter::Run& writer, unsigned p) {
  const int j = std::bit_width((p >> 9) + 1) - 1;
  const unsigned rest = p - 512 * ((1u << j) - 1);
  const unsigned ones = (1u << j) - 1;
  const int c = 9 + j;
  if (j < 4) {
    writer.putbits(j + c + 1, ones << (c + 1) | rest);
  } else {
    writer.putbits(j + c, ones << c | rest);
  }
}

}  // namespace

void pack_fast(MemberInput& input, BitWriter& writer, MemberCounts& counts,
               const EncodeParams& params) {
  LzParameters p;
  p.window = 30720;
  p.getsiz = 0;
  p.dicsiz = 15800;
  p.max = 32;
  p.hbits = (params.bytes_to_pack >= 0 && params.bytes_to_pack <= 16383) ? 12 : 14;
  std::optional<HashChainsSingle> own;
  HashChainsSingle& chains =
      member_chains(params.scratch != nullptr ? params.scratch->tables().fast : own, p);
  uint8_t* t = chains.text();
  if (params.observer != nullptr) params.observer->buffers_ready();
  input.progress();
  while (!counts.halted()) {
    unsigned request = static_cast<unsigned>(p.window);
    writer.sync();
    if (counts.halted()) break;
    unsigned allowed = input.volume_read_limit(request, writer.putbit_pos(), 0, nullptr);
    size_t n = allowed > 0 ? input.read(t, allowed) : 0;
    if (n == 0) break;
    input.progress();
    chains.clear_head();
    chains.insert(0, static_cast<int>(n) - 1);
    int c = 0;
    int r = static_cast<int>(n);
    BitWriter::Run out(writer);
    while (r > 0) {
      int length = chains.search(c);
      if (length > r) {
        length = r;
        chains.match_len = r;
      }
      if (length < 3) {
        out.putbits(9, t[c]);
        ++c;
        --r;
      } else {
        c += chains.match_len;
        r -= chains.match_len;
        put_length_code(out, static_cast<unsigned>(chains.match_len - 2));
        put_position_code(out, static_cast<unsigned>(chains.match_pos));
      }
    }
    out.done();
  }
}

}  // namespace ekv::pack
