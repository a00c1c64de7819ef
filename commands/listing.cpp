/*
 * Turns member headers and totals into the text of a listing and sends it through ListOutput.
 * list_member adds a member's sizes to the archive totals and prints its row, with the heading
 * before the first one listed. After the last member add_to_run_totals has to run before
 * list_totals, which compares the two file counts. A row is put together from pieces whose widths
 * must agree with list_heading.
 */
#include "commands/listing.h"

#include <cstdio>

#include "base/format_text.h"
#include "format/shown_text.h"

namespace ekv::driver {

namespace {


// A stored name may hold any byte; on a terminal a control character could
// move the cursor or start an escape sequence, so it is shown as '?'.
std::string shown_name(std::string_view name, const ListSettings& settings) {
  return settings.names_to_terminal ? format::with_controls_shown(name) : std::string(name);
}

// Sizes are printed as the unsigned values they are (a member of 2 GiB or
// more is no negative number).
unsigned long size_shown(uint64_t v) { return static_cast<unsigned long>(v); }

char type_column(uint8_t file_type) {
  switch (file_type) {
    case format::type_binary: return 'B';
    case format::type_text: return 'T';
    case format::type_volume_label: return 'V';
    default: return 'D';  // directories, and any type a member should not have
  }
}

// Gives four characters, blanks for a host_os other than 0, so the columns after it stay in place.
// Access mode 0x21 turns ---W into A--R: 0x20 sets the first letter and 0x01 replaces the W.
std::string attribute_text(const format::Header& h) {
  if (h.host_os != 0) return "    ";
  std::string text = "---W";
  if (h.access_mode & 0x20) text[0] = 'A';
  if (h.access_mode & 0x04) text[1] = 'S';
  if (h.access_mode & 0x02) text[2] = 'H';
  if (h.access_mode & 0x01) text[3] = 'R';
  return text;
}

// Fills 13 characters, the width of the heading's first part, as long as the host name has at most
// 8.
std::string version_and_host(const format::Header& h) {
  return format_text("%2d  %-8s ", h.version_made, std::string(format::host_os_name(h.host_os)).c_str());
}

}  // namespace

uint16_t ratio_permille(int32_t compressed, int32_t original) {
  return static_cast<uint16_t>(format::rounded_permille(compressed, original));
}

uint16_t total_ratio_permille(uint64_t compressed, uint64_t original) {
  constexpr uint64_t small = INT32_MAX;
  if (compressed <= small && original <= small)
    return ratio_permille(static_cast<int32_t>(compressed), static_cast<int32_t>(original));
  if (original == 0) return 0;
  // Uses 128 bits because compressed * 1000 can pass 64 bits; adding half of original rounds to
  // nearest. 4,000,000,000 of 6,000,000,000 gives 4,003,000,000,000 / 6,000,000,000 = 667.
  const unsigned __int128 permille =
      (static_cast<unsigned __int128>(compressed) * 1000 + original / 2) / original;
  return static_cast<uint16_t>(permille);
}

std::string archive_created_line(const format::Header& archive_header) {
  std::string line = "Archive created: " + format::packed_date_text(archive_header.mtime);
  // Above version 5 the compressed_size of an archive header is read as a packed date, not as a
  // size.
  if (archive_header.version_made > 5)
    line += ", modified: " + format::packed_date_text(archive_header.compressed_size);
  line += '\n';
  return line;
}

void list_heading(const ListSettings& settings, ListOutput& out) {
  if (!settings.verbose) {
    out.list_line("Filename     ");
  } else if (settings.verbose_mode == 1) {
    return;
  } else if (settings.verbose_mode == 2) {
    out.list_line("Rev Host OS  ");
  } else {
    out.list_line("Sequence/Pathname/Comment\n");
    out.list_line("Rev Host OS  ");
  }
  out.list_line("  Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n");
  out.list_line("------------ ---------- ---------- ----- ----------------- -------- -----------\n");
}

int list_member(const format::Header& h, uint64_t listed_so_far, int sequence, ArchiveTotals& totals,
                const ListSettings& settings, ListOutput& out) {
  // Returns before the heading and the totals, so an archive whose members all exist prints no
  // heading and needs no space.
  if (settings.only_new && out.file_exists(settings.base_dir + h.file_name)) return 0;
  if (listed_so_far == 0) list_heading(settings, out);

  totals.original_total += h.original_size;
  totals.compressed_total += h.compressed_size;
  if (settings.disk_space_on) {
    // A cluster size of 0 counts as 1, which avoids a division by zero and adds plain sizes.
    const uint32_t cluster = totals.cluster_size != 0 ? totals.cluster_size : 1;
    // Rounds up to whole clusters: 5000 bytes at 4096 take (5000 + 4095) / 4096 = 2 clusters, 8192
    // bytes, and an empty file takes none. The size is widened first so that the sum cannot wrap
    // at 32 bits.
    totals.space_needed += (uint64_t{h.original_size} + cluster - 1) / cluster * cluster;
  }

  const std::string date = format::packed_date_text(h.mtime);
  // The row drops the first two digits of the year, so '+' marks a year not beginning with 1: 1998
  // shows as 98, 2004 as +04.
  const char century = date[0] != '1' ? '+' : ' ';
  const std::string bare = shown_name(h.bare_name(), settings);

  if (!settings.verbose) {
    // A name over 12 characters gets a line of its own, and 13 blanks bring the next line back to
    // the column where the sizes start.
    out.list_line(format_text(bare.size() <= 12 ? "%-12s " : "%-12s \n             ", bare.c_str()));
  } else {
    const std::string name =
        shown_name(settings.exclude_paths == 1 ? h.bare_name() : std::string_view(h.file_name), settings);
    if (settings.verbose_mode == 1) {
      out.list_line(name + "\n");
      return 1;
    }
    if (settings.verbose_mode == 0) {
      out.list_line(format_text("%03d) ", sequence));
      out.list_line(name + "\n");
      if (!h.comment.empty()) out.print_comment_text(h.comment);
    }
    out.list_line(version_and_host(h));
  }

  const uint16_t ratio = ratio_permille(static_cast<int32_t>(h.compressed_size),
                                        static_cast<int32_t>(h.original_size));
  // A ratio of 667 prints as 0.667. The single characters after the attributes follow the
  // heading's BTPMGVX: backup, file type, stored path, method, garbled, volume and ext_pos.
  out.list_line(format_text("%10lu %10lu %u.%03u%c%s %08lX %4s%c%c%c%u%c%c%c", size_shown(h.original_size),
                        size_shown(h.compressed_size), ratio / 1000u, ratio % 1000u, century,
                        date.c_str() + 2, static_cast<unsigned long>(h.file_crc),
                        attribute_text(h).c_str(), (h.header_flags & format::flag_backup) ? '*' : ' ',
                        type_column(h.file_type), h.name_pos > 0 ? '+' : ' ',
                        static_cast<unsigned>(h.method), (h.header_flags & format::flag_garbled) ? 'G' : ' ',
                        (h.header_flags & format::flag_volume) ? 'V' : ' ',
                        (h.header_flags & format::flag_ext_pos) ? 'X' : ' '));

  if (settings.verbose && settings.verbose_mode == 2) {
    const std::string_view bare_view = h.bare_name();
    // The extension starts at the last dot and keeps it: a.tar.gz gives .gz, and a name without a
    // dot gives an empty column.
    const size_t dot = bare_view.rfind('.');
    const std::string extension = shown_name(
        dot == std::string_view::npos ? std::string_view{} : bare_view.substr(dot), settings);
    out.list_line(format_text(" %-7s %-32s %s", extension.c_str(), bare.c_str(),
                          shown_name(h.file_name, settings).c_str()));
  }
  out.list_line("\n");
  if (settings.index_on) out.index_line("", h.file_name);
  return 1;
}

void add_to_run_totals(const ArchiveTotals& totals, RunTotals& run) {
  run.total_files += totals.files_done;
  run.grand_original += totals.original_total;
  run.grand_compressed += totals.compressed_total;
}

void list_totals(const ArchiveTotals& totals, const RunTotals& run, const ListSettings& settings,
                 ListOutput& out) {
  if (settings.verbose && settings.verbose_mode == 2) return;

  // With no member listed, or in mode 1, no heading was printed, so a rule and columns would have
  // nothing to stand under.
  if (totals.files_done == 0 || (settings.verbose && settings.verbose_mode == 1)) {
    out.list_line(format_text("%5lu file(s)\n", totals.files_done));
    if (totals.backups_found > 0) out.list_line("[Backup(s) found]\n");
  } else {
    out.list_line("------------ ---------- ---------- -----\n");
    const uint16_t ratio = total_ratio_permille(totals.compressed_total, totals.original_total);
    out.list_line(format_text("%5lu files  %10lu %10lu %u.%03u %s%s\n", totals.files_done,
                          size_shown(totals.original_total), size_shown(totals.compressed_total),
                          ratio / 1000u, ratio % 1000u, totals.backup_archive ? "[Backups ON] " : "",
                          totals.backups_found > 0 ? "[Backup(s) found]" : ""));
    // False for the first archive, whose count equals the run's. After archives of 3 and 2 files,
    // 5 > 2 adds the line for the run.
    if (run.total_files > totals.files_done) {
      const uint16_t run_ratio = total_ratio_permille(run.grand_compressed, run.grand_original);
      out.list_line(format_text("%5lu files  %10lu %10lu %u.%03u %s%s\n", run.total_files,
                            size_shown(run.grand_original), size_shown(run.grand_compressed),
                            run_ratio / 1000u, run_ratio % 1000u, "", ""));
    }
  }

  if (settings.disk_space_on) {
    // Signed 64-bit values keep the difference exact: 8192 needed plus a reserve of 1000 against
    // 9000 free is 192 over.
    const int64_t wanted = static_cast<int64_t>(totals.space_needed) + settings.disk_space_min;
    const int64_t free_space = out.disk_free(settings.base_dir);
    if (wanted > free_space) {
      out.list_line(format_text("Not enough disk space for extraction. Overflow by over %ld bytes.\n",
                            static_cast<long>(wanted - free_space)));
      out.count_error();
    }
  }
}

}  // namespace ekv::driver
