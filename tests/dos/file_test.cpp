// Streams: DOS text mode, update streams, byte reads, fault injection.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "dos/dos_attributes.h"
#include "dos/dos_fault.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "dos/dos_settings.h"
#include "tests/dos/dos_test_support.h"

namespace ekv::dos {
namespace {

using testing::read_bytes;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_bytes;

std::string read_all(File& file) {
  std::string text;
  char piece[7];  // small pieces, so reads cross the buffer edge often
  for (size_t n; (n = file.read(piece, sizeof piece)) > 0;) text.append(piece, n);
  return text;
}

TEST(TextMode, ReadingTranslatesLineEnds) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"CR LF becomes LF", "a\r\nb\r\n", "a\nb\n"},
      {"a lone CR stays", "a\rb\r", "a\rb\r"},
      {"CR CR LF keeps the first CR", "a\r\r\nb", "a\r\nb"},
      {"Ctrl-Z ends the text", std::string("ab\x1A" "cd", 5), "ab"},
      {"CR before Ctrl-Z stays", std::string("a\r\x1A\n", 4), "a\r"},
      {"a bare LF stays", "a\nb", "a\nb"},
  };
  ScratchDir dir;
  Settings settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir.host("t.txt"), c.bytes);
    // A 16-byte buffer puts a CR LF pair across the buffer edge.
    for (size_t buffer : {16u, 4096u}) {
      auto file = open_file(settings, dir.dos("T.TXT"), "r");
      ASSERT_TRUE(file);
      file->set_buffer_size(buffer);
      EXPECT_EQ(read_all(*file), c.text);
      EXPECT_TRUE(file->eof());
      EXPECT_FALSE(file->error());
    }
  }
  // A CR LF pair split by the buffer edge.
  write_bytes(dir.host("edge.txt"), std::string(15, 'x') + "\r\n" + "y");
  auto file = open_file(settings, dir.dos("EDGE.TXT"), "rt");
  file->set_buffer_size(16);
  EXPECT_EQ(read_all(*file), std::string(15, 'x') + "\ny");
}

TEST(TextMode, WritingAndSwitching) {
  ScratchDir dir;
  Settings settings;
  auto file = open_file(settings, dir.dos("OUT.TXT"), "w");
  ASSERT_TRUE(file);
  file->set_buffer_size(16);
  const std::string text = "line one\nline two\n\n" + std::string(40, 'z') + "\n";
  EXPECT_EQ(file->write(text.data(), text.size()), text.size());
  file->set_text_mode(false);
  file->puts("raw\n");
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_bytes(dir.host("OUT.TXT")),
            "line one\r\nline two\r\n\r\n" + std::string(40, 'z') + "\r\nraw\n");

  auto binary = open_file(settings, dir.dos("OUT.TXT"), "rb");
  char line[12];
  ASSERT_TRUE(binary->gets(line, sizeof line));
  EXPECT_STREQ(line, "line one\r\n");
  binary->set_text_mode(true);
  ASSERT_TRUE(binary->gets(line, 6));
  EXPECT_STREQ(line, "line ");
  ASSERT_TRUE(binary->gets(line, sizeof line));
  EXPECT_STREQ(line, "two\n");
}

// tell() follows the stream's own reads, writes and seeks: buffered and
// direct reads, a write after a read, seeks from the end, and appending
// writes, which land at the end wherever the stream stood.
TEST(UpdateStream, TellFollowsEveryKindOfMove) {
  ScratchDir dir;
  Settings settings;
  const std::string data(10000, 'd');
  write_bytes(dir.host("BIG.DAT"), data);
  auto file = open_file(settings, dir.dos("BIG.DAT"), "rb+");
  ASSERT_TRUE(file);
  std::vector<char> piece(9000);
  ASSERT_EQ(file->read(piece.data(), 10), 10u);  // through the buffer
  EXPECT_EQ(file->tell(), 10);
  ASSERT_EQ(file->read(piece.data(), 9000), 9000u);  // partly straight into the caller's buffer
  EXPECT_EQ(file->tell(), 9010);
  file->puts("W");
  EXPECT_EQ(file->tell(), 9011);
  ASSERT_TRUE(file->seek(-100, SeekOrigin::end));
  EXPECT_EQ(file->tell(), 9900);
  ASSERT_EQ(file->read(piece.data(), 200), 100u);
  EXPECT_EQ(file->tell(), 10000);
  file->close();

  auto log = open_file(settings, dir.dos("BIG.DAT"), "ab+");
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->seek(0));
  EXPECT_EQ(log->getc(), 'd');
  EXPECT_EQ(log->tell(), 1);
  log->puts("end");
  EXPECT_EQ(log->tell(), 10003);
  log->puts("!");
  EXPECT_EQ(log->tell(), 10004);
}

TEST(UpdateStream, MixesReadsWritesAndSeeks) {
  ScratchDir dir;
  Settings settings;
  auto file = open_file(settings, dir.dos("ARC.EKV"), "wb+");
  ASSERT_TRUE(file);
  file->set_buffer_size(16);
  const std::string data = "0123456789abcdefghijklmnopqrstuvwxyz";
  ASSERT_EQ(file->write(data.data(), data.size()), data.size());
  EXPECT_EQ(file->tell(), 36);
  ASSERT_TRUE(file->seek(4));
  char four[4];
  ASSERT_EQ(file->read(four, 4), 4u);
  EXPECT_EQ(std::string(four, 4), "4567");
  // A write right after a read lands where the read stopped.
  file->puts("XY");
  EXPECT_EQ(file->tell(), 10);
  EXPECT_EQ(file->getc(), 'a');
  ASSERT_TRUE(file->seek(-2, SeekOrigin::end));
  EXPECT_EQ(file->getc(), 'y');
  ASSERT_TRUE(file->seek(1, SeekOrigin::current));
  EXPECT_EQ(file->getc(), -1);
  EXPECT_TRUE(file->eof());
  EXPECT_EQ(file->size(), 36);
  ASSERT_TRUE(file->truncate(12));
  EXPECT_EQ(file->size(), 12);
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_bytes(dir.host("ARC.EKV")), "01234567XYab");

  // Append mode writes at the end whatever the position.
  auto append = open_file(settings, dir.dos("arc.ekv"), "ab");
  append->puts("!");
  append->close();
  EXPECT_EQ(read_bytes(dir.host("ARC.EKV")), "01234567XYab!");
  // 'r' never creates, 'w' truncates, a mode without r/w/a is refused.
  EXPECT_FALSE(open_file(settings, dir.dos("NONE"), "rb"));
  EXPECT_FALSE(open_file(settings, dir.dos("ARC.EKV"), "xb"));
  EXPECT_FALSE(open_file(settings, dir.dos(""), "rb")) << "a directory is not a file";
}

// Writing behind (each megabyte sent on to be written as it is completed)
// leaves the file as plain writing does, through seeks back over what was
// sent on, rewrites there and a truncation.
TEST(UpdateStream, WritingBehindGivesTheSameFile) {
  ScratchDir dir;
  Settings settings;
  std::string expected;
  for (const char* name : {"PLAIN", "BEHIND"}) {
    auto file = open_file(settings, dir.dos(name), "wb+");
    ASSERT_TRUE(file);
    if (std::string(name) == "BEHIND") file->write_behind();
    std::string piece(300000, '\0');
    for (int round = 0; round < 12; ++round) {
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + (i * 7 + round) % 26);
      ASSERT_EQ(file->write(piece.data(), piece.size()), piece.size());
      if (round % 4 == 3) {
        // Back over the start of what was written, as a header rewrite does.
        const int64_t end = file->tell();
        ASSERT_TRUE(file->seek(end - 1000000 + 17 * round));
        file->puts("REWRITTEN");
        ASSERT_TRUE(file->seek(end));
      }
    }
    ASSERT_TRUE(file->truncate(3456789));
    ASSERT_TRUE(file->sync());
    ASSERT_TRUE(file->close());
    const std::string written = read_bytes(dir.host(name));
    ASSERT_EQ(written.size(), 3456789u);
    if (expected.empty()) {
      expected = written;
    } else {
      EXPECT_TRUE(written == expected);
    }
  }
}

// A seek to a position among the bytes the last read brought in is made in
// the buffer: every later read, write and tell must behave as after a real
// seek, also after a read straight into the caller's buffer (which leaves
// the buffer's old bytes behind) and at the end of the data.
TEST(UpdateStream, SeeksAmongBufferedBytesActAsRealSeeks) {
  ScratchDir dir;
  Settings settings;
  std::string data(100, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('!' + i % 90);
  write_bytes(dir.host("DATA"), data);
  auto file = open_file(settings, dir.dos("DATA"), "rb+");
  ASSERT_TRUE(file);
  file->set_buffer_size(16);
  ASSERT_EQ(file->getc(), data[0]);  // the buffer holds bytes 0-15
  struct Step {
    int64_t to;
    int64_t read;  // bytes read after the seek
  };
  const Step steps[] = {{10, 3}, {2, 1},  {16, 2}, {17, 40}, {45, 2}, {0, 40},
                        {30, 2}, {60, 1}, {5, 95}, {99, 1},  {100, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.to);
    ASSERT_TRUE(file->seek(step.to));
    EXPECT_EQ(file->tell(), step.to);
    std::string got(static_cast<size_t>(step.read) + 1, '?');
    EXPECT_EQ(file->read(got.data(), got.size() - 1), got.size() - 1);
    got.pop_back();
    EXPECT_EQ(got, data.substr(static_cast<size_t>(step.to), got.size()));
    EXPECT_EQ(file->tell(), step.to + step.read);
  }
  ASSERT_EQ(file->getc(), -1);
  EXPECT_TRUE(file->eof());
  ASSERT_TRUE(file->seek(97));
  EXPECT_FALSE(file->eof()) << "a seek ends the end of the data";
  EXPECT_EQ(file->getc(), data[97]);
  ASSERT_TRUE(file->seek(52));
  file->puts("W");  // lands at the position sought, not where the buffer ends
  EXPECT_EQ(file->tell(), 53);
  EXPECT_EQ(file->getc(), data[53]);
  ASSERT_TRUE(file->close());
  data[52] = 'W';
  EXPECT_EQ(read_bytes(dir.host("DATA")), data);
}

TEST(ByteReads, LowByteFirstAndFatalAtTheEnd) {
  ScratchDir dir;
  Settings settings;
  write_bytes(dir.host("h"), std::string("\x34\x12\x78\x56\x34\x12\x01", 7));
  auto file = open_file(settings, dir.dos("H"), "rb");
  EXPECT_EQ(read_word(*file), 0x1234);
  EXPECT_EQ(read_long(*file), 0x12345678u);
  EXPECT_EQ(read_byte(*file), 1);
  try {
    read_byte(*file);
    FAIL() << "read past the end succeeded";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.message(), "Can't read file or unexpected end of file");
  }
  EXPECT_THROW(open_or_fatal(settings, dir.dos("MISSING"), "rb"), RunExit);
}

TEST(OpenOrFatal, ClearsAttributesWithHa) {
  ScratchDir dir;
  Settings settings;
  write_bytes(dir.host("ro"), "x");
  auto read_only = open_file(settings, dir.dos("RO"), "rb");
  ASSERT_TRUE(read_only);
  read_only->close();
  ASSERT_EQ(set_attributes(dir.dos("RO"), 0x01), 0);
  EXPECT_FALSE(open_file(settings, dir.dos("RO"), "wb")) << "read-only refuses writing";
  EXPECT_THROW(open_or_fatal(settings, dir.dos("RO"), "ab"), RunExit);
  Settings ha;
  ha.clear_attributes = true;
  auto file = open_or_fatal(ha, dir.dos("RO"), "ab");
  ASSERT_TRUE(file);
}

TEST(FaultInjection, FailsTheChosenCall) {
  ScratchDir dir;
  FaultInjector faults;
  Settings settings;
  settings.faults = &faults;

  faults.arm(FaultKind::write, 2, FaultError::disk_full);
  auto file = open_file(settings, dir.dos("F"), "wb");
  file->set_buffer_size(16);
  const std::string block(16, 'b');
  EXPECT_EQ(file->write(block.data(), 16), 16u);  // first low-level write
  EXPECT_LT(file->write(block.data(), 16), 16u);  // second: disk full
  EXPECT_TRUE(file->error());
  EXPECT_EQ(file->last_errno(), ENOSPC);
  EXPECT_FALSE(file->close());
  EXPECT_EQ(faults.calls(FaultKind::write), 2u);

  faults.clear();
  ASSERT_TRUE(faults.parse("read:1:eio,delete:1:enospc,rename:1:eio,fsync:1:eio,close:1:eio"));
  auto in = open_file(settings, dir.dos("F"), "rb");
  EXPECT_EQ(in->getc(), -1);
  EXPECT_EQ(in->last_errno(), EIO);
  EXPECT_FALSE(in->sync());
  EXPECT_FALSE(in->close());
  EXPECT_EQ(delete_file(settings, dir.dos("F")), -1);
  EXPECT_THROW(rename_file(settings, dir.dos("F"), dir.dos("G")), RunExit);
  EXPECT_EQ(delete_file(settings, dir.dos("F")), 0) << "only the k-th call fails";

  faults.clear();
  faults.arm(FaultKind::seek, 1, FaultError::io_error);
  auto seeker = open_file(settings, dir.dos("S"), "wb+");
  EXPECT_FALSE(seeker->seek(0));
  EXPECT_TRUE(seeker->seek(0));
}

TEST(FaultInjection, ParsesTheEnvironmentText) {
  const char* bad[] = {"write", "write:0:enospc", "write:2:full", "disk:1:eio", "write:1:eio,", ":1:eio"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    FaultInjector faults;
    EXPECT_FALSE(faults.parse(text));
  }
  ScopedEnv env("EKV_FAULT", "write:3:enospc");
  FaultInjector faults;
  ASSERT_TRUE(faults.load_from_environment());
  EXPECT_EQ(faults.next_call(FaultKind::write), 0);
  EXPECT_EQ(faults.next_call(FaultKind::write), 0);
  EXPECT_EQ(faults.next_call(FaultKind::write), ENOSPC);
  EXPECT_EQ(faults.next_call(FaultKind::write), 0);
}

}  // namespace
}  // namespace ekv::dos
