#include "select/temp_names.h"

#include <cstdio>
#include <new>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/name_match.h"
#include "dos/dos_names.h"

namespace ekv::select {

void unique_temp_name(std::string& path_pattern) {
  const std::size_t bare_start = split_path(path_pattern);
  const std::size_t field = path_pattern.find("%02d", bare_start);
  if (field != std::string::npos) {
    for (int n = 0; n < 100; ++n) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02d", n);
      std::string candidate = path_pattern;
      candidate.replace(field, 4, digits);
      if (dos::file_exists(candidate) == 0) {
        path_pattern = std::move(candidate);
        return;
      }
    }
  }
  fatal_error(fatal::cannot_open, path_pattern.c_str());
}

bool skip_forward(dos::File& stream, std::int32_t distance, dos::SeekOrigin origin) {
  constexpr std::int32_t read_limit = 4096;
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
