// Scratch directories and small file helpers for the dos/ tests.
#pragma once

#include <filesystem>
#include <string>

namespace ekv::dos::testing {

// A fresh directory under the system temporary directory, removed (with
// everything in it) when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Host path of a file in it.
  std::string host(const std::string& relative) const { return (path_ / relative).string(); }
  // A DOS name for a file in it, written with '\' separators.
  std::string dos(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

void write_bytes(const std::string& host_path, const std::string& bytes);
std::string read_bytes(const std::string& host_path);

// Sets an environment variable for the lifetime of the object, then puts
// back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace ekv::dos::testing
