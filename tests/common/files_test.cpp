// The kinds of file errors, and how a prefix keeps them; private files and
// folders whatever the umask.
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {
namespace {

// Checks the file helpers on real files in a temporary home: which error kind a failed read
// carries, and which permission bits new and claimed entries end up with. The permission tests set
// up a loose starting point, an open umask or an open folder, and then read the bits back with
// mode_of, which does not follow links. Each test has its own TempHome, so none depends on what
// another left behind.
TEST(FileErrorKind, AMissingFileIsNotFoundAndAnOversizedOneTooLarge) {
  TempHome home;
  auto missing = read_regular_file(home.path() / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

  // One byte over the limit of 100 passed to the read below.
  write_text_file(home.path() / "big", std::string(101, 'a'));
  auto big = read_regular_file(home.path() / "big", 100);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ErrorKind::TooLarge);

  auto folder = read_regular_file(home.path(), 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::Other);  // not a regular file
}

// The prefix changes the message only, so callers can still act on the kind; without a given kind
// an error is Other.
TEST(ErrorPrefix, KeepsTheKind) {
  const Error inner = make_error("no answer within 1 s", ErrorKind::Timeout);
  const Error outer = with_prefix("cleanup: ", inner);
  EXPECT_EQ(outer.message, "cleanup: no answer within 1 s");
  EXPECT_EQ(outer.kind, ErrorKind::Timeout);
  EXPECT_EQ(make_error("plain").kind, ErrorKind::Other);
}

TEST(PrivateFiles, AreTheUsersAloneUnderAUmaskOf000) {
  TempHome home;
  // With a mask of 0 the kernel removes no bits, so 0700 and 0600 can only come from the helpers
  // themselves.
  ScopedUmask open_mask(0);
  const auto folder = home.path() / "a/b/c";
  ASSERT_TRUE(create_private_folders(folder));
  for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(home.path() / made), 0700u) << made;
  EXPECT_EQ(mode_of(home.path()), 0700u) << "a folder that was there stays as it was";

  ASSERT_TRUE(replace_file_atomically(folder / "whole", "text"));
  auto piecewise = OutputFile::create(folder / "pieces");
  ASSERT_TRUE(piecewise);
  // The second file is still open and unwritten here: it must be private from its creation, not
  // only once finished.
  EXPECT_EQ(mode_of(folder / "whole"), 0600u);
  EXPECT_EQ(mode_of(folder / "pieces"), 0600u);

  // Neither level exists yet, and the parent must be made private too.
  ASSERT_TRUE(claim_private_folder(home.path() / "runtime/sorrelvane"));
  EXPECT_EQ(mode_of(home.path() / "runtime"), 0700u);
  EXPECT_EQ(mode_of(home.path() / "runtime/sorrelvane"), 0700u);
}

TEST(PrivateFiles, AClaimedFolderIsMadePrivateButALinkInItsPlaceIsRefused) {
  TempHome home;
  const auto open_folder = home.path() / "open";
  std::filesystem::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  ASSERT_TRUE(claim_private_folder(open_folder));
  EXPECT_EQ(mode_of(open_folder), 0700u);

  const auto elsewhere = home.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  std::filesystem::create_directory_symlink(elsewhere, home.path() / "linked");
  auto claimed = claim_private_folder(home.path() / "linked");
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().message.find("not a folder of its own"), std::string::npos) << claimed.error().message;
  // A chmod through the link would have left 0700 here.
  EXPECT_EQ(mode_of(elsewhere), 0755u) << "what the link points to is never changed";

  write_text_file(home.path() / "file", "x");
  EXPECT_FALSE(claim_private_folder(home.path() / "file"));
}

}  // namespace
}  // namespace sorrelvane
