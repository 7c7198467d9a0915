// The kinds of file errors, and how a prefix keeps them.
#include "common/files.h"

#include <gtest/gtest.h>

#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

TEST(FileErrorKind, AMissingFileIsNotFoundAndAnOversizedOneTooLarge) {
  TempHome home;
  auto missing = read_regular_file(home.path() / "missing", 100);
  // ASSERT rather than EXPECT, because the next line reads error(), which needs a result without a
  // value.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

  // One byte over the limit of 100 is enough to be refused.
  write_text_file(home.path() / "big", std::string(101, 'a'));
  auto big = read_regular_file(home.path() / "big", 100);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ErrorKind::TooLarge);

  auto folder = read_regular_file(home.path(), 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::Other);  // not a regular file
}

TEST(ErrorPrefix, KeepsTheKind) {
  const Error inner = make_error("no answer within 1 s", ErrorKind::Timeout);
  // Only the text may change: a caller that acts on Timeout must still recognise it after the
  // prefix is added.
  const Error outer = with_prefix("cleanup: ", inner);
  EXPECT_EQ(outer.message, "cleanup: no answer within 1 s");
  EXPECT_EQ(outer.kind, ErrorKind::Timeout);
  // Without a kind argument, make_error falls back to Other.
  EXPECT_EQ(make_error("plain").kind, ErrorKind::Other);
}

}  // namespace
}  // namespace sorrelvane
