// Methods 1-3: LZ77 literals and matches coded with three canonical Huffman
// codes that every block sends afresh.
//
// A block starts with its symbol count (16 bits, 0 standing for 65536), then
// the code for the literal/length code lengths (t_table, 19 symbols), the
// literal/length code itself (c_table, 510 symbols: 0..255 literal bytes,
// 256..509 match lengths 3..256) and the position-slot code (p_table, 17
// symbols: slot 0 is position 0, slot k a position in 2^(k-1) .. 2^k - 1,
// its low k - 1 bits sent plainly). A code sent with count 0 has a single
// symbol and costs no bits per symbol. The member ends after original_size
// bytes; there is no end code.
//
// The stream is untrusted: lengths over 16, counts or zero runs beyond an
// alphabet, single symbols outside it and codes that are not complete are
// bad data.
#include <algorithm>
#include <bit>

#include "unpack/decode.h"
#include "unpack/decode_window.h"
#include "unpack/huffman_table.h"

#ifndef EKV_DECODE_COMPACT
#define EKV_DECODE_COMPACT 0
#endif

namespace ekv::unpack {

namespace {

constexpr unsigned c_symbols = 510;    // c_table
constexpr unsigned t_symbols = 19;     // t_table
constexpr unsigned p_symbols = 17;     // p_table
constexpr unsigned t_zero_run_at = 3;  // after three t_table lengths, a 2-bit run of zeros
constexpr unsigned match_symbol_bias = 253;  // symbol - 253 = match length

class HufDecoder {
 public:
  HufDecoder(format::ByteSource& packed, uint32_t packed_size, DecodeSink& out)
      : reader_(packed, packed_size), window_(out, reader_) {}

  DecodeResult run(uint32_t original_size);
  const BitReader& reader() const { return reader_; }

 private:
  // The block's symbol count (1..65536), 0 when its tables are bad data.
  uint32_t read_block_header();
  bool read_pt_lengths(unsigned n, unsigned nbit, unsigned special, HuffmanTable<8>& table);
  bool read_c_lengths();

  BitReader reader_;
  DecodeWindow window_;
  HuffmanTable<12> c_table_{c_symbols};
  HuffmanTable<8> t_table_{t_symbols};
  HuffmanTable<8> p_table_{p_symbols};
  uint8_t c_len_[c_symbols] = {};
};

bool HufDecoder::read_pt_lengths(unsigned n, unsigned nbit, unsigned special, HuffmanTable<8>& table) {
  const unsigned count = reader_.getbits(nbit);
  if (count == 0) {
    const unsigned symbol = reader_.getbits(nbit);
    if (symbol >= n) return false;
    table.set_single(symbol);
    return true;
  }
  if (count > n) return false;
  uint8_t pt_len[t_symbols] = {};
  unsigned i = 0;
  while (i < count) {
    reader_.refill();
    unsigned c = reader_.peek(3);
    if (c == 7) {
      // 111 is extended by one per following 1 bit, ended by a 0 bit.
      const unsigned ones = static_cast<unsigned>(std::countl_one(reader_.peek_all() << 3));
      if (ones > 16 - 7) return false;
      c += ones;
      reader_.consume(c - 3);
    } else {
      reader_.consume(3);
    }
    pt_len[i++] = static_cast<uint8_t>(c);
    if (i == special) {
      i += reader_.take(2);  // those lengths stay 0
    }
  }
  return table.build(pt_len);
}

bool HufDecoder::read_c_lengths() {
  const unsigned count = reader_.getbits(9);
  if (count == 0) {
    const unsigned symbol = reader_.getbits(9);
    if (symbol >= c_symbols) return false;
    c_table_.set_single(symbol);
    return true;
  }
  if (count > c_symbols) return false;
  std::fill_n(c_len_, c_symbols, uint8_t{0});
  unsigned i = 0;
  while (i < count) {
    reader_.refill();
    const unsigned c = t_table_.decode(reader_);
    if (c >= 3) {
      c_len_[i++] = static_cast<uint8_t>(c - 2);
      continue;
    }
    const unsigned zeros = c == 0 ? 1 : c == 1 ? reader_.take(4) + 3 : reader_.take(9) + 20;
    if (zeros > c_symbols - i) return false;
    i += zeros;
  }
  return c_table_.build(c_len_);
}

uint32_t HufDecoder::read_block_header() {
  const uint32_t stored = reader_.getbits(16);
  const bool good = read_pt_lengths(t_symbols, 5, t_zero_run_at, t_table_) && read_c_lengths() &&
                    read_pt_lengths(p_symbols, 5, 0, p_table_);
  if (!good) return 0;
  return stored == 0 ? 65536 : stored;
}

// The symbols of a block while no window hand-over, member end or input
// refill can come near (the caller's budget ensures it): at most `left`
// symbols, stopping once w reaches fast_end. A function of its own, so that
// its few values stay in registers.
struct SymbolRun {
  BitRegister r;
  uint32_t w;
  uint32_t left;  // symbols that may still be decoded
};

[[gnu::noinline]] void decode_run(SymbolRun& run, uint8_t* const window, const uint32_t fast_end,
                                  const HuffmanTable<12>::View c_code,
                                  const HuffmanTable<8>::View p_code) {
  BitRegister r = run.r;
  uint32_t w = run.w;
  uint32_t left = run.left;
  do {
    uint16_t entry = c_code.first(r.bitbuf);
    r.refill_fast();
    entry = c_code.resolve(entry, r.bitbuf);
    r.consume(c_code.length(entry));
    const unsigned c = c_code.symbol(entry);
    if (c < 256) {
      window[w++] = static_cast<uint8_t>(c);
      continue;
    }
    const uint32_t length = c - match_symbol_bias;
    const unsigned slot = p_code.decode(r);
    const uint32_t position = slot == 0 ? 0 : (uint32_t{1} << (slot - 1)) + r.take(slot - 1);
    if (r.bitcount < 16) r.refill_fast();
    if (!DecodeWindow::copy_before_end(window, w, position + 1, length)) [[unlikely]] {
      DecodeWindow::copy_wrapping_source(window, w, position + 1, length);
    }
    w += length;
  } while (--left != 0 && w < fast_end);
  run.r = r;
  run.w = w;
  run.left = left;
}

// The inner loop looks up a symbol's table entry before the refill that
// follows it (the refill only adds bits below the valid ones, so the entry
// does not change), which takes the refill off the chain from one symbol to
// the next. It needs 16 valid bits at the top of the loop: a literal leaves
// at least 40 of a refill's 56, a match refills again when it has used more.
DecodeResult HufDecoder::run(uint32_t original_size) {
  // The remaining count is signed 32 bits: a larger size decodes nothing.
  int64_t remaining = static_cast<int32_t>(original_size);
  uint8_t* const window = window_.bytes();
  uint32_t w = 0;
  uint32_t block_left = 0;  // c_table symbols left in the block
  HuffmanTable<12>::View c_code = c_table_.view();
  HuffmanTable<8>::View p_code = p_table_.view();
  BitRegister r = reader_.reg;
  auto refill = [&]() EKV_DECODE_INLINE {
    if (r.can_refill_fast()) [[likely]] {
      r.refill_fast();
    } else {
      reader_.reg = r;
      reader_.refill();
      r = reader_.reg;
    }
  };
  while (remaining > 0) {
    if (block_left == 0) [[unlikely]] {
      reader_.reg = r;
      block_left = read_block_header();
      if (block_left == 0) return DecodeResult::bad_data;
      reader_.refill();
      c_code = c_table_.view();
      p_code = p_table_.view();
      r = reader_.reg;
    }
    // Far from the window's end and from the member's end, neither a
    // literal nor a match (at most 256 bytes) can reach either, so the
    // loop below counts only the write index: the remaining count falls
    // as w rises. Nor can it run out of buffered input: a symbol takes at
    // most 47 bits (16 of code, 16 of position slot, 15 extra), so the
    // budget of symbols leaves every refill eight bytes to read.
    const uint32_t fast_end = static_cast<uint32_t>(
        std::min<int64_t>(DecodeWindow::size - 256, static_cast<int64_t>(w) + remaining));
    const ptrdiff_t buffered = r.end - r.next;
    // A build for size (EKV_DECODE_COMPACT) keeps to the loop below alone.
    if (!EKV_DECODE_COMPACT && w < fast_end && buffered >= 16 + 6) {
      const uint32_t budget = std::min<uint32_t>(block_left, static_cast<uint32_t>((buffered - 16) / 6));
      SymbolRun run{r, w, budget};
      decode_run(run, window, fast_end, c_code, p_code);
      r = run.r;
      block_left -= budget - run.left;
      remaining -= run.w - w;
      w = run.w;
      continue;
    }
    --block_left;
    uint16_t entry = c_code.first(r.bitbuf);
    refill();
    entry = c_code.resolve(entry, r.bitbuf);
    r.consume(c_code.length(entry));
    const unsigned c = c_code.symbol(entry);
    if (c < 256) {
      window[w] = static_cast<uint8_t>(c);
      --remaining;
      if (++w == DecodeWindow::size) [[unlikely]] {
        w = 0;
        reader_.reg = r;
        if (!window_.flush_full(original_size - remaining)) return window_.result();
      }
      continue;
    }
    const uint32_t length = c - match_symbol_bias;
    remaining -= length;
    const unsigned slot = p_code.decode(r);
    const uint32_t position = slot == 0 ? 0 : (uint32_t{1} << (slot - 1)) + r.take(slot - 1);
    if (r.bitcount < 16) refill();
    if (!DecodeWindow::copy_within(window, w, position + 1, length)) [[unlikely]] {
      reader_.reg = r;
      if (!window_.copy_across(w, position + 1, length, static_cast<uint64_t>(original_size - remaining))) {
        return window_.result();
      }
    }
  }
  reader_.reg = r;
  return window_.finish(w);
}

}  // namespace

DecodeReport huf_decode(format::ByteSource& packed, uint32_t packed_size, uint32_t original_size,
                        DecodeSink& out) {
  HufDecoder decoder(packed, packed_size, out);
  DecodeReport report;
  report.result = decoder.run(original_size);
  report.packed_left = decoder.reader().packed_left();
  report.bytes_read = decoder.reader().bytes_read();
  return report;
}

}  // namespace ekv::unpack
