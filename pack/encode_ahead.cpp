#include "pack/encode_ahead.h"

#include "pack/bit_writer.h"
#include "pack/encode_methods.h"

namespace ekv::pack {
namespace {

class RecordSink final : public format::ByteSink {
 public:
  RecordSink(std::vector<uint8_t>& bytes, size_t cap) : bytes_(bytes), cap_(cap) {}
  bool write(const uint8_t* data, size_t count) override {
    if (bytes_.size() + count > cap_) return false;
    bytes_.insert(bytes_.end(), data, data + count);
    return true;
  }

 private:
  std::vector<uint8_t>& bytes_;
  size_t cap_;
};

class ProgressRecorder final : public EncodeObserver {
 public:
  explicit ProgressRecorder(std::vector<uint32_t>& totals) : totals_(totals) {}
  void progress(uint32_t read_total) override { totals_.push_back(read_total); }

 private:
  std::vector<uint32_t>& totals_;
};

constexpr uint32_t piece_size = BitWriter::putbit_capacity;

uint32_t first_piece(uint32_t start) { return piece_size - start % piece_size; }

}  // namespace

void encode_ahead(format::ByteSource& input, const EncodeParams& given, size_t output_cap,
                  AheadRecord& record) {
  record = AheadRecord{};
  EncodeParams params = given;
  params.output_position = 0;
  params.no_output = false;
  params.garble = nullptr;
  params.volume = nullptr;
  ProgressRecorder recorder(record.progress);
  params.observer = &recorder;
  LzParameters parameters;
  record.status = method_parameters(params, parameters);
  if (record.status != EncodeStatus::packed) return;
  MemberCounts counts;
  MemberInput reader(input, counts, params);
  RecordSink sink(record.bytes, output_cap);
  BitWriter writer(sink, counts, 0, false, nullptr);
  writer.never_give_up();
  reader.mark_reads(record.marks, writer);
  run_method(parameters, reader, writer, counts, params);
  record.original_size = counts.original_size;
  record.file_crc = reader.file_crc();
  const auto total = static_cast<uint32_t>(record.bytes.size());
  // The last flush compares the whole output with the whole input,
  // wherever the member starts.
  const bool last_flush_gives_up = total > 0 && total >= counts.original_size;
  record.status = counts.stopped                            ? EncodeStatus::stopped
                  : reader.hopeless() || last_flush_gives_up ? EncodeStatus::unpackable
                                                             : EncodeStatus::packed;
  if (record.status != EncodeStatus::packed) {
    record.bytes = {};
    record.marks = {};
  }
}

namespace {

// Whether a flush of the output would give up: the bytes stored between two
// reads of the input that reach past the input read by then (from the
// first such byte on), `flush_below(from, to)` telling whether a flush
// falls among them.
template <class FlushBelow>
bool some_flush_gives_up(const AheadRecord& record, FlushBelow&& flush_below) {
  if (record.status != EncodeStatus::packed) return true;
  const auto total = static_cast<uint32_t>(record.bytes.size());
  for (size_t i = 0; i <= record.marks.size(); ++i) {
    const uint32_t from = i == 0 ? 0 : record.marks[i - 1].bytes_stored;
    const uint32_t to = i < record.marks.size() ? record.marks[i].bytes_stored : total;
    const uint32_t read = i == 0 ? 0 : record.marks[i - 1].read_total;
    const uint32_t failing_from = from > read ? from : read;
    if (failing_from < to && flush_below(failing_from, to)) return true;
  }
  return false;
}

}  // namespace

bool gives_up_at(const AheadRecord& record, uint32_t start) {
  const uint32_t first = first_piece(start);
  // The byte at index k arrives at a flush when k is first, first + 512...;
  // that flush gives up when k is no smaller than the input read by then.
  const auto flush_at_or_after = [first](uint32_t k) {
    if (k <= first) return first;
    return first + (k - first + piece_size - 1) / piece_size * piece_size;
  };
  return some_flush_gives_up(
      record, [&](uint32_t from, uint32_t to) { return flush_at_or_after(from) < to; });
}

bool may_give_up(const AheadRecord& record) {
  // As if a flush fell among any such bytes, whatever the start.
  return some_flush_gives_up(record, [](uint32_t, uint32_t) { return true; });
}

bool write_ahead(const AheadRecord& record, uint32_t start, format::ByteSink& sink) {
  const size_t total = record.bytes.size();
  size_t at = 0;
  size_t piece = first_piece(start);
  while (at < total) {
    const size_t n = total - at < piece ? total - at : piece;
    if (!sink.write(record.bytes.data() + at, n)) return false;
    at += n;
    piece = piece_size;
  }
  return true;
}

}  // namespace ekv::pack
