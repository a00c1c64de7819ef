#include "pack/encode.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "format/garble.h"
#include "pack/encode_methods.h"

namespace ekv::pack {
namespace {

// The decoders keep a window of this many bytes, so no position may reach
// further back, whatever the debug overrides ask for.
constexpr int decoder_window = 26624;

constexpr size_t store_piece = 24576;

// A decimal number as the 16-bit signed parameters hold it.
int parse_debug_number(std::string_view text, size_t& i) {
  uint16_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = static_cast<uint16_t>(value * 10 + (text[i] - '0'));
    ++i;
  }
  return static_cast<int16_t>(value);
}

}  // namespace

EncodeScratch::EncodeScratch() : tables_(std::make_unique<Tables>()) {}
EncodeScratch::~EncodeScratch() = default;

EncodeStatus lz_parameters(const EncodeParams& params, LzParameters& out) {
  LzParameters p;  // the method 1 defaults
  if (params.bytes_to_pack >= 0 && params.bytes_to_pack <= 16383) p.hbits = 12;
  if (params.method == 2) {
    p.window = 30720;
    p.max = 72;
    p.getsiz = 20480;
  } else if (params.method == 3) {
    p.window = 30720;
    p.max = 32;
    p.getsiz = 8192;
  }
  switch (params.max_compression) {
    case 1:
      p.max = 3000;
      p.getsiz = 27136;
      break;
    case 2:
      p.max = 512;
      p.getsiz = 27136;
      break;
    case 3:
      p.max = 1024;
      p.hbits = 12;
      p.window = 20480;
      p.dicsiz = 16384;
      p.getsiz = 16384;
      break;
    case 4:
      p.max = 1024;
      p.hbits = 12;
      p.window = 12288;
      p.dicsiz = 8192;
      p.getsiz = 8192;
      break;
    default:
      break;
  }
  std::string_view debug = params.debug_letters;
  for (size_t i = 0; i < debug.size();) {
    char letter = debug[i++];
    int* target = nullptr;
    switch (letter) {
      case 'd': target = &p.dicsiz; break;
      case 'g': target = &p.getsiz; break;
      case 'h': target = &p.hbits; break;
      case 'm': target = &p.max; break;
      case 'w': target = &p.window; break;
      default: break;
    }
    if (target != nullptr) *target = parse_debug_number(debug, i);
  }
  if (p.dicsiz > 32750) return EncodeStatus::dictionary_too_large;
  if (p.getsiz > p.window) return EncodeStatus::size_too_large;
  const bool lazy = params.method != 3;
  if (lazy && p.getsiz < 1024) p.getsiz = 1024;
  // Beyond the plain checks: a window that cannot take a single new byte
  // after the kept history would end the member early and silently lose the
  // rest of the file, so such sizes are refused as too large too.
  if (p.window < 1 || p.getsiz < 0 || p.getsiz >= p.window) return EncodeStatus::size_too_large;
  // Positions beyond the decoders' window could not be resolved on reading.
  p.dicsiz = std::min(p.dicsiz, decoder_window);
  // The hash arithmetic holds for widths of 8 to 15 bits only.
  p.hbits = std::clamp(p.hbits, 8, 15);
  out = p;
  return EncodeStatus::packed;
}

EncodeStatus method_parameters(const EncodeParams& params, LzParameters& out) {
  if (params.method < 1 || params.method > 4) return EncodeStatus::size_too_large;
  return params.method == 4 ? EncodeStatus::packed : lz_parameters(params, out);
}

void run_method(const LzParameters& parameters, MemberInput& input, BitWriter& writer,
                MemberCounts& counts, const EncodeParams& params) {
  if (params.method == 4) {
    pack_fast(input, writer, counts, params);
  } else {
    pack_lz(params.method, parameters, input, writer, counts, params);
  }
  writer.end_putbits();
}

EncodeResult encode_member(format::ByteSource& input, format::ByteSink& output,
                           const EncodeParams& params) {
  EncodeResult result;
  LzParameters parameters;
  result.status = method_parameters(params, parameters);
  if (result.status != EncodeStatus::packed) return result;
  if (params.garble != nullptr) params.garble->reset_password_cursor();
  MemberCounts counts;
  MemberInput reader(input, counts, params);
  BitWriter writer(output, counts, params.output_position, params.no_output, params.garble);
  run_method(parameters, reader, writer, counts, params);
  result.status = counts.stopped      ? EncodeStatus::stopped
                  : counts.unpackable ? EncodeStatus::unpackable
                                      : EncodeStatus::packed;
  result.original_size = counts.original_size;
  result.compressed_size = counts.compressed_size;
  result.file_crc = reader.file_crc();
  return result;
}

EncodeResult store_member(format::ByteSource& input, format::ByteSink& output,
                          const EncodeParams& params) {
  EncodeResult result;
  if (params.garble != nullptr) params.garble->reset_password_cursor();
  MemberCounts counts;
  MemberInput reader(input, counts, params);
  // Only the bytes read are used: the piece need not be cleared first.
  const std::unique_ptr<uint8_t[]> piece_buffer =
      std::make_unique_for_overwrite<uint8_t[]>(store_piece);
  uint8_t* const buffer = piece_buffer.get();
  if (params.observer != nullptr) params.observer->buffers_ready();
  reader.progress();
  unsigned piece = reader.volume_read_limit(store_piece, 0, 0, nullptr);
  while (piece > 0) {
    size_t n = reader.read(buffer, piece);
    if (n == 0) break;
    if (params.garble != nullptr) params.garble->garble(buffer, n);
    if (!params.no_output) {
      if (!output.write(buffer, n)) {
        counts.stopped = true;
        break;
      }
      counts.bytes_written += static_cast<uint32_t>(n);
    }
    reader.progress();
    piece = reader.volume_read_limit(piece, 0, 0, nullptr);
  }
  result.status = counts.stopped ? EncodeStatus::stopped : EncodeStatus::packed;
  result.original_size = counts.original_size;
  result.compressed_size = counts.original_size;
  result.file_crc = reader.file_crc();
  return result;
}

}  // namespace ekv::pack
