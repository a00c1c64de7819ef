// The per-member operations of the reading commands: extract (E, X, P, S,
// B), test (T, and the -jt check of a new archive) and the member side of the
// text search (W). Each checks the member, runs its data through the decoder
// of its method into one output sink (write_decoded) and judges the result by
// the CRC; extract_member also builds and opens the output file, restores its
// date and attributes and carries an output file across volumes.
//
// The caller has read the member's header into ctx.header and left the
// archive positioned at the member's data; every operation leaves it at the
// next header, whatever happened to the member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ekv::dos {
class File;
}
namespace ekv::driver {
struct Context;
}

namespace ekv::unpack {

// Where write_decoded sends each decoded piece.
enum OutputMode : int {
  mode_write = 0,    // to the output file, or nowhere (testing)
  mode_pager = 1,    // shown a screen page at a time (S, P with -jp)
  mode_search = 2,   // searched for the strings of command W
  mode_compare = 3,  // compared with the file on disk (T with -jt1, -jt2)
};

// The text search's view of one member (command W): test_member calls
// start_member before the data, search_block for every decoded piece and
// finish_member after the CRC verdict.
class MemberSearch {
 public:
  virtual ~MemberSearch() = default;
  // Prepares the search line and clears the occurrence counters.
  virtual void start_member(driver::Context& ctx) = 0;
  virtual void search_block(driver::Context& ctx, const uint8_t* data, size_t count) = 0;
  // Prints the occurrence counts; true when a string was found.
  virtual bool finish_member(driver::Context& ctx) = 0;
};

struct TestRequest {
  // T with -jt1 or -jt2: the file on disk to compare the member with (the
  // caller puts base_dir in front for -jt1); empty for no comparison.
  std::string compare_name;
  // The name the "Testing" line shows when it is not the member's own: with
  // -jt1 the file compared, base_dir in front of the member name.
  std::string shown_name;
  // Command W: the search (mode 2).
  MemberSearch* search = nullptr;
};

// The validity checks: 0, or -1 after the message and "Skipped %s\n" have
// been printed and the member's data skipped. Counts nothing.
int check_member(driver::Context& ctx, dos::File& archive);

// Extracts the current member of ctx.files.input_archive: to a file, or to
// standard output when to_stdout. 1 when the member was extracted (or its
// label set), 0 when it was skipped or failed (the error is counted).
// `continues` says the member continues one from the previous volume (its
// flag_ext_pos, or the first member under -jx).
int extract_member(driver::Context& ctx, bool to_stdout, bool continues);

// Tests (command 'T') or searches (command 'W') the current member of
// `archive`. 1 after the member was tested or searched, 0 when check_member
// refused it (no error is counted for that).
int test_member(driver::Context& ctx, dos::File& archive, char command,
                const TestRequest& request = {});

// What command T compares the current member with: -jt1 every file member
// with base_dir + its stored name; -jt2 only members that are not backups
// and whose file this run has just added (a file_list entry done, named
// base_dir + the stored name or the stored name).
TestRequest test_request_for(const driver::Context& ctx);

// Every member of `archive`, from its current position to the end marker,
// tested as by command T with the comparisons of test_request_for (the -jt
// check of a new archive). Members are tested whatever the file list says.
// The header record is left at the last header read.
void test_all_members(driver::Context& ctx, dos::File& archive);

// After the last volume of an archive: a carried output file whose next part
// never came is closed and given the date of the part that was written.
void finish_carried_output(driver::Context& ctx);

// Command B: the command run after each member, from -jq or asked for with
// "Enter system command: " until a line is typed.
void ask_batch_command(driver::Context& ctx);

}  // namespace ekv::unpack
