// The method encoders behind encode_member; each packs one member to its end
// (or until packing gives up) and leaves the closing bits to the caller.
#pragma once

#include "pack/bit_writer.h"
#include "pack/encode.h"
#include "pack/match_search.h"
#include "pack/member_input.h"

#include <optional>

namespace ekv::pack {

struct EncodeScratch::Tables {
  std::optional<HashChains> lz;
  std::optional<HashChainsSingle> fast;
};

// The chains of one member: those kept in `slot`, restarted, or new ones.
template <int Links>
HashChainsT<Links>& member_chains(std::optional<HashChainsT<Links>>& slot,
                                  const LzParameters& parameters) {
  if (slot) slot->restart(parameters);
  else slot.emplace(parameters);
  return *slot;
}

// Parameters of methods 1-3 for one member: the method's table, -jm, the
// small-file hash, then the -hd overrides d g h m w, then the checks.
EncodeStatus lz_parameters(const EncodeParams& params, LzParameters& out);

// The parameters of params.method: packed when the method exists and its
// parameters are possible (method 4 has none), else the error to report.
EncodeStatus method_parameters(const EncodeParams& params, LzParameters& out);

// Packs the member with params.method to its end (or until packing gives
// up) and closes the bit stream.
void run_method(const LzParameters& parameters, MemberInput& input, BitWriter& writer,
                MemberCounts& counts, const EncodeParams& params);

// Methods 1 and 2 (lazy parse over a sliding window) and 3 (greedy parse).
void pack_lz(int method, const LzParameters& parameters, MemberInput& input,
             BitWriter& writer, MemberCounts& counts, const EncodeParams& params);

// Method 4.
void pack_fast(MemberInput& input, BitWriter& writer, MemberCounts& counts,
               const EncodeParams& params);

}  // namespace ekv::pack
