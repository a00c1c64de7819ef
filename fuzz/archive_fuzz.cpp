// The whole program over arbitrary volume sets: the input becomes one to
// four volumes (FUZZ.EKV, FUZZ.E01, ...; header CRCs set right), and
// run_program extracts or tests them with -y, multi-volume reading and the
// recovery scans of -jr and -jr1, as a user would from the command line.
// Whatever the volumes hold, the run must end through one of the program's
// own ways out, never in a crash, an out-of-bounds access or a hang, and
// nothing may be written outside the output folder.
//
// Input: byte 0 picks the switches (bits 0-1 the command x, e, t or l; bit 2
// -jr, with bit 3 -jr1 instead; bit 4 -v; bit 5 -jt1, which makes t compare
// each member with its file in OUT; bits 6-7 how many volumes follow the
// first). Then, for each volume but the last, its length in 16 bits, low
// byte first; the last volume takes the rest.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/run_program.h"
#include "fuzz/fuzz_archive.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own, the working directory while the program runs;
// standard input and output go nowhere, so that prompts end at once and
// messages cost little.
const fs::path& work_folder() {
  static const fs::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path p = fs::absolute(fs::path(tmp != nullptr ? tmp : "/tmp") /
                              ("ekv-archive-fuzz-" + std::to_string(getpid())));
    fs::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(work_folder(), ec);
    });
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    unsetenv("EKV_SW");
    return p;
  }();
  return folder;
}

// Enters a folder for the life of the object (the fuzzer's own paths are
// relative to where it was started).
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : back_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(back_); }

 private:
  fs::path back_;
};

void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fs::path& folder = work_folder();
  const InFolder inside(folder);
  const uint8_t switches = data[0];
  const size_t volumes = 1 + (switches >> 6);
  size_t pos = 1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
  fs::create_directories(folder / "OUT", ec);

  for (size_t v = 0; v < volumes; ++v) {
    size_t length = size - pos;
    if (v + 1 < volumes) {
      if (pos + 2 > size) break;
      length = std::min<size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 2);
      pos += 2;
    }
    std::vector<uint8_t> volume(data + pos, data + pos + length);
    pos += length;
    ekv::fuzz::fix_header_crcs(volume);
    ekv::fuzz::fix_envelope_crc(volume);
    // The next volumes' names end in their numbers: FUZZ.E01, FUZZ.E02, ...
    write_file(v == 0 ? "FUZZ.EKV" : "FUZZ.E0" + std::to_string(v), volume);
  }

  static const char* const commands[] = {"x", "e", "t", "l"};
  std::vector<std::string> args = {"ekv", commands[switches & 3], "-y"};
  if (switches & 4) args.push_back((switches & 8) ? "-jr1" : "-jr");
  if (switches & 16) args.push_back("-v");
  if (switches & 32) args.push_back("-jt1");
  args.push_back("FUZZ");
  args.push_back("OUT\\");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The program puts its break handlers in place of the fuzzer's, which
  // then could not stop the campaign on SIGINT or SIGTERM: they come back
  // after each run.
  struct sigaction saved_int = {}, saved_term = {}, saved_hup = {};
  sigaction(SIGINT, nullptr, &saved_int);
  sigaction(SIGTERM, nullptr, &saved_term);
  sigaction(SIGHUP, nullptr, &saved_hup);
  ekv::driver::run_program(static_cast<int>(args.size()), argv.data());
  sigaction(SIGINT, &saved_int, nullptr);
  sigaction(SIGTERM, &saved_term, nullptr);
  sigaction(SIGHUP, &saved_hup, nullptr);

  // Nothing lands outside OUT: the folder holds the volumes and OUT alone.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name != "OUT" && name.rfind("FUZZ.E", 0) != 0) std::abort();
  }
  return 0;
}
