// Fills the selection settings from the options record and the classified
// command line. Header-only, so that ekv_select needs no link dependency on
// the command-line front end. Call it after the command is remapped and,
// for command O, after -p has been forced on.
#pragma once

#include "cmdline/options.h"
#include "select/file_list.h"
#include "select/list_entry.h"

namespace ekv::select {

inline FileListSettings file_list_settings(const cmdline::Options& options,
                                           const cmdline::CommandLine& cl) {
  FileListSettings s;
  s.command = cl.command;
  s.adds_to_archive = cl.adds_to_archive;
  s.base_dir = cl.base_dir;
  s.recurse = options.recurse != 0;
  s.any_attributes = options.any_attributes;
  s.list_files_on = options.list_files_on != 0;
  s.list_char = options.list_char;
  s.unix_paths = options.unix_paths != 0;
  s.list_error = options.list_error != 0;
  return s;
}

inline ListMatchSettings list_match_settings(const cmdline::Options& options,
                                             const cmdline::CommandLine& cl) {
  ListMatchSettings s;
  s.adding_command = cl.adds_to_archive;
  s.order_command = cl.command == 'O';
  s.select_backups = options.select_backups;
  s.exclude_paths = options.exclude_paths;
  s.path_match = options.path_match;
  s.select_by_number = options.select_by_number != 0;
  s.full_path = options.full_path;
  s.compare_raw = options.debug_on != 0 &&
                  options.debug_letters.find('y') != std::string::npos;
  s.base_dir = cl.base_dir;
  return s;
}

}  // namespace ekv::select
