#include "commands/add_rules.h"

#include "base/name_match.h"
#include "cmdline/options.h"

namespace ekv::pack {

namespace {

bool forced_type(int type_given) { return type_given == 3 || type_given == 4; }
bool graphics_allowed(int type_given) { return type_given == 2 || type_given == 4; }

}  // namespace

void count_probe_chars(TextProbe& probe, const uint8_t* chars, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (chars[i] <= 6 || chars[i] >= 128) ++probe.binary_chars;
  }
  probe.chars_read += count;
}

// The sizes are compared in 64 bits: a file of 512 MiB or more would make
// 4 x file_size wrap in 32 bits and turn the verdict around.
bool probe_says_text(const TextProbe& probe, int64_t file_size, int type_given) {
  const int64_t n = static_cast<int64_t>(probe.chars_read);
  const int64_t b = static_cast<int64_t>(probe.binary_chars);
  if (!forced_type(type_given)) {
    // Text-mode reading stopped early (a Ctrl-Z) well before the file's end.
    if (file_size >= 128 && n < static_cast<int64_t>(text_probe_size) && 5 * n < 4 * file_size) {
      return false;
    }
    // So a file of fewer than 5 characters is binary.
    if (b >= n / 5) return false;
  }
  if (!graphics_allowed(type_given) && b > 0) return false;
  return true;
}

bool rearchive_as_binary(uint32_t text_size, int64_t file_size, int type_given) {
  if (forced_type(type_given) || file_size < 128) return false;
  return 5 * static_cast<int64_t>(text_size) < 4 * file_size;
}

int given_type_for(const cmdline::Options& options, std::string_view name) {
  if (!options.type_given) return 0;
  if (!options.type_ext_list.empty()) {
    return select::has_listed_suffix(name, options.type_ext_list) ? options.type_ext_value : 0;
  }
  return options.given_file_type;
}

StoredName stored_member_name(std::string_view path, int exclude_paths, int full_path,
                              bool compare_raw, std::string_view base_dir) {
  StoredName stored;
  if (exclude_paths == 1) {
    select::split_path(path, nullptr, &stored.name);
    if (!compare_raw) select::uppercase_in_place(stored.name);
    return stored;
  }
  stored.name = select::normalize_match_name(path, full_path, compare_raw);
  if (exclude_paths == 2 && !base_dir.empty()) {
    // The same length the member selection leaves out of the disk name.
    const size_t base_len = base_dir.size() - select::normalized_start(base_dir, full_path, compare_raw);
    if (base_len <= stored.name.size()) stored.name.erase(0, base_len);
  }
  stored.name_pos = static_cast<uint16_t>(select::split_path(stored.name));
  return stored;
}

}  // namespace ekv::pack
