/*
 * Picks a free name for a temporary archive, reclaiming one left by a dead run, and moves forward
 * in streams that may not seek. A candidate is taken when no file has its name, or when the file
 * there passes the stale test and its deletion succeeds; otherwise the next number is tried.
 */
#include "select/temp_names.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/name_match.h"
#include "dos/dos_names.h"
#include "dos/dos_settings.h"
#include "format/header.h"

namespace ekv::select {

namespace {

constexpr uint8_t end_marker[4] = {0x60, 0xEA, 0, 0};

// A temporary archive that a killed run left behind (see unique_temp_name).
bool stale_temp_archive(const dos::Settings& settings, const std::string& name) {
  // Its writer's lock is looked for even with -hs: writers always take it.
  dos::Settings locks = settings;
  locks.no_sharing = false;
  if (dos::file_in_use(locks, name) != 0) return false;
  auto file = dos::open_file(settings, name, "rb");
  if (!file) return false;
  const int64_t size = file->size();
  format::ArchiveState state;
  uint8_t tail[4] = {};
  bool stale = false;
  try {
    // The tests stop at the first that fails: a header must be found, then the size must reach 4
    // so that size - 4 is not negative, and only a fully read tail is compared. A failed test or a
    // RunExit leaves stale false.
    stale = format::find_header(false, *file, state) >= 0 && size >= 4 &&
            file->seek(size - 4) && file->read(tail, 4) == 4 &&
            std::memcmp(tail, end_marker, 4) != 0;
  } catch (const RunExit&) {
    // A file that cannot be read is left alone.
  }
  file->close();
  return stale;
}

}  // namespace

void unique_temp_name(const dos::Settings& settings, std::string& path_pattern) {
  const std::size_t bare_start = split_path(path_pattern);
  const std::size_t field = path_pattern.find("%02d", bare_start);
  std::string candidate = path_pattern;
  if (field != std::string::npos) {
    for (int n = 0; n < 100; ++n) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02d", n);
      // Each round starts from the untouched pattern, as the replacement shrinks the
      // four-character field to two digits.
      candidate = path_pattern;
      candidate.replace(field, 4, digits);
      if (dos::file_exists(candidate) == 0 ||
          (stale_temp_archive(settings, candidate) &&
           dos::delete_file(settings, candidate) == 0)) {
        path_pattern = std::move(candidate);
        return;
      }
    }
  }
  fatal_error(fatal::cannot_open, candidate.c_str());
}

bool skip_forward(dos::File& stream, std::int32_t distance, dos::SeekOrigin origin) {
  constexpr std::int32_t read_limit = 4096;
  // A distance of 4095 still fits the buffer below; 4096 or a backward move seeks.
  if (origin != dos::SeekOrigin::current || distance < 0 || distance >= read_limit)
    return stream.seek(distance, origin);
  std::vector<char> buffer;
  try {
    buffer.resize(read_limit);
  } catch (const std::bad_alloc&) {
    fatal_error(fatal::out_of_near_memory);
  }
  return stream.read(buffer.data(), static_cast<std::size_t>(distance)) ==
         static_cast<std::size_t>(distance);
}

}  // namespace ekv::select
