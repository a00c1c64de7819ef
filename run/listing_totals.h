// The counts and sizes of the members handled, per archive and over the
// run: every command adds to them, the listing prints them
// (commands/listing.h). They are 64-bit: an archive may hold more members,
// and a listing add up more bytes, than 16 or 32 bits can count.
#pragma once

#include <cstdint>

namespace ekv::driver {

// Per archive (or volume); the driver resets it before the archive header.
struct ArchiveTotals {
  uint64_t files_done = 0;          // members listed
  uint64_t original_total = 0;
  uint64_t compressed_total = 0;
  uint64_t backups_found = 0;       // members with flag_backup, listed or not
  bool backup_archive = false;      // the archive header has flag_backup
  uint64_t space_needed = 0;        // -jd: listed sizes rounded to clusters
  uint32_t cluster_size = 1;        // -jd: of the base directory's drive
};

// Over all archives and volumes of the run.
struct RunTotals {
  uint64_t total_files = 0;
  uint64_t grand_original = 0;
  uint64_t grand_compressed = 0;
};

}  // namespace ekv::driver
