// The records of a run, handed together to every command layer. run_program
// creates each record once, before anything can fail, so that the exit
// handler always finds them; a layer takes the Context, or only the records
// it needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmdline/options.h"
#include "console/console.h"
#include "dos/dos_file.h"
#include "dos/dos_output.h"
#include "dos/dos_settings.h"
#include "format/header.h"
#include "run/run_state.h"
#include "select/file_list.h"

namespace ekv::driver {

// The name lists of the run (file_list, exclusion_list, archive_list,
// missing_list, file_status, file_arg_hits).
using NameLists = select::NameLists;

// The files the exit handler closes, deletes or repairs on any way out.
struct OpenFiles {
  std::unique_ptr<dos::File> input_archive;   // the archive (or volume) being read
  std::unique_ptr<dos::File> output_archive;  // the temporary archive being written
  std::unique_ptr<dos::File> output_file;     // standard output while a member is printed
  std::unique_ptr<dos::OutputFile> extracted;   // the member file being extracted
  std::unique_ptr<dos::OutputFile> carry_file;  // extracted file continued on the next volume
  std::unique_ptr<dos::File> index_file;      // -ji, open for appending
  dos::OutputTree output_tree;  // the output directories as extraction has come to know them
};

struct Context {
  cmdline::Options& options;
  cmdline::CommandLine& command_line;
  RunState& run;
  format::Header& header;               // the current header
  format::ArchiveState& archive_state;  // header bookkeeping of this archive
  NameLists& lists;
  console::Console& console;
  dos::Settings& dos_settings;
  OpenFiles& files;
};

}  // namespace ekv::driver
