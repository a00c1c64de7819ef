// The transaction through its interface, on real files in a scratch
// directory: the copy modes no command reaches yet, the archive left out
// of its own file list, the lock an update holds, and a new archive whose
// name another file took meanwhile.
#include "commands/transaction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "base/fatal_error.h"
#include "cmdline/options.h"
#include "console/console.h"
#include "dos/dos_file.h"
#include "dos/dos_settings.h"
#include "format/header.h"
#include "run/context.h"
#include "select/file_list.h"
#include "select/name_store.h"
#include "tests/support/archive_fixture.h"

namespace ekv::format {
namespace {

namespace fs = std::filesystem;

// Calls the transaction functions directly, without the program around them. The fixture owns
// every object that the Context refers to, so a test changes run_ or lists_ and the next call
// through ctx_ sees it. An update runs in a fixed order: open_archive locks the input, starts the
// temporary archive and writes its header, next_member and copy_member alternate, and
// finish_temp_archive installs the result. The current directory is the scratch directory for the
// whole test, which is why bare names such as TEST.EKV work.
class TransactionTest : public ::testing::Test {
 protected:
  // The random number and the test name keep apart the directories of test processes that run at
  // the same time.
  TransactionTest()
      : dir_(fs::temp_directory_path() /
             ("ekv-transaction-" + std::to_string(std::random_device{}()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        console_(options_, messages_) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Saved before the change of directory, since the destructor has to return there.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    settings_.message_stream = messages_;
    run_.command = 'Y';
    run_.changes_archive = true;
    run_.archive_name = "TEST.EKV";
    select::name_store_init(lists_.file_list, select::file_list_limit, false);
  }
  ~TransactionTest() override {
    // Both archives are closed before their directory is deleted, and the process leaves that
    // directory first.
    files_.input_archive.reset();
    files_.output_archive.reset();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    if (messages_) std::fclose(messages_);
  }

  // Flushing and rewinding are required between writing and reading the same stream. Reading goes
  // on to the end of the file, so later messages are appended.
  std::string messages() {
    std::fflush(messages_);
    std::rewind(messages_);
    std::string text;
    // c is an int so that a byte of 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(messages_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  // A missing file gives an empty result rather than an error, so callers check the size.
  static test::Bytes read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return test::Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // Opens TEST.EKV as process_archive does and reads its archive header.
  void open_archive() {
    // A failed ASSERT in here returns only from open_archive; the calling test goes on.
    files_.input_archive = open_locked_archive(ctx_, "rb+");
    ASSERT_TRUE(files_.input_archive);
    ASSERT_TRUE(start_temp_archive(ctx_));
    ASSERT_EQ(find_header(false, *files_.input_archive, state_), 0);
    read_header(true, *files_.input_archive, run_.archive_name, header_, state_, {});
    ASSERT_TRUE(prepare_archive_header(ctx_));
    write_archive_header(ctx_);
  }

  // Reads the next member header into header_ and leaves the input at that member's data.
  // copy_member must consume those data before the next call; false means that no member follows.
  bool next_member() {
    return read_header(false, *files_.input_archive, run_.archive_name, header_, state_, {}) == 1;
  }

  fs::path dir_;
  fs::path old_cwd_;
  // Has to be declared before console_, which receives this stream in the constructor's
  // initializer list.
  std::FILE* messages_ = std::tmpfile();
  cmdline::Options options_;
  cmdline::CommandLine command_line_;
  driver::RunState run_;
  Header header_;
  ArchiveState state_;
  driver::NameLists lists_;
  console::Console console_;
  dos::Settings settings_;
  driver::OpenFiles files_;
  // Declared last because it is built from the members above.
  driver::Context ctx_{options_, command_line_, run_,      header_, state_,
                       lists_,   console_,      settings_, files_};
};

// One member lacks the backup flag and the other has it, so marking the first and unmarking the
// second each make a visible change.
test::Bytes two_member_archive() {
  test::MemberSpec plain;
  plain.name = "A.TXT";
  plain.data = {'a', 'b', 'c'};
  test::MemberSpec backup;
  backup.name = "DIR\\B.TXT";
  backup.header_flags = flag_backup;
  backup.data = {'d', 'e'};
  backup.ext_headers = {{1, 2, 3}};  // dropped by a copy, as the writer does
  test::ArchiveBuilder b;
  b.archive().member(plain).member(backup).end_marker();
  return b.bytes();
}

TEST_F(TransactionTest, MarkAndUnmarkChangeOnlyTheBackupFlag) {
  {
    // The enclosing block closes the stream, so the bytes are on disk before open_archive reads
    // them.
    std::ofstream out("TEST.EKV", std::ios::binary);
    const test::Bytes bytes = two_member_archive();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  open_archive();
  ASSERT_TRUE(next_member());
  copy_member(ctx_, copy_marked, *files_.input_archive);
  ASSERT_TRUE(next_member());
  copy_member(ctx_, copy_unmarked, *files_.input_archive);
  ASSERT_FALSE(next_member());
  // No command loop runs here to count the members, so the test sets the number before finishing.
  run_.archive.files_done = 2;
  finish_temp_archive(ctx_, nullptr);

  EXPECT_EQ(messages(), "Updating archive  : TEST.EKV\nMarking   A.TXT\nUnmarking DIR\\B.TXT\n");
  EXPECT_TRUE(run_.transaction.temp_archive_name.empty());
  EXPECT_FALSE(fs::exists("EKVTEMP.$00"));

  // Reads the installed archive with a new state and header, so no value can be left over from the
  // copying.
  auto in = dos::open_file(settings_, "TEST.EKV", "rb");
  ASSERT_TRUE(in);
  ArchiveState st;
  Header h;
  ASSERT_EQ(find_header(false, *in, st), 0);
  read_header(true, *in, "TEST.EKV", h, st, {});
  ASSERT_EQ(read_header(false, *in, "TEST.EKV", h, st, {}), 1);
  EXPECT_EQ(h.file_name, "A.TXT");
  EXPECT_EQ(h.header_flags & flag_backup, flag_backup);
  // Skips the data of A.TXT, because the next header starts right behind them.
  in->seek(h.compressed_size, dos::SeekOrigin::current);
  ASSERT_EQ(read_header(false, *in, "TEST.EKV", h, st, {}), 1);
  EXPECT_EQ(h.file_name, "DIR\\B.TXT");
  EXPECT_EQ(h.header_flags & flag_backup, 0);
  EXPECT_EQ(h.compressed_size, 2u);
}

TEST_F(TransactionTest, TheArchiveIsLeftOutOfItsOwnFileListUnderAnyName) {
  std::ofstream("TEST.EKV") << "archive";
  // A hard link is the same file under an unrelated name, so comparing names alone would let it
  // through.
  fs::create_hard_link("TEST.EKV", "OTHER.EKV");
  std::ofstream("KEEP.TXT") << "file";
  // Must come before the names are added, since the archive is dropped while the list is being
  // filled; of the four names offered, only KEEP.TXT stays.
  hide_archive(ctx_);
  for (const char* name : {"KEEP.TXT", "OTHER.EKV", "TEST.EKV", "test.ekv"}) {
    select::name_store_add(lists_.file_list, nullptr, name, nullptr, messages_);
  }
  unhide_archive(ctx_);
  ASSERT_EQ(lists_.file_list.count(), 1);
  EXPECT_EQ(lists_.file_list.full_name(0), "KEEP.TXT");
  EXPECT_FALSE(run_.transaction.archive_hidden);
}

TEST_F(TransactionTest, AnUpdateHoldsTheArchiveLock) {
  std::ofstream("TEST.EKV") << "archive";
  auto first = open_locked_archive(ctx_, "rb+");
  ASSERT_TRUE(first);
  // The lock also holds against a second open in the same process, which gets an empty pointer;
  // closing the first handle releases it.
  EXPECT_FALSE(open_locked_archive(ctx_, "rb+"));
  first.reset();
  EXPECT_TRUE(open_locked_archive(ctx_, "rb+"));
}

TEST_F(TransactionTest, ANewArchiveNeverReplacesAFileThatTookItsName) {
  run_.command = 'A';
  run_.archive_name = "NEW.EKV";
  ASSERT_TRUE(start_temp_archive(ctx_));
  // There is no input archive to read a header from, so one is made from scratch.
  new_archive_header(header_, run_.archive_name, test::sample_mtime, false);
  ASSERT_TRUE(prepare_archive_header(ctx_));
  write_archive_header(ctx_);
  run_.archive.files_done = 1;
  // Created only after the temporary archive was started, so the name was still free then and the
  // clash shows up at the final rename.
  std::ofstream("NEW.EKV") << "someone else's";
  try {
    finish_temp_archive(ctx_, nullptr);
    FAIL() << "installed over another file";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.message(), "Can't rename EKVTEMP.$00 to NEW.EKV");
  }
  // Called by hand because the test caught the exception. It must spare the temporary archive.
  transaction_exit_handler(ctx_);
  std::string other;
  std::getline(std::ifstream("NEW.EKV"), other);
  EXPECT_EQ(other, "someone else's");
  // The temporary archive holds the only copy of the work, and it is whole.
  ASSERT_TRUE(fs::exists("EKVTEMP.$00"));
  const test::Bytes kept = read_file("EKVTEMP.$00");
  // Stepping back four bytes from the end is valid only if there are that many, and read_file may
  // return none.
  ASSERT_GE(kept.size(), 4u);
  // These closing bytes show that the archive was completed before the rename failed.
  EXPECT_EQ(test::Bytes(kept.end() - 4, kept.end()), (test::Bytes{0x60, 0xEA, 0, 0}));
}

}  // namespace
}  // namespace ekv::format
