// Methods 1-3: LZ77 over hash chains feeding the Huffman block coder.
//
// Methods 1 and 2 parse lazily over a sliding window: each refill keeps the
// last getsiz bytes in front, so matches reach back across refills, and the
// chains are moved down rather than rebuilt. Method 3 parses greedily and
// rehashes the window on every refill; its matches never cross a refill,
// since each load's bytes are clipped to the load.
#include <algorithm>
#include <cstring>

#include "pack/block_coder.h"
#include "pack/encode_methods.h"

namespace ekv::pack {
namespace {

// The lookahead kept unparsed before a refill, so that a search never runs
// short of data; 4 once the volume limiter has cut a read.
constexpr int full_reserve = 516;
constexpr int volume_reserve = 4;

class LazyEncoder {
 public:
  LazyEncoder(const LzParameters& parameters, HashChains& chains, MemberInput& input,
              BitWriter& writer, MemberCounts& counts, BlockCoder& coder)
      : p_(parameters), chains_(chains), input_(input), writer_(writer), counts_(counts),
        coder_(coder) {}

  void run() {
    uint8_t* t = chains_.text();
    int e = 0;
    int remaining = 0;
    int reserve = full_reserve;
    input_.progress();
    for (;;) {
      if (counts_.halted()) return;
      int keep = 0;
      int shift = 0;
      if (e > 0) {
        keep = p_.getsiz;
        shift = e - p_.getsiz;
        if (shift <= 0) {
          shift = 0;
          keep = e;
        } else {
          std::memmove(t, t + shift, static_cast<size_t>(keep));
        }
      }
      unsigned request = static_cast<unsigned>(p_.window - keep);
      writer_.sync();
      if (counts_.halted()) return;
      unsigned fill_limit = coder_.fill_limit();
      unsigned allowed =
          input_.volume_read_limit(request, writer_.putbit_pos(), coder_.fill_pos(), &fill_limit);
      coder_.set_fill_limit(fill_limit);
      if (allowed < request) reserve = volume_reserve;
      size_t n = allowed > 0 ? input_.read(t + keep, allowed) : 0;
      if (n == 0) {
        if (keep > 0 && shift > 0) {
          // Put the kept bytes back where the chains expect them; the bytes
          // before shift were overwritten by the slide.
          std::memmove(t + shift, t, static_cast<size_t>(keep));
          chains_.dicsiz = std::min(chains_.dicsiz, keep - remaining - 1);
        }
        break;
      }
      e = keep + static_cast<int>(n);
      input_.progress();
      if (shift == 0) {
        chains_.clear_head();
        chains_.insert(0, e - 3);
      } else {
        chains_.rebase(shift, keep);
        chains_.insert(keep - 2, e - 3);
      }
      // The last two positions are hashed after the next read.
      chains_.cut_chain(e - 2);
      chains_.cut_chain(e - 1);
      c_ = keep - remaining;
      remaining += static_cast<int>(n);
      while (remaining > reserve) {
        parse_step(remaining);
        if (counts_.halted()) return;
      }
    }
    // Final pass; once packing has given up its output would go nowhere.
    // Its last searches look at the position just past the data, which was
    // never hashed: its ring entry still holds a link of a position a ring
    // ago, which would read as a position of this window (any, or beyond
    // it). Such a search only ever finds a length that is cut to nothing,
    // so that entry is made an end of chain.
    chains_.cut_chain(e);
    while (remaining > 0 && !counts_.halted()) parse_step(remaining);
  }

 private:
  void parse_step(int& remaining) {
    const uint8_t* t = chains_.text();
    --remaining;
    int prev_len = chains_.match_len;
    int prev_pos = chains_.match_pos;
    // When no match at the next byte could be long enough to win, the
    // previous match goes out whatever that search would find (and its
    // result would be overwritten unused), so it is skipped.
    const bool match_forced = prev_len >= 3 && !(prev_len == 3 && prev_pos > 16384) &&
                              prev_len >= std::min(256, remaining);
    int length = 0;
    if (!match_forced) {
      length = std::min(chains_.search(c_ + 1), remaining);
      chains_.match_len = length;
    }
    if (!match_forced &&
        (prev_len < 3 || (prev_len == 3 && prev_pos > 16384) || length - 1 > prev_len ||
         (length - 1 == prev_len && (chains_.match_pos >> 1) < prev_pos))) {
      coder_.output_literal(t[c_]);
      ++c_;
    } else {
      coder_.output_match(prev_len, prev_pos);
      c_ += prev_len;
      remaining -= prev_len - 1;
      chains_.match_len = std::min(chains_.search(c_), remaining);
    }
  }

  const LzParameters& p_;
  HashChains& chains_;
  MemberInput& input_;
  BitWriter& writer_;
  MemberCounts& counts_;
  BlockCoder& coder_;
  int c_ = 0;
};

void pack_greedy(const LzParameters& p, HashChains& chains, MemberInput& input,
                 BitWriter& writer, MemberCounts& counts, BlockCoder& coder) {
  uint8_t* t = chains.text();
  int e = 0;
  input.progress();
  while (!counts.halted()) {
    int keep = 0;
    if (p.getsiz != 0 && e > 0) {
      keep = p.getsiz;
      int shift = e - p.getsiz;
      if (shift <= 0) {
        keep = e;
      } else {
        std::memmove(t, t + shift, static_cast<size_t>(keep));
      }
    }
    unsigned request = static_cast<unsigned>(p.window - keep);
    writer.sync();
    if (counts.halted()) return;
    unsigned fill_limit = coder.fill_limit();
    unsigned allowed =
        input.volume_read_limit(request, writer.putbit_pos(), coder.fill_pos(), &fill_limit);
    coder.set_fill_limit(fill_limit);
    size_t n = allowed > 0 ? input.read(t + keep, allowed) : 0;
    if (n == 0) break;
    e = keep + static_cast<int>(n);
    input.progress();
    // The kept history is hashed again; the last two positions take the
    // stale bytes behind the data, which only puts them on a wrong chain.
    chains.clear_head();
    chains.insert(0, e - 1);
    int c = keep;
    int r = static_cast<int>(n);
    while (r > 0) {
      int length = std::min(chains.search(c), r);
      chains.match_len = length;
      if (length < 3) {
        coder.output_literal(t[c]);
        ++c;
        --r;
      } else {
        coder.output_match(length, chains.match_pos);
        c += length;
        r -= length;
      }
    }
  }
}

}  // namespace

void pack_lz(int method, const LzParameters& parameters, MemberInput& input, BitWriter& writer,
             MemberCounts& counts, const EncodeParams& params) {
  BlockCoder coder(writer, counts, params.huf_bufsiz, params.observer);
  if (params.observer != nullptr) {
    params.observer->block_buffer_size(coder.bufsiz());
    params.observer->buffers_ready();
  }
  std::optional<HashChains> own;
  HashChains& chains = member_chains(
      params.scratch != nullptr ? params.scratch->tables().lz : own, parameters);
  if (method == 3) {
    pack_greedy(parameters, chains, input, writer, counts, coder);
  } else {
    LazyEncoder encoder(parameters, chains, input, writer, counts, coder);
    encoder.run();
  }
  coder.finish_blocks();
}

}  // namespace ekv::pack
