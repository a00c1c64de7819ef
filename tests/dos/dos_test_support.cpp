/*
 * Gives the tests a private directory, whole-file byte access and temporary environment changes.
 * Directories and variables are tied to object lifetime: the constructor makes the change and the
 * destructor undoes it, also when a failed assertion leaves the test early.
 */
#include "tests/dos/dos_test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace ekv::dos::testing {

ScratchDir::ScratchDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate =
        std::filesystem::temp_directory_path() / ("ekv-dos-" + std::to_string(random()));
    // False means that a directory of this name already exists, so another random number is tried.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no scratch directory");
}

ScratchDir::~ScratchDir() {
  // The error_code overloads keep a failed clean-up from throwing out of the destructor.
  std::error_code ignored;
  // Read-only files and directories must not stop the clean-up.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add |
                                     std::filesystem::perm_options::nofollow,
                                 ignored);
  std::filesystem::remove_all(path_, ignored);
}

// The result has no drive letter: "/tmp/x" with "A.TXT" becomes "\tmp\x\A.TXT".
std::string ScratchDir::dos(const std::string& relative) const {
  std::string name = path_.string() + "\\" + relative;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

void write_bytes(const std::string& host_path, const std::string& bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_bytes(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied before setenv, which may invalidate the pointer. had_ tells an unset
  // variable from an empty one.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

}  // namespace ekv::dos::testing
