// A fresh directory that is the current directory while a test runs, so
// that DOS names without a drive resolve inside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    saved_ = fs::current_path();
    std::random_device random;
    root_ = fs::temp_directory_path() / ("ekv_select_" + std::to_string(random()));
    fs::create_directories(root_);
    fs::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Creates a file (and its directories) below the test directory.
  static void make_file(const std::string& path, const std::string& text = "x") {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path root_;

 private:
  std::filesystem::path saved_;
};
