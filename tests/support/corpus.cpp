/*
 * Locates the folder of real files and tells whether tests may do without it, reading the
 * environment on each call.
 */
#include "tests/support/corpus.h"

#include <cstdlib>
#include <filesystem>

namespace ekv::test {

std::string find_corpus_dir() {
  // A non-empty variable decides alone: if it names no directory, the result is empty and the
  // search below is not tried.
  if (const char* given = std::getenv("EKV_CORPUS"); given != nullptr && *given != '\0') {
    return std::filesystem::is_directory(given) ? std::string(given) : std::string();
  }
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::weakly_canonical(EKV_SOURCE_DIR, ec);
  if (ec) return {};
  while (true) {
    const std::filesystem::path candidate = dir.parent_path() / "shared" / "corpus";
    if (std::filesystem::is_directory(candidate, ec)) return candidate.string();
    // The root is its own parent, which ends the climb.
    if (dir == dir.parent_path() || dir.parent_path().empty()) return {};
    dir = dir.parent_path();
  }
}

bool corpus_required() {
  const char* required = std::getenv("EKV_REQUIRE_CORPUS");
  // Only unset, empty and "0" mean no; even "false" counts as yes.
  return required != nullptr && *required != '\0' && std::string(required) != "0";
}

}  // namespace ekv::test
