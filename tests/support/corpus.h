// Where the corpus of real files is: $EKV_CORPUS when set, else the first
// "shared/corpus" found beside the source tree or beside one of its parents
// (../shared/corpus for a checkout, ../../shared/corpus for a worktree one
// level deeper).
#pragma once

#include <string>

namespace ekv::test {

// The corpus folder, or empty when there is none.
std::string find_corpus_dir();

// Whether a missing corpus is a failure rather than a skip: CI sets
// EKV_REQUIRE_CORPUS so that the tests over the corpus cannot quietly
// stop running.
bool corpus_required();

}  // namespace ekv::test
