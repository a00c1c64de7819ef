// The decisions of packing a file that need no disk: which type a file is
// given, whether the text probe keeps it as text, when a text member is
// re-archived as binary, and under which name a file is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ekv::cmdline {
struct Options;
}

namespace ekv::pack {

// The text probe reads up to this many characters in text mode.
inline constexpr size_t text_probe_size = 4096;

// Probe counts: characters read in text mode, and those that look binary
// (value at most 6 or at least 128).
struct TextProbe {
  size_t chars_read = 0;
  size_t binary_chars = 0;
};

// Counts one piece of probed characters into the probe.
void count_probe_chars(TextProbe& probe, const uint8_t* chars, size_t count);

// Whether a file of file_size bytes typed as text stays text. type_given is
// the -t modifier: 1 plain, 2 with g (graphics allowed), 3 with f (forced),
// 4 with g and f.
bool probe_says_text(const TextProbe& probe, int64_t file_size, int type_given);

// After packing a text member: true when text-mode reading lost more than a
// fifth of the file (CR LF pairs, an early Ctrl-Z), so that it is packed
// again as binary. Never for forced types or files under 128 bytes.
bool rearchive_as_binary(uint32_t text_size, int64_t file_size, int type_given);

// The file_type the -t switch gives a file (0 without -t).
int given_type_for(const cmdline::Options& options, std::string_view name);

// A file's name as stored in its header, before slash_convert: the bare name
// with -e; otherwise the name as it is compared (drive, one leading "..\" or
// ".\" and one leading root dropped, unless -jf or -jf1 keep them), and with
// -e1 without the base directory in front. name_pos is the length of its
// directory part.
struct StoredName {
  std::string name;
  uint16_t name_pos = 0;
};
StoredName stored_member_name(std::string_view path, int exclude_paths, int full_path,
                              bool compare_raw, std::string_view base_dir);

}  // namespace ekv::pack
