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
#include "pack/lazy_step.h"
#include "pack/parse_ahead.h"

namespace ekv::pack {
namespace {

class LazyEncoder {
 public:
  LazyEncoder(const LzParameters& parameters, HashChains& chains, MemberInput& input,
              BitWriter& writer, MemberCounts& counts, BlockCoder& coder, ParseAhead* ahead)
      : p_(parameters), chains_(chains), input_(input), writer_(writer), counts_(counts),
        coder_(coder), ahead_(ahead) {}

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
      // Every read filled whole: the windows are those of WindowPlan.
      if (n < request) whole_reads_ = false;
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
      window_start_ += shift;
      input_.progress();
      if (chains_live_) {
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
      }
      c_ = keep - remaining;
      remaining += static_cast<int>(n);
      if (ahead_ != nullptr) {
        const bool planned = whole_reads_ && e == p_.window && reserve == full_reserve;
        while (remaining > reserve) {
          steps_with_helpers(remaining, reserve, e, planned);
          if (counts_.halted()) return;
        }
      } else {
        while (remaining > reserve) {
          parse_step(remaining);
          if (counts_.halted()) return;
        }
      }
    }
    if (!chains_live_) load_chains(e);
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
  // Inlined into each loop, as lazy_step is.
  [[gnu::always_inline]] void parse_step(int& remaining) {
    lazy_step(
        chains_, c_, remaining, [this](uint8_t byte) { coder_.output_literal(byte); },
        [this](int length, int position) { coder_.output_match(length, position); });
  }

  // Steps taken from a helper's record where it has them from this state
  // in this window (`planned`: the window is the one WindowPlan gives),
  // else one step here. While steps come from the records the chains are
  // left as they are, and loaded afresh from the window when a step is
  // taken here.
  void steps_with_helpers(int& remaining, int reserve, int e, bool planned) {
    const LazyState* run = nullptr;
    const size_t count =
        planned ? ahead_->steps(lazy_state(static_cast<uint32_t>(window_start_ + c_), chains_),
                                window_start_, run)
                : 0;
    if (count == 0) {
      if (!chains_live_) load_chains(e);
      parse_step(remaining);
      return;
    }
    chains_live_ = false;
    const uint8_t* t = chains_.text();
    size_t i = 0;
    while (i + 1 < count && remaining > reserve && !counts_.halted()) {
      const int advance = static_cast<int>(run[i + 1].at - run[i].at);
      if (advance == 1) {
        coder_.output_literal(t[c_]);
      } else {
        coder_.output_match(run[i].length, run[i].position);
      }
      c_ += advance;
      remaining -= advance;
      ++i;
    }
    chains_.match_len = run[i].length;
    chains_.match_pos = run[i].position;
    ahead_->taken(i);
  }

  void load_chains(int e) {
    chains_.reload(e);
    chains_live_ = true;
  }

  const LzParameters& p_;
  HashChains& chains_;
  MemberInput& input_;
  BitWriter& writer_;
  MemberCounts& counts_;
  BlockCoder& coder_;
  ParseAhead* ahead_;
  int c_ = 0;
  int64_t window_start_ = 0;  // member position of the window's first byte
  bool whole_reads_ = true;
  bool chains_live_ = true;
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
    // A large member is parsed with helpers where there are some.
    std::optional<ParseAhead> ahead;
    format::ByteSource& source = input.source();
    const SplitTuning& split = params.split;
    if (params.helpers != nullptr && params.helpers->threads() > 0 && params.volume == nullptr &&
        params.debug_letters.empty() && params.bytes_to_pack >= split.smallest_member &&
        split.segment > 0) {
      ahead.emplace(source, parameters, *params.helpers, split);
      input.use_source(*ahead);
    }
    LazyEncoder encoder(parameters, chains, input, writer, counts, coder,
                        ahead ? &*ahead : nullptr);
    encoder.run();
    input.use_source(source);
    if (ahead && split.steps_taken != nullptr) *split.steps_taken += ahead->steps_taken();
  }
  coder.finish_blocks();
}

}  // namespace ekv::pack
