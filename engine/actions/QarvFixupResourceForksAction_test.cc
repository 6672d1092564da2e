/*
 * Builds a restored folder whose items have "._" companion files beside them, runs
 * QarvFixupResourceForksAction on it, and checks the results on disk. The helpers serialise a
 * QarvAppleDouble and read back attributes and dates without following links. Valid companions
 * must become extended attributes on their items and then be deleted. Companions that are
 * orphaned, truncated, for a link, or reached through a link must be left alone. The run must
 * record one non-fatal error and leave the folders' dates unchanged.
 */
#include "QarvFixupResourceForksAction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "QarvAppleDouble.h"
#include "QarvLocalFSObjectInfo.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;
using storage_test::writeFile;

// Serialises a whole companion by reading size() bytes into a buffer that is already that size; an
// empty `fork` gives a companion with no resource fork.
std::string companionBytes(const std::string& finder, const std::string& fork) {
  QarvAppleDouble companion(QarvFinderInfo::fromXattr({finder.begin(), finder.end()}), fork);
  std::string out(companion.size(), '\0');
  companion.read(out.data(), out.size());
  return out;
}

// Uses lgetxattr, so a link's own attributes are read, not its target's; any failure, an absent
// attribute included, gives nullopt. Values over 64 KiB are not read.
std::optional<std::string> xattr(const std::string& path, const char* name) {
  char value[65536];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

// Uses lstat, so a link counts as existing even when its target does not.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The lstat result is not checked: on failure the zeroed stat gives a zero time.
timespec modified(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mtim;
}

// Each Finder info value is 32 bytes: 8 + 24, and 8 + 2 + 22 for the folder one.
const std::string kFileFinder = "TEXTttxt"s + std::string(24, '\0');
const std::string kFolderFinder = std::string(8, '\0') + "\x40\x00"s + std::string(22, '\0');
const std::string kLinkFinder = "LINKLINK"s + std::string(24, '\0');

TEST(FixupResourceForksAction, CompanionsBecomeAttributesAndGoWhileBadOnesAndLinksAreLeftAlone) {
  TestTempDir dir, outside;
  const std::string root = dir.file("restored");
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
  writeFile(root + "/a", "data");
  // The `s` suffix keeps the embedded NUL, so the fork is all 9 bytes.
  writeFile(root + "/._a", companionBytes(kFileFinder, "RSRC\0fork"s));
  writeFile(root + "/sub/b", "data");
  writeFile(root + "/sub/._b", companionBytes(kFileFinder, ""));
  writeFile(root + "/._sub", companionBytes(kFolderFinder, ""));
  writeFile(root + "/._orphan", companionBytes(kFileFinder, ""));
  writeFile(root + "/bad", "data");
  // Cut to 60 bytes, this companion cannot be read whole; it is the source of the expected EINVAL
  // error.
  writeFile(root + "/._bad", companionBytes(kFileFinder, "").substr(0, 60));
  ASSERT_EQ(::symlink("a", (root + "/lnk").c_str()), 0);
  // A link with a companion: the link gets no attributes and `._lnk` must stay.
  writeFile(root + "/._lnk", companionBytes(kLinkFinder, ""));
  // A link to a folder elsewhere: nothing there may be touched.
  writeFile(outside.file("x"), "data");
  writeFile(outside.file("._x"), companionBytes(kLinkFinder, ""));
  // `away` leads outside the tree; the action must not follow it to `x` or `._x`.
  ASSERT_EQ(::symlink(outside.path().c_str(), (root + "/away").c_str()), 0);
  // Dates are taken before the run so that the deletions can be shown not to change them.
  const timespec rootDates = modified(root), subDates = modified(root + "/sub");

  auto folder = QarvLocalFSObjectInfo::createWithPath(root);
  QarvFixupResourceForksAction action(folder.get());
  EXPECT_EQ(action.getTypeId(), 1200);
  EXPECT_EQ(action.weight(), QarvActionWeightFolderUpdate);
  EXPECT_FALSE(action.shouldCountInStats());
  EXPECT_EQ(action.getActionAttributedStringFileName(), "UpdateFldrInfoRight");
  action.run();

  EXPECT_EQ(xattr(root + "/a", QarvFinderInfo::kXattrName), kFileFinder);
  EXPECT_EQ(xattr(root + "/a", QarvResourceForkXattrName), "RSRC\0fork"s);
  EXPECT_EQ(xattr(root + "/sub/b", QarvFinderInfo::kXattrName), kFileFinder);
  // An empty fork must not create a resource fork attribute.
  EXPECT_EQ(xattr(root + "/sub/b", QarvResourceForkXattrName), std::nullopt);
  EXPECT_EQ(xattr(root + "/sub", QarvFinderInfo::kXattrName), kFolderFinder);
  for (const char* gone : {"/._a", "/sub/._b", "/._sub"}) EXPECT_FALSE(exists(root + gone)) << gone;
  // `._orphan` has no item named `orphan` to attach to, so it stays.
  for (const char* kept : {"/._orphan", "/._bad", "/._lnk"}) EXPECT_TRUE(exists(root + kept)) << kept;
  EXPECT_EQ(xattr(root + "/bad", QarvFinderInfo::kXattrName), std::nullopt);
  EXPECT_TRUE(exists(outside.file("._x")));
  EXPECT_EQ(xattr(outside.file("x"), QarvFinderInfo::kXattrName), std::nullopt);
  // Removing companions leaves the folders' dates as the restore set them.
  EXPECT_EQ(modified(root).tv_sec, rootDates.tv_sec);
  EXPECT_EQ(modified(root).tv_nsec, rootDates.tv_nsec);
  EXPECT_EQ(modified(root + "/sub").tv_nsec, subDates.tv_nsec);

  // The failure of `._bad` is not fatal, so run() records it on the action instead of throwing it,
  // and the other items are still done.
  ASSERT_TRUE(action.getError());
  EXPECT_EQ(action.getError()->getQarvErrorCode(), QarvErrorResourceForksNotFixed);
  EXPECT_FALSE(action.getError()->isFatal());
  EXPECT_EQ(action.getError()->getOSErrorCode(), EINVAL);
  EXPECT_NE(std::string(action.getError()->what()).find("._bad"), std::string::npos);
}

TEST(FixupResourceForksAction, AFolderWithoutALocalPathIsAnItemError) {
  TestTempDir dir;
  // Gives an object for a path that was never created, so the action has no local folder to walk.
  auto gone = QarvLocalFSObjectInfo::createWithPathEvenIfMissing(dir.file("never"));
  QarvFixupResourceForksAction action(gone.get());
  action.run();
  ASSERT_TRUE(action.getError());
  EXPECT_EQ(action.getError()->getQarvErrorCode(), QarvErrorOperationFailed);
}

}  // namespace
