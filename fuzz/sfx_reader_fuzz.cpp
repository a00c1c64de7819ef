// The self-extractor's reading of the archive behind it: the module's own
// header scan, header reader, member checks, output paths and decoding, built
// as an ordinary library. The archive and the answers are memory files; an
// extraction goes into a scratch folder of its own, which must be the only
// thing in its parent afterwards (no member is written outside it), and is
// emptied after each input.
//
// The first input byte picks the request: bits 0-1 test, list, extract,
// extract with -y; bit 2 answers from standard input (the password
// "PASSWORD", then Yes, No, Always, or with bit 4 a wrong word, No, Quit),
// else none; bit 3 keeps the header CRCs as given instead of setting them
// right; bit 5 puts "readme.txt" and "sub/" in the folder first, spelled
// unlike any stored name.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_archive.h"
#include "sfx/extractor.h"

namespace {

namespace fs = std::filesystem;

int memory_file(const char* name, const void* data, size_t size) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  lseek(fd, 0, SEEK_SET);
  return fd;
}

struct Scratch {
  fs::path parent, box;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    parent = fs::path(tmp != nullptr ? tmp : "/tmp") /
             ("ekv-sfx-fuzz-" + std::to_string(std::random_device{}()));
    box = parent / "box";
    fs::create_directories(box);
  }
  ~Scratch() {
    std::error_code error;
    fs::remove_all(parent, error);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t switches = data[0];
  std::vector<uint8_t> archive(data + 1, data + size);
  if ((switches & 8) == 0) ekv::fuzz::fix_header_crcs(archive);

  static const Scratch scratch;
  static const int null_out = memory_file("sfx-out", nullptr, 0);
  static const std::string answers[] = {"PASSWORD\ny\nn\na\n", "PASSWORD\nperhaps\nn\nq\n"};

  ekv::sfx::Request request;
  const int action = switches & 3;
  request.action = action == 0   ? ekv::sfx::Action::test
                   : action == 1 ? ekv::sfx::Action::list
                                 : ekv::sfx::Action::extract;
  request.assume_yes = action == 3;
  request.archive_fd = memory_file("sfx-archive", archive.data(), archive.size());
  const std::string& answer = answers[(switches >> 4) & 1];
  request.in_fd = (switches & 4) ? memory_file("sfx-answers", answer.data(), answer.size())
                                 : memory_file("sfx-answers", nullptr, 0);
  // Messages go to a memory file that is cut back to empty each time.
  ftruncate(null_out, 0);
  lseek(null_out, 0, SEEK_SET);
  request.out_fd = null_out;
  request.tz = "UTC";
  request.bad_password_pause = 0;
  int box_fd = -1;
  if (request.action == ekv::sfx::Action::extract) {
    if (switches & 32) {
      fs::create_directory(scratch.box / "sub");
      close(open((scratch.box / "readme.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    box_fd = open(scratch.box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (box_fd < 0) std::abort();
    request.dir_fd = box_fd;
  }

  const int status = ekv::sfx::run_request(request);
  if (status < 0 || status > 9) std::abort();

  close(request.archive_fd);
  close(request.in_fd);
  if (box_fd >= 0) {
    close(box_fd);
    for (const auto& entry : fs::directory_iterator(scratch.parent)) {
      if (entry.path().filename() != "box") {
        std::fprintf(stderr, "written outside the folder: %s\n", entry.path().c_str());
        std::abort();
      }
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scratch.box)) {
      fs::remove_all(entry.path(), error);
      if (error) {
        std::fprintf(stderr, "cannot clean %s: %s\n", entry.path().c_str(),
                     error.message().c_str());
        std::abort();
      }
    }
  }
  return 0;
}
