// The output path of a stored name: nothing may lead outside the base
// directory.
#include <gtest/gtest.h>

#include "commands/output_file.h"

namespace ekv::unpack {
namespace {

struct Case {
  const char* what;
  const char* stored;
  const char* path;  // "" when refused
};

// Stripping has to go on after the first hit: \D:\X loses a root, a drive and another root before
// X remains.
constexpr Case kCases[] = {
    {"plain name", "A.TXT", "A.TXT"},
    {"a path stays", "DOCS\\SUB\\A.TXT", "DOCS\\SUB\\A.TXT"},
    {"the root is dropped", "\\ETC\\PASSWD", "ETC\\PASSWD"},
    {"every leading separator is dropped", "\\\\/\\X", "X"},
    {"a drive and its root are dropped", "C:\\X.TXT", "X.TXT"},
    {"a drive without root", "C:X.TXT", "X.TXT"},
    {"drives after roots too", "\\D:\\X", "X"},
    {"a leading .\\ is dropped", ".\\.\\X", "X"},
    {"a dot inside a name is fine", "V1.0\\README", "V1.0\\README"},
    {"'..' as a prefix of a name is fine", "..X\\..Y", "..X\\..Y"},
    {"leading ..\\ is refused", "..\\X", ""},
    {"two levels up are refused", "..\\..\\X", ""},
    {"'..' inside is refused", "A\\..\\..\\X", ""},
    {"'/' separates too", "A/../../X", ""},
    {"root then ..", "\\..\\X", ""},
    {"bare name ..", "..", ""},
    {"bare name .", "A\\.", ""},
    {"nothing left", "C:\\", ""},
    {"an escape sequence is refused", "A\x1b[2J.TXT", ""},
    {"a bell is refused", "A\aB.TXT", ""},
    {"a backspace in a directory is refused", "D\bIR\\A.TXT", ""},
    {"a carriage return at the end is refused", "A.TXT\r", ""},
    {"empty", "", ""},
};

TEST(SafeRelativePath, Table) {
  for (const Case& c : kCases) {
    // Names the row in a failure, since the loop goes on after a mismatch.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(safe_relative_path(c.stored), c.path);
  }
}

}  // namespace
}  // namespace ekv::unpack
