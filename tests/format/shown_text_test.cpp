#include "format/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ekv::format {
namespace {

TEST(WithControlsShown, ControlBytesAndDeleteBecomeQuestionMarks) {
  const std::string name = std::string("X\x1b]0;T\x07") + "\x7f" + "\t.TXT";
  EXPECT_EQ(with_controls_shown(name), "X?]0;T???.TXT");
  // Bytes from 128 up are names of the national code page: kept.
  EXPECT_EQ(with_controls_shown("CAF\x82.TXT"), "CAF\x82.TXT");
  EXPECT_EQ(with_controls_shown(""), "");
}

}  // namespace
}  // namespace ekv::format
