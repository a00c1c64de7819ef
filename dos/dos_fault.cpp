/*
 * Keeps at most one planned failure for each kind of call and reports it when its turn comes. Text
 * is parsed into a scratch injector first and passed on through arm only when every item is valid,
 * so malformed text leaves existing plans alone. arm and next_call share the running counters.
 */
#include "dos/dos_fault.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace ekv::dos {

void FaultInjector::arm(FaultKind kind, uint32_t k, FaultError error) {
  const int i = static_cast<int>(kind);
  // Held as an absolute count: with 5 calls already counted and k = 3, the 8th fails. Arming a
  // kind again replaces its plan.
  fail_at_[i] = counts_[i] + k;
  errors_[i] = error;
}

void FaultInjector::clear() {
  counts_ = {};
  fail_at_ = {};
  errors_ = {};
}

int FaultInjector::next_call(FaultKind kind) {
  const int i = static_cast<int>(kind);
  ++counts_[i];
  // Equality makes a plan fire once; later calls go ahead.
  if (errors_[i] == FaultError::none || counts_[i] != fail_at_[i]) return 0;
  return errors_[i] == FaultError::disk_full ? ENOSPC : EIO;
}

namespace {

bool parse_one(std::string_view item, FaultKind& kind, uint32_t& k, FaultError& error) {
  static constexpr std::string_view kinds[fault_kind_count] = {
      "read", "write", "seek", "close", "rename", "delete", "fsync"};
  const size_t c1 = item.find(':');
  if (c1 == std::string_view::npos) return false;
  const size_t c2 = item.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  const std::string_view kind_text = item.substr(0, c1);
  const std::string number(item.substr(c1 + 1, c2 - c1 - 1));
  const std::string_view error_text = item.substr(c2 + 1);
  int found = -1;
  for (int i = 0; i < fault_kind_count; ++i)
    if (kinds[i] == kind_text) found = i;
  // Nine digits at most (999999999) fit uint32_t and keep stoul from throwing.
  if (found < 0 || number.empty() || number.size() > 9) return false;
  for (char ch : number)
    if (ch < '0' || ch > '9') return false;
  k = static_cast<uint32_t>(std::stoul(number));
  if (k == 0) return false;
  if (error_text == "enospc") error = FaultError::disk_full;
  else if (error_text == "eio") error = FaultError::io_error;
  else return false;
  kind = static_cast<FaultKind>(found);
  return true;
}

}  // namespace

bool FaultInjector::parse(std::string_view text) {
  FaultInjector planned;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    FaultKind kind;
    uint32_t k;
    FaultError error;
    if (!parse_one(item, kind, k, error)) return false;
    planned.arm(kind, k, error);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // A trailing comma is malformed, while wholly empty text is accepted and arms nothing.
    if (text.empty()) return false;
  }
  for (int i = 0; i < fault_kind_count; ++i) {
    if (planned.errors_[i] == FaultError::none) continue;
    // The scratch counters are zero, so its fail_at_ is still the plain k; for a repeated kind the
    // last item wins.
    arm(static_cast<FaultKind>(i), planned.fail_at_[i], planned.errors_[i]);
  }
  return true;
}

bool FaultInjector::load_from_environment() {
  const char* text = std::getenv("EKV_FAULT");
  return text == nullptr || parse(text);
}

}  // namespace ekv::dos
