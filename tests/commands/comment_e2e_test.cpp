// Commands C and N end to end, and -z on another changing command: which
// comments are asked for, what the answers and comment files do to the
// archive, and that a run that changes nothing leaves it untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/edits_archive.h"

namespace ekv::test {
namespace {

using e2e::RunOptions;
using e2e::Sandbox;
using Names = std::vector<std::string>;

RunOptions typed(const std::string& text) {
  RunOptions o;
  o.stdin_text = text;
  return o;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Comments in archive order: A.TXT, B.TXT, C.TXT, SUB\D.TXT for the sample archive, where B alone
// has one at the start. Tests compare the full list, so a change to a member that was not selected
// fails too.
std::vector<std::string> comments(const ArchiveContents& a) {
  std::vector<std::string> out;
  for (const ArchiveMember& m : a.members) out.push_back(m.comment);
  return out;
}

constexpr const char* kEntryHead = "Enter up to 25 comment lines for ";

// NUL as the comment file gives an empty comment without a prompt. Stripping still counts as one
// comment, and plain -z reaches the archive comment alone.
TEST(Comment, ArchiveCommentStrippedWithNul) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  auto r = box.run({"c", "-znul", "test"});
  EXPECT_EQ(r.status, 0);
  // The heading is expected without the archive comment here, because the comment being replaced
  // is shown under its own line. Where only members are edited, the tests pass it to updating_head
  // as a second argument.
  EXPECT_EQ(r.out, updating_head("TEST.EKV") +
                       "Current comment for TEST.EKV:\nThe archive.\n"
                       "    1 comment(s)\n");
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.comment, "");
  EXPECT_EQ(comments(a), (Names{"", "About B.\n", "", ""})) << "member comments stay";
}

// -jz applies to the members. All four are counted, even the three that had no comment to strip,
// so the total is 4 and not 1.
TEST(Comment, MemberCommentsStrippedWithNul) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  auto r = box.run({"c", "-jznul", "test"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, updating_head("TEST.EKV", "The archive.\n") +
                       "Current comment for A.TXT:\n"
                       "Current comment for B.TXT:\nAbout B.\n"
                       "Current comment for C.TXT:\n"
                       "Current comment for SUB\\D.TXT:\n"
                       "    4 comment(s)\n");
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  EXPECT_EQ(a.comment, "The archive.\n") << "-jz alone leaves the archive comment";
  EXPECT_EQ(comments(a), (Names{"", "", "", ""}));
  // The header gets shorter with its comment gone, which must not disturb the member's data.
  EXPECT_EQ(a.members[1].data, "bravo\n");
}

TEST(Comment, TypedAtThePrompt) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  // The archive comment first: an empty line keeps it. Then B's.
  auto r = box.run({"c", "test", "b.txt"}, typed("\nNew line one\nline two\n\n"));
  EXPECT_EQ(r.status, 0);
  // Piped input is not echoed, so no line break follows a prompt and the next text runs on
  // directly after it. B's entry shows three prompts for two lines, the third taking the empty
  // line that ends it.
  EXPECT_EQ(r.out, updating_head("TEST.EKV") +
                       "Current comment for TEST.EKV:\nThe archive.\n" + kEntryHead +
                       "TEST.EKV (C/R ends):\n01> "
                       "Current comment for B.TXT:\nAbout B.\n" +
                       kEntryHead + "B.TXT (C/R ends):\n01> 02> 03>     1 comment(s)\n");
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  EXPECT_EQ(a.comment, "The archive.\n");
  EXPECT_EQ(comments(a), (Names{"", "New line one\nline two\n", "", ""}));
}

TEST(Comment, QueryEachMember) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  // The answers are used up in the order of the questions: n skips A, y opens the entry for B, New
  // and an empty line fill it, and the two no lines skip C and SUB\D. A missing line would shift
  // the later answers to the wrong question.
  auto r = box.run({"c", "-jz", "-q", "test"}, typed("n\ny\nNew\n\nno\nno\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, updating_head("TEST.EKV", "The archive.\n") +
                       "Comment A.TXT? Comment B.TXT? Current comment for B.TXT:\nAbout B.\n" +
                       kEntryHead + "B.TXT (C/R ends):\n01> 02> " +
                       "Comment C.TXT? Comment SUB\\D.TXT?     1 comment(s)\n");
  EXPECT_EQ(comments(read_archive_file(box, "TEST.EKV")), (Names{"", "New\n", "", ""}));
}

TEST(Comment, OneBlankLineRemovesAComment) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  // The first line holds a space, so it counts as an entered line, unlike an empty one, which
  // would keep the old comment. The second, empty line ends the entry, and a comment of one blank
  // line becomes no comment.
  auto r = box.run({"c", "-jz", "test", "b.txt"}, typed(" \n\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    1 comment(s)\n"), std::string::npos) << r.out;
  EXPECT_EQ(comments(read_archive_file(box, "TEST.EKV")), (Names{"", "", "", ""}));
}

TEST(Comment, NothingEnteredLeavesTheArchiveUntouched) {
  Sandbox box;
  const Bytes original = abcd_archive();
  box.write("TEST.EKV", original);
  // Five empty lines: one for the archive comment and one for each of the four members.
  auto r = box.run({"c", "test"}, typed("\n\n\n\n\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    0 comment(s)\n"), std::string::npos) << r.out;
  // Comparing every byte, and the folder's listing after it, also catches a changed header or a
  // temporary file left behind.
  EXPECT_EQ(box.read("TEST.EKV"), as_text(original));
  EXPECT_EQ(box.list(), (Names{"TEST.EKV"}));
}

TEST(Comment, FromCommentFiles) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  box.write("NOTE.TXT", "Noted.\r\nTwice.\r\n");
  // -jz with a file: no questions; the archive comment is left alone.
  auto r = box.run({"c", "-jznote.txt", "test", "a.txt", "c.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  ArchiveContents a = read_archive_file(box, "TEST.EKV");
  // The CR LF pairs of the file become single line feeds. B and SUB\D were not named on the
  // command line and keep what they had.
  EXPECT_EQ(comments(a), (Names{"Noted.\nTwice.\n", "About B.\n", "Noted.\nTwice.\n", ""}));
  EXPECT_EQ(a.comment, "The archive.\n");

  // A first line starting with '!' at the prompt names the file.
  r = box.run({"c", "-jz", "test", "sub\\d.txt"}, typed("!note.txt\n"));
  EXPECT_EQ(r.status, 0) << r.out;
  // No 02> prompt follows: naming a file ends the entry at once.
  EXPECT_NE(r.out.find("SUB\\D.TXT (C/R ends):\n01>     1 comment(s)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(read_archive_file(box, "TEST.EKV").members[3].comment, "Noted.\nTwice.\n");
}

TEST(Comment, ArchiveCommentOnAnotherChangingCommand) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  box.write("NOTE.TXT", "Fresh.\n");
  auto r = box.run({"d", "-znote.txt", "test", "a.txt"});
  EXPECT_EQ(r.status, 0);
  // The comment is dealt with before the first member is deleted, yet its total comes after the
  // file total, and the two are counted apart.
  EXPECT_EQ(r.out, updating_head("TEST.EKV") +
                       "Current comment for TEST.EKV:\nThe archive.\n"
                       "Deleting A.TXT\n"
                       "    1 file(s)\n"
                       "    1 comment(s)\n");
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  EXPECT_EQ(a.comment, "Fresh.\n");
  EXPECT_EQ(a.names(), (Names{"B.TXT", "C.TXT", "SUB\\D.TXT"}));
}

TEST(Comment, ArchiveCommentOfANewArchive) {
  Sandbox box;
  box.write("A.TXT", "hello\n");
  box.write("NOTE.TXT", "Fresh.\n");
  auto r = box.run({"a", "-znote.txt", "new", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The archive does not exist yet, so there is no old comment to print below this line.
  EXPECT_NE(r.out.find("Creating archive  : NEW.EKV\nCurrent comment for NEW.EKV:\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    1 file(s)\n    1 comment(s)\n"), std::string::npos) << r.out;
  const ArchiveContents a = read_archive_file(box, "NEW.EKV");
  EXPECT_EQ(a.comment, "Fresh.\n");
  EXPECT_EQ(a.names(), (Names{"A.TXT"}));
}

TEST(Comment, MissingCommentFileChangesNothing) {
  Sandbox box;
  const Bytes original = abcd_archive();
  box.write("TEST.EKV", original);
  // The comment file cannot be opened, which must end the run before the archive is replaced: the
  // old bytes stay and no temporary file remains.
  auto r = box.run({"c", "-jznone.txt", "test"});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.out.find("\nCan't open NONE.TXT\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("TEST.EKV"), as_text(original));
  EXPECT_EQ(box.list(), (Names{"TEST.EKV"}));
}

TEST(Rename, NewNameWithAPath) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  auto r = box.run({"n", "test", "b.txt"}, typed("sub\\new.txt\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, updating_head("TEST.EKV", "The archive.\n") +
                       "Current filename: B.TXT\nEnter new filename (C/R skips):     1 file(s)\n");
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  // The renamed member keeps its place as the second one, and the typed name comes back in upper
  // case.
  ASSERT_EQ(a.names(), (Names{"A.TXT", "SUB\\NEW.TXT", "C.TXT", "SUB\\D.TXT"}));
  const ArchiveMember& m = a.members[1];
  EXPECT_EQ(m.name_pos, 4);
  EXPECT_EQ(m.header_flags & format::flag_slash_path, format::flag_slash_path);
  EXPECT_EQ(m.comment, "About B.\n");
  EXPECT_EQ(m.data, "bravo\n");
}

TEST(Rename, EmptyAnswerSkipsAndEndOfInputChangesNothing) {
  const Bytes original = abcd_archive();
  {
    Sandbox box;
    box.write("TEST.EKV", original);
    // Four answers, enough for each member of the archive. The second holds two blanks and is
    // expected to skip just like the empty ones.
    auto r = box.run({"n", "test", "*.txt"}, typed("\n  \n\n\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("    0 file(s)\n"), std::string::npos) << r.out;
    EXPECT_EQ(box.read("TEST.EKV"), as_text(original));
  }
  {
    Sandbox box;
    box.write("TEST.EKV", original);
    // One answer, then the input ends. A.TXT has been given its new name by then, but the next
    // question gets no answer, so the run fails with status 2 and the rename already accepted is
    // not kept either.
    auto r = box.run({"n", "test", "*.txt"}, typed("x.txt\n"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("\nCan't read file or unexpected end of file\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(box.read("TEST.EKV"), as_text(original));
    EXPECT_EQ(box.list(), (Names{"TEST.EKV"}));
  }
}

}  // namespace
}  // namespace ekv::test
