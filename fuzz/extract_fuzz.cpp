// Tests (or searches, as command W does) every member of an arbitrary
// archive as command T does: the header
// CRCs are set right first (so that mutations reach the member fields and
// the packed data), then the archive is read from a temporary file through
// the program's own file layer. Any fault must end in one of the program's
// messages, never in a crash, an out-of-bounds access or a hang.
//
// A sealed archive (flag_secured) is verified first, its envelope's CRC set
// right too.
//
// The first input byte picks switches: bit 0 -jv, bit 1 compare each member
// with a file on disk (-jt1), bit 2 -jr (recovery scanning), bit 3 search
// instead of testing, with bit 4 ignoring case, bit 5 two context lines and
// bit 6 -hw1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal_error.h"
#include "cmdline/options.h"
#include "commands/extract.h"
#include "commands/search_command.h"
#include "console/console.h"
#include "dos/dos_file.h"
#include "dos/dos_settings.h"
#include "format/crc32.h"
#include "format/envelope.h"
#include "format/envelope_stream.h"
#include "format/header.h"
#include "fuzz/fuzz_archive.h"
#include "run/context.h"
#include "run/run_output.h"

namespace {

std::string temp_path() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/ekv-extract-fuzz-" +
         std::to_string(std::random_device{}()) + ".ekv";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t switches = data[0];
  std::vector<uint8_t> archive(data + 1, data + size);
  ekv::fuzz::fix_header_crcs(archive);
  ekv::fuzz::fix_envelope_crc(archive);

  static const std::string path = temp_path();
  static std::FILE* devnull = std::fopen("/dev/null", "w");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (!archive.empty()) std::fwrite(archive.data(), 1, archive.size(), f);
    std::fclose(f);
  }

  using namespace ekv;
  cmdline::Options options;
  options.verbose = switches & 1;
  options.test_temp = (switches & 2) ? 2 : 0;
  options.recover = (switches & 4) ? 1 : 0;
  const bool search = (switches & 8) != 0;
  options.search_display = (switches & 64) ? 2 : 0;
  cmdline::CommandLine command_line;
  command_line.command = command_line.given_command = search ? 'W' : 'T';
  driver::RunState run;
  run.command = command_line.command;
  if (search) {
    unpack::SearchSettings strings;
    strings.strings = {"e", "The", std::string("\0\x01", 2), std::string(100, 'a')};
    strings.ignore_case = (switches & 16) != 0;
    strings.context_lines = (switches & 32) ? 2 : 0;
    strings.show_high_bytes = options.verbose != 0;
    run.search.search = std::make_unique<unpack::TextSearch>(std::move(strings));
  }
  run.archive_name = "FUZZ.EKV";
  format::Header header;
  format::ArchiveState state;
  driver::NameLists lists;
  console::Console console(options, devnull);
  console.standard_output = devnull;
  dos::Settings settings;
  settings.message_stream = devnull;
  driver::OpenFiles files;
  driver::Context ctx{options, command_line, run, header, state, lists, console, settings, files};

  try {
    files.input_archive = dos::open_file(settings, path, "rb");
    if (!files.input_archive) return 0;
    dos::File& in = *files.input_archive;
    if (format::find_header(false, in, state) < 0) return 0;
    format::ReadSettings read_settings;
    read_settings.recover = options.recover;
    format::read_header(true, in, run.archive_name, header, state, read_settings);
    if (state.secured && header.method < format::first_unknown_envelope_version) {
      // A sealed archive is verified first, as the reading commands do
      // (without their pause); a damaged one is not read further.
      const int64_t members = in.tell();
      std::string signer;
      if (format::verify_envelope(in, state.envelope_pos, signer) != 0 || !in.seek(members)) return 0;
    }
    unpack::TestRequest request;
    if (options.test_temp) request.compare_name = path;
    while (format::read_header(false, in, run.archive_name, header, state, read_settings) == 1) {
      if (search) {
        unpack::search_member(ctx, in);
      } else {
        unpack::test_member(ctx, in, 'T', request);
      }
    }
  } catch (const RunExit&) {
  } catch (const driver::ArchiveRestart&) {
  }
  return 0;
}
