/*
 * Exercises QarvLocalFSObjectInfo against real files made in a per-test temporary folder. It
 * covers folder listing, symbolic and hard links, pairwise and three-way comparison, attribute
 * copying, mount detection, alias resolution and Finder information. LocalObjectTest resets the
 * shared QarvStorageSettings around each test and turns a thrown QarvCopyObjectException into its
 * error number. LocalComparisonTest adds make, which writes a file with fixed content, mode and
 * times, and compare, which looks up the items named left and right from a new root object and
 * compares them. Tests that need root skip themselves otherwise.
 */
#include "QarvLocalFSObjectInfo.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <functional>

#include "LoopDevice.h"
#include "QarvFd.h"
#include "QarvLocalVolumeProbe.h"

#include "QarvStorageSettings.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

using namespace storage_test;

namespace {

// Fixture holding one temporary folder per test, plus helpers shared by every test here.
class LocalObjectTest : public ::testing::Test {
 public:
  // The settings object is process-wide, so it is reset on both ends; a test that flips
  // disablePermissionsDetection cannot then change the outcome of the next test.
  void SetUp() override { QarvStorageSettings::shared() = QarvStorageSettings(); }
  void TearDown() override { QarvStorageSettings::shared() = QarvStorageSettings(); }

  // Builds a new object for the temporary folder on each call, so each lookup after a change to
  // the disk starts from a fresh root object.
  QarvLocalFSObjectInfo::Ref root() { return QarvLocalFSObjectInfo::createWithPath(dir.path()); }
  // Runs work and returns the error number of any QarvCopyObjectException it throws, or 0 when
  // work returns normally. Exceptions of other types pass through to the test.
  static QarvErrorNumber errorOf(const std::function<void()>& work) {
    try {
      work();
    } catch (const QarvCopyObjectException& e) {
      return e.getQarvErrorCode();
    }
    return 0;
  }

  // Every path in these tests is built with dir.file or dir.path, so all files live under this
  // folder.
  TestTempDir dir;
};

TEST_F(LocalObjectTest, ListsEveryEntryOfALargeFolderSortedBytewise) {
  // There are 100000 generated names plus "B" and "a", so the listing must hold 100002 objects.
  constexpr int kCount = 100000;
  std::filesystem::create_directory(dir.file("big"));
  for (int i = 0; i < kCount; ++i) {
    // Each file is created empty and its descriptor closed at once, so the loop holds at most one
    // descriptor open.
    const int fd = ::open(dir.file("big/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // In byte order "B" (uppercase) sorts before "a" and every "f..." name, and "f99999" sorts after
  // every other "f" name. So "B" must come first and "f99999" last.
  writeFile(dir.file("big/B"), "");
  writeFile(dir.file("big/a"), "");
  auto folder = QarvLocalFSObjectInfo::createWithPath(dir.file("big"));
  std::vector<QarvFSObjectRef> list;
  bool gotItems = false;
  // With the second argument true, gotItems must come back true for a folder that lists
  // successfully.
  folder->getDirectoryContent(list, true, &gotItems);
  ASSERT_EQ(list.size(), static_cast<size_t>(kCount + 2));
  EXPECT_TRUE(gotItems);
  EXPECT_EQ(list.front()->getName(), "B");
  EXPECT_EQ(list.back()->getName(), "f99999");
  // The listing must already be in CompareQarvFSObjectInfo order; the test does no sorting of its
  // own.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const QarvFSObjectRef& a, const QarvFSObjectRef& b) {
    return CompareQarvFSObjectInfo(a.get(), b.get());
  }));
  EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](const QarvFSObjectRef& o) { return o->exists(); }));
}

TEST_F(LocalObjectTest, AFolderThatCannotBeListedIsAnErrorNeverAnEmptyListing) {
  if (!isRoot()) GTEST_SKIP() << "needs root to switch to another user";
  std::filesystem::create_directories(dir.file("closed"));
  writeFile(dir.file("closed/inside"), "x");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(dir.file("closed").c_str(), 0700);
  // Root creates the folder with mode 0700, so nobody is refused when reading it. The parent at
  // 0755 still lets nobody reach the path.
  const std::string answer = runAsNobody([&] {
    auto folder = QarvLocalFSObjectInfo::createWithPath(dir.file("closed"));
    std::vector<QarvFSObjectRef> list;
    // With the second argument true, the failure must surface as a QarvCopyObjectException.
    const QarvErrorNumber reported = errorOf([&] { folder->getDirectoryContent(list, true, nullptr); });
    // gotItems starts true so that the check below proves the call cleared it.
    bool gotItems = true;
    // With false, the same failure must not throw; an uncaught exception here would end the lambda
    // before the answer is built.
    folder->getDirectoryContent(list, false, &gotItems);
    // The results cross back from the other user as one string: error number, list size and
    // gotItems flag, separated by spaces.
    return std::to_string(reported) + " " + std::to_string(list.size()) + " " + std::to_string(gotItems);
  });
  // The list must still be empty after both calls, and gotItems must read 0.
  EXPECT_EQ(answer, "12001 0 0");
}

TEST_F(LocalObjectTest, ListingNeverFollowsASymbolicLinkBelowTheRoot) {
  std::filesystem::create_directories(dir.file("tree/sub"));
  std::filesystem::create_directories(dir.file("elsewhere/sub"));
  writeFile(dir.file("elsewhere/sub/secret"), "x");
  // The link inside tree points at a folder outside it, and that folder holds a file.
  std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("tree/link"));
  auto tree = QarvLocalFSObjectInfo::createWithPath(dir.file("tree"));
  QarvFSObjectRef link = childNamed(tree.get(), "link");
  ASSERT_TRUE(link);
  // The link must report itself as a symbolic link and not as the folder it points at.
  EXPECT_TRUE(link->isSymbolicLink());
  EXPECT_FALSE(link->isDirectory());

  // A folder listed earlier and replaced by a symbolic link since: its listing fails.
  QarvFSObjectRef sub = childNamed(tree.get(), "sub");
  // sub was found as a real folder before this point; afterwards the same path names a link to
  // elsewhere/sub.
  std::filesystem::remove(dir.file("tree/sub"));
  std::filesystem::create_directory_symlink(dir.file("elsewhere/sub"), dir.file("tree/sub"));
  std::vector<QarvFSObjectRef> list;
  // Listing through the earlier object must fail with QarvErrorListingFailed rather than list the
  // linked folder's contents.
  EXPECT_EQ(errorOf([&] { sub->getDirectoryContent(list, true, nullptr); }), QarvErrorListingFailed);
  EXPECT_TRUE(list.empty());
}

TEST_F(LocalObjectTest, IdentityOfHardLinksUsesTheFullDeviceAndNode) {
  writeFile(dir.file("one"), "x");
  ::link(dir.file("one").c_str(), dir.file("two").c_str());
  writeFile(dir.file("single"), "y");
  auto folder = root();
  QarvFSObjectRef one = childNamed(folder.get(), "one"), two = childNamed(folder.get(), "two");
  QarvFSObjectRef single = childNamed(folder.get(), "single");
  // The kernel's own stat of the path gives the inode and device numbers to check the identifier
  // against.
  struct stat st;
  ::stat(dir.file("one").c_str(), &st);
  EXPECT_TRUE(one->isHardLink());
  EXPECT_FALSE(single->isHardLink());
  // Both names of the linked file must give one identifier, and the two objects must count as
  // equal.
  EXPECT_EQ(one->hardLinkIdentifier(), two->hardLinkIdentifier());
  EXPECT_EQ(one->hardLinkIdentifier().node, st.st_ino);
  EXPECT_EQ(one->hardLinkIdentifier().device, st.st_dev);
  // The unlinked file has its own inode, so its identifier must differ.
  EXPECT_NE(one->hardLinkIdentifier(), single->hardLinkIdentifier());
  EXPECT_TRUE(one->isEqualTo(two.get()));
}

// Comparison of the source side (left) with the destination side (right).
class LocalComparisonTest : public LocalObjectTest {
 public:
  // writeFile takes the mode, and the chmod afterwards sets it exactly, since chmod is not masked
  // by the umask.
  void make(const std::string& side, const std::string& content, time_t modified, mode_t mode = 0644) {
    writeFile(dir.file(side), content, mode);
    ::chmod(dir.file(side).c_str(), mode);
    // Access and modification times are both set to the given seconds with zero nanoseconds.
    setTimes(dir.file(side), {modified, 0}, {modified, 0});
  }
  // Left is the source side and right the destination. Both are found from a new root object on
  // each call, so a comparison after a change sees the files as they now are.
  QarvCompareResult compare() {
    auto folder = root();
    return childNamed(folder.get(), "left")->compareWith(childNamed(folder.get(), "right").get());
  }
};

// Each case rebuilds left and right from nothing, then compares them; what names the failing case
// in the message.
TEST_F(LocalComparisonTest, TableOfPairs) {
  struct Case {
    const char* what;
    std::function<void(LocalComparisonTest&)> arrange;
    QarvCompareResult expected;
  } cases[] = {
      {"same", [](auto& t) { t.make("left", "abc", 1000); t.make("right", "abc", 1000); }, QarvCompareEqual},
      {"left newer", [](auto& t) { t.make("left", "abc", 1010); t.make("right", "abc", 1000); },
       QarvCompareLeftNewer},
      {"left older", [](auto& t) { t.make("left", "abc", 1000); t.make("right", "abc", 1010); },
       QarvCompareRightNewer},
      // The test folder's file system keeps nanoseconds: no tolerance.
      {"a second apart", [](auto& t) { t.make("left", "abc", 1001); t.make("right", "abc", 1000); },
       QarvCompareLeftNewer},
      {"a nanosecond apart",
       [](auto& t) {
         t.make("left", "abc", 1000);
         t.make("right", "abc", 1000);
         // This leaves right exactly one nanosecond later than left, and that alone must make
         // right newer.
         setTimes(t.dir.file("right"), {1000, 1}, {1000, 1});
       },
       QarvCompareRightNewer},
      {"same date, other content size", [](auto& t) { t.make("left", "abcd", 1000, 0600); t.make("right", "abc", 1000); },
       QarvCompareIncompatible},
      {"different size", [](auto& t) { t.make("left", "abcd", 1000); t.make("right", "abc", 1000); },
       QarvCompareIncompatible},
      {"different mode", [](auto& t) { t.make("left", "abc", 1000, 0600); t.make("right", "abc", 1000, 0644); },
       QarvCompareAttributesChanged},
      {"different Finder information",
       [](auto& t) {
         t.make("left", "abc", 1000);
         t.make("right", "abc", 1000);
         // Only left carries the attribute; content, size and dates match, so the difference must
         // show as an attribute change.
         setXattr(t.dir.file("left"), "user.com.apple.FinderInfo", std::string("TEXTttxt") + std::string(24, '\0'));
       },
       QarvCompareAttributesChanged},
      {"file against folder",
       [](auto& t) {
         t.make("left", "abc", 1000);
         // A folder named right against a file of the same date must be incompatible.
         std::filesystem::create_directory(t.dir.file("right"));
       },
       QarvCompareIncompatible},
      {"fifo against file",
       [](auto& t) {
         ::mkfifo(t.dir.file("left").c_str(), 0644);
         // The FIFO gets the file's date, so only the type of the two items differs.
         setTimes(t.dir.file("left"), {1000, 0}, {1000, 0});
         t.make("right", "", 1000);
       },
       QarvCompareIncompatible},
      {"links to the same target, other dates",
       [](auto& t) {
         ::symlink("target", t.dir.file("left").c_str());
         ::symlink("target", t.dir.file("right").c_str());
         // The two links differ only in the dates set here; an equal target text must be enough
         // for equality.
         setTimes(t.dir.file("left"), {5000, 0}, {5000, 0});
       },
       QarvCompareEqual},
      {"links to other targets",
       [](auto& t) {
         ::symlink("target", t.dir.file("left").c_str());
         ::symlink("other", t.dir.file("right").c_str());
       },
       QarvCompareIncompatible},
      {"link against file",
       [](auto& t) {
         ::symlink("target", t.dir.file("left").c_str());
         // The file's content equals the link's target text, so only the item type differs.
         t.make("right", "target", 1000);
       },
       QarvCompareIncompatible},
  };
  for (const Case& c : cases) {
    // remove_all also clears a folder, FIFO or link left by the previous case.
    std::filesystem::remove_all(dir.file("left"));
    std::filesystem::remove_all(dir.file("right"));
    // SetUp runs once for the whole table, so detection is set again before each case.
    QarvStorageSettings::shared().disablePermissionsDetection = false;
    c.arrange(*this);
    EXPECT_EQ(compare(), c.expected) << c.what;
  }
}

TEST_F(LocalComparisonTest, OwnersAreComparedOnlyWithPermissionDetection) {
  if (!isRoot()) GTEST_SKIP() << "needs root to give files other owners";
  make("left", "abc", 1000);
  make("right", "abc", 1000);
  // The right file gets another owner and group, so only ownership differs.
  ASSERT_EQ(::lchown(dir.file("right").c_str(), 1234, 1234), 0);
  QarvStorageSettings::shared().disablePermissionsDetection = false;
  // With permission detection on, the owner difference must count as an attribute change; with it
  // off, the pair must be equal.
  EXPECT_EQ(compare(), QarvCompareAttributesChanged);
  QarvStorageSettings::shared().disablePermissionsDetection = true;
  EXPECT_EQ(compare(), QarvCompareEqual);
}

// Metadata changed at the source without touching its modification time is an update, found
// through the change time; attributes only the copy carries are removed by the attribute copy.
TEST_F(LocalComparisonTest, MetadataChangesUnderTheSameDateAreFound) {
  // Applies an access ACL given in text form; check reports the failing path.
  auto setAcl = [](const std::string& path, const char* text) {
    acl_t acl = ::acl_from_text(text);
    check(acl && ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0, "acl_set_file " + path);
    ::acl_free(acl);
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& left)> change;
  } cases[] = {
      {"mode", [](const std::string& left) { ::chmod(left.c_str(), 0600); }},
      {"new attribute", [](const std::string& left) { setXattr(left, "user.added", "1"); }},
      {"Finder information",
       [](const std::string& left) { setXattr(left, "user.com.apple.FinderInfo", "TEXTttxt" + std::string(24, '\0')); }},
      {"attribute value", [](const std::string& left) { setXattr(left, "user.kept", "other"); }},
      {"attribute removed", [](const std::string& left) { ::lremovexattr(left.c_str(), "user.kept"); }},
      {"access list entry", [&](const std::string& left) { setAcl(left, "u::rw-,u:1234:r--,g::r--,m::rw-,o::---"); }},
      {"no-dump flag", [](const std::string& left) { setInodeFlags(left, inodeFlags(left) | FS_NODUMP_FL); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir.file("left"));
    std::filesystem::remove_all(dir.file("right"));
    // Every case starts from a left file with mode 0640, an extended attribute "user.kept" and an
    // ACL entry for user 1234.
    make("left", "abc", 1000, 0640);
    setXattr(dir.file("left"), "user.kept", "value");
    setAcl(dir.file("left"), "u::rw-,u:1234:rw-,g::r--,m::rw-,o::---");
    auto folder = root();
    // Right is made by the copy under test, so equality right after it shows the copy carried
    // everything the comparison looks at.
    childNamed(folder.get(), "left")->copyTo(folder.get(), "right", nullptr, nullptr);
    EXPECT_EQ(compare(), QarvCompareEqual) << c.what;
    // Each change alters metadata only; content and the modification time set by make stay as they
    // were.
    c.change(dir.file("left"));
    EXPECT_EQ(compare(), QarvCompareAttributesChanged) << c.what;
    QarvFSObjectRef left = childNamed(folder.get(), "left"), right = childNamed(folder.get(), "right");
    // An attribute copy alone must bring the pair back to equal.
    left->copyAttributesTo(right.get(), nullptr);
    EXPECT_EQ(compare(), QarvCompareEqual) << c.what;
  }
  // An attribute only the copy has makes no update on every run, and goes with the next attribute copy.
  setXattr(dir.file("right"), "user.only-in-copy", "x");
  // An attribute that only the copy has must not make the pair unequal.
  EXPECT_EQ(compare(), QarvCompareEqual);
  auto folder = root();
  childNamed(folder.get(), "left")->copyAttributesTo(childNamed(folder.get(), "right").get(), nullptr);
  // lgetxattr returns a negative value when the attribute is absent, so this shows the attribute
  // copy removed it.
  EXPECT_LT(::lgetxattr(dir.file("right").c_str(), "user.only-in-copy", nullptr, 0), 0);
}

TEST_F(LocalComparisonTest, TheTwoSecondToleranceHoldsOnlyWhereASideStoresCoarseTimes) {
  // ext4, tmpfs, XFS and Btrfs must count as keeping exact times. FAT, exFAT, NFS and SMB must
  // not.
  EXPECT_TRUE(QarvLocalVolumeProbe::keepsExactTimes(EXT4_SUPER_MAGIC));
  EXPECT_TRUE(QarvLocalVolumeProbe::keepsExactTimes(TMPFS_MAGIC));
  EXPECT_TRUE(QarvLocalVolumeProbe::keepsExactTimes(XFS_SUPER_MAGIC));
  EXPECT_TRUE(QarvLocalVolumeProbe::keepsExactTimes(BTRFS_SUPER_MAGIC));
  EXPECT_FALSE(QarvLocalVolumeProbe::keepsExactTimes(MSDOS_SUPER_MAGIC));
  EXPECT_FALSE(QarvLocalVolumeProbe::keepsExactTimes(EXFAT_SUPER_MAGIC));
  EXPECT_FALSE(QarvLocalVolumeProbe::keepsExactTimes(NFS_SUPER_MAGIC));
  EXPECT_FALSE(QarvLocalVolumeProbe::keepsExactTimes(SMB2_SUPER_MAGIC));
  if (!isRoot()) GTEST_SKIP() << "needs root to mount a FAT image";
  const std::string image = dir.file("fat.img"), mounted = dir.file("fat");
  writeFile(image, "");
  // Truncating to 16 << 20 bytes gives a 16 MiB image for mkfs.vfat to format.
  check(::truncate(image.c_str(), 16 << 20) == 0, "truncate");
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.vfat", image}).exitStatus, 0);
  std::filesystem::create_directory(mounted);
  QarvFd imageFd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  // The image is attached to a loop device so it can be mounted as a block device.
  LoopDevice loop = LoopDevice::attach(imageFd.get(), false);
  if (::mount(loop.path().c_str(), mounted.c_str(), "vfat", 0, nullptr) != 0) {
    // ENODEV from mount means the kernel has no vfat driver, so the test is skipped rather than
    // failed.
    if (errno == ENODEV) GTEST_SKIP() << "this kernel has no FAT driver";
    check(false, "mount");
  }
  // Left lives on the test folder with exact times, while right lives on the FAT mount.
  make("left", "abc", 1000000);
  writeFile(mounted + "/right", "abc");
  struct Case {
    time_t right;
    QarvCompareResult expected;
  } cases[] = {{1000000, QarvCompareEqual}, {1000001, QarvCompareEqual}, {1000004, QarvCompareRightNewer}};
  for (const Case& c : cases) {
    setTimes(mounted + "/right", {c.right, 0}, {c.right, 0});
    auto left = root(), fat = QarvLocalFSObjectInfo::createWithPath(mounted);
    EXPECT_EQ(childNamed(left.get(), "left")->compareWith(childNamed(fat.get(), "right").get()), c.expected) << c.right;
  }
  ::umount2(mounted.c_str(), MNT_DETACH);
}

TEST_F(LocalComparisonTest, ThreeWayComparisonAgainstTheRecordedState) {
  QarvStorageSettings::shared().disablePermissionsDetection = false;
  // The recorded date is built from the same 1000 seconds that make gives a side left unchanged.
  const double recordedDate = QarvAbsoluteTime({1000, 0});
  auto recordOf = [&](double date) {
    QarvRecordedAttributes record;
    record.modificationDate = date;
    // The recorded mode is a regular file with the 0644 that make uses by default.
    record.mode = S_IFREG | 0644;
    return record;
  };
  struct Case {
    const char* what;
    time_t left, right;
    std::optional<double> recorded;
    QarvCompareResult expected;
  } cases[] = {
      {"only the right changed", 1000, 1010, recordedDate, QarvCompareRightNewer},
      {"only the left changed", 1010, 1000, recordedDate, QarvCompareLeftNewer},
      {"both changed", 1020, 1010, recordedDate, QarvCompareIncompatible},
      {"no record, same", 1000, 1000, std::nullopt, QarvCompareEqual},
      {"no record, different", 1000, 1010, std::nullopt, QarvCompareIncompatible},
  };
  // make overwrites both files each case, so no state carries over between cases.
  for (const Case& c : cases) {
    make("left", "abc", c.left);
    make("right", "abc", c.right);
    auto folder = root();
    QarvFSObjectRef left = childNamed(folder.get(), "left"), right = childNamed(folder.get(), "right");
    // When there is no record, value_or(0) builds a record that is never used, and nullptr is
    // passed instead.
    QarvRecordedAttributes record = recordOf(c.recorded.value_or(0));
    EXPECT_EQ(left->compareWithDatabase(right.get(), c.recorded ? &record : nullptr), c.expected) << c.what;
  }
  // Same content: each side changed another Finder information byte since the last run.
  make("left", "abc", 1000);
  make("right", "abc", 1000);
  // Left sets byte 0 and right sets byte 1, so content and dates still match the record but both
  // sides changed their Finder information.
  setXattr(dir.file("left"), "user.com.apple.FinderInfo", std::string(1, 'L') + std::string(31, '\0'));
  setXattr(dir.file("right"), "user.com.apple.FinderInfo", std::string(1, '\0') + "R" + std::string(30, '\0'));
  auto folder = root();
  QarvRecordedAttributes record = recordOf(recordedDate);
  EXPECT_EQ(childNamed(folder.get(), "left")->compareWithDatabase(childNamed(folder.get(), "right").get(), &record),
            QarvCompareAttributesChanged);
}

// A record made from both items lets an unchanged pair pass without reading their extended
// attributes; any later change of those moves a change time and is still seen.
TEST_F(LocalComparisonTest, ExtendedAttributesChangedAfterTheRecordAreSeen) {
  QarvStorageSettings::shared().disablePermissionsDetection = false;
  const std::string finderInfo = "TEXTabcd" + std::string(24, '\0');
  struct Case {
    const char* what;
    std::function<void()> change;
    QarvCompareResult expected;
  } cases[] = {
      {"nothing changed", [] {}, QarvCompareEqual},
      {"the left Finder information",
       [&] { setXattr(dir.file("left"), "user.com.apple.FinderInfo", "TEXTwxyz" + std::string(24, '\0')); },
       QarvCompareLeftAttributesChanged},
      {"the right Finder information",
       [&] { setXattr(dir.file("right"), "user.com.apple.FinderInfo", "TEXTwxyz" + std::string(24, '\0')); },
       QarvCompareRightAttributesChanged},
      {"a resource fork on the right",
       [&] { setXattr(dir.file("right"), "user.com.apple.ResourceFork", "fork"); }, QarvCompareIncompatible},
  };
  for (const Case& c : cases) {
    // The left item first: the pair as a synchronisation leaves it, the copy written last.
    make("left", "abc", 1000);
    setXattr(dir.file("left"), "user.com.apple.FinderInfo", finderInfo);
    make("right", "abc", 1000);
    setXattr(dir.file("right"), "user.com.apple.FinderInfo", finderInfo);
    // The record is computed inside the block, so the objects that built it go out of scope before
    // change runs.
    QarvDBInfo made;
    {
      auto folder = root();
      QarvFSObjectRef left = childNamed(folder.get(), "left"), right = childNamed(folder.get(), "right");
      // catalogInfo belongs to the local class, hence the cast from the generic reference.
      const QarvDBInfo::Side leftSide = static_cast<QarvLocalFSObjectInfo*>(left.get())->catalogInfo();
      const QarvDBInfo::Side rightSide = static_cast<QarvLocalFSObjectInfo*>(right.get())->catalogInfo();
      made = QarvDBInfo::calculate(&leftSide, &rightSide);
    }
    // change runs after the record is made. With no change the pair must stay equal, and a change
    // must be reported for the side that made it.
    c.change();
    auto folder = root();
    const QarvRecordedAttributes record = made.recordedAttributes();
    EXPECT_EQ(childNamed(folder.get(), "left")->compareWithDatabase(childNamed(folder.get(), "right").get(), &record),
              c.expected)
        << c.what;
  }
}

TEST_F(LocalObjectTest, AMountedFileSystemInsideAFolderIsNotCopyable) {
  if (!isRoot()) GTEST_SKIP() << "needs root to mount";
  // Mounts a tmpfs at mnt for as long as this object lives.
  StorageTestTmpfs mount(dir.file("mnt"), 1 << 20);
  std::filesystem::create_directory(dir.file("plain"));
  auto folder = root();
  // The mount point must still read as a folder but must not be copyable, while the plain folder
  // is.
  EXPECT_FALSE(childNamed(folder.get(), "mnt")->canBeCopied());
  EXPECT_TRUE(childNamed(folder.get(), "plain")->canBeCopied());
  EXPECT_TRUE(childNamed(folder.get(), "mnt")->isDirectory());
}

TEST_F(LocalObjectTest, ResolvingAnAliasKeepsItsNameAndRefusesASecondAliasOfTheSameItem) {
  std::filesystem::create_directories(dir.file("real/inside"));
  ::symlink("real", dir.file("alias").c_str());
  ::symlink("real", dir.file("again").c_str());
  ::symlink("missing", dir.file("dangling").c_str());
  auto folder = root();
  QarvFSObjectRef alias = childNamed(folder.get(), "alias");
  // Resolution must return the same object, keep the alias's name, and make it act as the folder
  // it points at, with "inside" among its children.
  QarvFSObjectRef resolved = alias->resolveAlisases();
  EXPECT_EQ(resolved.get(), alias.get());
  EXPECT_EQ(alias->getName(), "alias");
  EXPECT_TRUE(alias->isDirectory());
  EXPECT_TRUE(childNamed(alias.get(), "inside"));
  QarvFSObjectRef dangling = childNamed(folder.get(), "dangling");
  // A link to a missing target must resolve without throwing and stay a symbolic link.
  dangling->resolveAlisases();
  EXPECT_TRUE(dangling->isSymbolicLink());
  // A second link to the folder already resolved through alias, under the same root object, must
  // be refused with QarvErrorAliasLoop.
  EXPECT_EQ(errorOf([&] { childNamed(folder.get(), "again")->resolveAlisases(); }), QarvErrorAliasLoop);
}

TEST_F(LocalObjectTest, FinderInformationGivesLabelAndVisibility) {
  writeFile(dir.file("shown"), "");
  writeFile(dir.file(".dotted"), "");
  writeFile(dir.file("labelled"), "");
  // Finder information is 32 bytes; bytes not set here stay zero.
  std::string finderInfo(32, '\0');
  finderInfo[9] = 0x0C;        // label 6
  finderInfo[8] = 0x40;        // invisible
  setXattr(dir.file("labelled"), "user.com.apple.FinderInfo", finderInfo);
  auto folder = root();
  EXPECT_FALSE(childNamed(folder.get(), "shown")->isInvisible());
  // A leading dot must make a name invisible with no attribute at all.
  EXPECT_TRUE(childNamed(folder.get(), ".dotted")->isInvisible());
  QarvFSObjectRef labelled = childNamed(folder.get(), "labelled");
  EXPECT_TRUE(labelled->isInvisible());
  EXPECT_EQ(labelled->getLabelNumber(), 6);
  // A virtual sub item for a name with no file behind it must report itself visible.
  EXPECT_FALSE(folder->copyVirtualSubItemWithName("missing")->isInvisible());
}

}  // namespace

// The resource fork and the finder information are read only when the item's attribute names list
// them; a list too long to take in one read leaves both to be read.
TEST_F(LocalObjectTest, ResourceForkAndFinderInformationAreFoundWhateverElseTheItemCarries) {
  // The Finder value is built through QarvFinderInfo so its invisible flag is set by the class
  // under test.
  QarvFinderInfo hidden;
  hidden.setFinderFlags(QarvFinderInfo::kInvisibleFlag);
  const std::vector<char> hiddenBytes = hidden.toXattr();
  const std::string finderValue(hiddenBytes.begin(), hiddenBytes.end());
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> xattrs;
    std::uint64_t rsrcForkSize;
    bool invisible;
  };
  std::vector<std::pair<std::string, std::string>> many;
  // Forty attributes with long names make the item's name list long, for the case the comment
  // above describes.
  for (int i = 0; i < 40; ++i) many.emplace_back("user.some-long-attribute-name-" + std::to_string(i), "v");
  // plus takes the list by value, so many itself stays unchanged for the plain "many" case.
  auto plus = [](auto list, std::initializer_list<std::pair<std::string, std::string>> more) {
    list.insert(list.end(), more);
    return list;
  };
  const std::vector<Case> cases = {
      {"plain", {}, 0, false},
      {"other", {{"user.other", "x"}}, 0, false},
      {"fork", {{"user.other", "x"}, {"user.com.apple.ResourceFork", std::string(300, 'r')}}, 300, false},
      {"hidden", {{"user.com.apple.FinderInfo", finderValue}}, 0, true},
      {"many", many, 0, false},
      {"many-both", plus(many, {{"user.com.apple.ResourceFork", "RSRC"}, {"user.com.apple.FinderInfo", finderValue}}), 4,
       true},
  };
  for (const Case& c : cases) {
    writeFile(dir.file(c.name), "data");
    // Attributes are set before the object is created, so the object is built from the item as it
    // ends up.
    for (const auto& [name, value] : c.xattrs) setXattr(dir.file(c.name), name, value);
    auto item = QarvLocalFSObjectInfo::createWithPath(dir.file(c.name));
    EXPECT_EQ(item->rsrcForkSize(), c.rsrcForkSize) << c.name;
    // The size must be the 4 data bytes plus the resource fork; for "fork" that is 4 + 300 = 304.
    EXPECT_EQ(item->size(), 4 + c.rsrcForkSize) << c.name;
    EXPECT_EQ(item->isInvisible(), c.invisible) << c.name;
  }
}
