// Copying, replacing, moving, linking and removing local items.
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <map>
#include <sstream>
#include <random>

#include "QarvHardLinkRegistry.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvLocalFolderCache.h"
#include "QarvStorageSettings.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

using namespace storage_test;

namespace {

// Each test gets a fresh temporary folder in `dir`. The shared settings and the hard-link
// correspondence table are process-wide, so SetUp resets both and TearDown resets the settings
// again; without this, a buffer size or probe result set by one test would carry into the next.
class LocalCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QarvStorageSettings::shared() = QarvStorageSettings();
    // copyTree registers every child with its planned copy. An entry left over from an earlier
    // test could make QarvFSObjectInfoShouldCreateHardLink pick an item of another tree as the
    // link target.
    QarvFSObjectInfoClearHardLinkCorrespondance();
  }
  void TearDown() override {
    // Runs before the temporary folder is deleted, because the kernel refuses to unlink an item
    // carrying FS_IMMUTABLE_FL. Several tests leave such items behind: immutable.txt, locked
    // copies and the locked folder.
    unlockTree(dir.path());
    QarvStorageSettings::shared() = QarvStorageSettings();
  }

  // createWithPath throws 10202 when nothing can be read at the path, so this helper only suits
  // items that already exist. `at(".")` gives the test folder itself as a root.
  QarvLocalFSObjectInfo::Ref at(const std::string& relative) {
    return QarvLocalFSObjectInfo::createWithPath(dir.file(relative));
  }
  // Hands back a copy of the QarvCopyObjectException that `work` threw, or nullopt when it threw
  // nothing, so tests can check getQarvErrorCode and getOSErrorCode afterwards. Any other
  // exception passes through and fails the test.
  static std::optional<QarvCopyObjectException> failureOf(const std::function<void()>& work) {
    try {
      work();
    } catch (const QarvCopyObjectException& e) {
      return e;
    }
    return std::nullopt;
  }

  TestTempDir dir;
};

// --- full-fidelity copy of a tree ------------------------------------------------------------------

timespec nanos(time_t seconds, long nanoseconds) { return timespec{seconds, nanoseconds}; }

// `text` is libacl's text form. ACL_TYPE_ACCESS sets the item's own list; ACL_TYPE_DEFAULT sets
// the list a folder hands to items later made inside it. A list with a named user entry such as
// u:1234 needs the m:: mask entry shown by the callers.
void setAcl(const std::string& path, acl_type_t type, const char* text) {
  acl_t acl = ::acl_from_text(text);
  check(acl != nullptr, "acl_from_text");
  check(::acl_set_file(path.c_str(), type, acl) == 0, "acl_set_file " + path);
  ::acl_free(acl);
}

// Regular, empty and sparse files, symbolic links (one dangling), three hard-linked names, a
// fifo, extended attributes, Finder information and a resource fork, access control lists,
// an immutable file, owners other than root, and times with nanoseconds. Answers the access
// time given to the items.
timespec buildFixture(const std::string& src) {
  const time_t now = ::time(nullptr);
  // Both times lie in the past and have distinct nanosecond parts. A copy that rounds to whole
  // seconds, or swaps access and modification times, then shows up in describe or in the
  // access-time check.
  const timespec access = nanos(now - 3600, 123456789), modified = nanos(now - 7200, 987654321);
  std::filesystem::create_directories(src + "/folder/deeper");
  writeFile(src + "/regular.txt", "hello, world\n", 0640);
  setXattr(src + "/regular.txt", "user.note", "first note");
  // The value is the 10 given bytes followed by 22 zero bytes, 32 bytes in all.
  setXattr(src + "/regular.txt", "user.com.apple.FinderInfo", std::string("TEXTttxt\x01\x00", 10) + std::string(22, '\0'));
  setXattr(src + "/regular.txt", "user.com.apple.ResourceFork", std::string(300, 'r'));
  // Owner 1234:5678 is neither root nor the test's user, so a copy made by root only matches if
  // owners are really carried over. lchown needs root, which is why the test using this fixture
  // skips otherwise.
  check(::lchown((src + "/regular.txt").c_str(), 1234, 5678) == 0, "chown");
  writeFile(src + "/empty", "", 0600);
  {
    // The file gets 4096 bytes at offset 0 and 4096 bytes at 3 MiB (3 << 20 = 3145728), then is
    // extended to 8 MiB. That leaves 8 KiB of data and holes everywhere else.
    const int fd = ::open((src + "/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string a(4096, 'a'), b(4096, 'b');
    check(::pwrite(fd, a.data(), a.size(), 0) == 4096 && ::pwrite(fd, b.data(), b.size(), 3 << 20) == 4096, "pwrite");
    check(::ftruncate(fd, 8 << 20) == 0, "ftruncate");
    ::close(fd);
  }
  check(::symlink("regular.txt", (src + "/link").c_str()) == 0, "symlink");
  check(::symlink("nowhere/at/all", (src + "/dangling").c_str()) == 0, "symlink");
  // lchown changes the link itself, whose target does not exist, so the link's own owner becomes
  // part of what the copy must keep.
  check(::lchown((src + "/dangling").c_str(), 1234, 1234) == 0, "chown link");
  writeFile(src + "/hard1", "shared content");
  // hard1, hard2 and folder/hard3 share one inode with a link count of 3. Because hard3 sits in
  // another folder, the group spans two levels of the tree, and describe compares the count.
  check(::link((src + "/hard1").c_str(), (src + "/hard2").c_str()) == 0, "link");
  check(::link((src + "/hard1").c_str(), (src + "/folder/hard3").c_str()) == 0, "link");
  check(::mkfifo((src + "/fifo").c_str(), 0620) == 0, "mkfifo");
  writeFile(src + "/with-acl", "acl", 0640);
  setAcl(src + "/with-acl", ACL_TYPE_ACCESS, "u::rw-,u:1234:rw-,g::r--,m::rw-,o::---");
  writeFile(src + "/folder/deeper/nested.txt", "nested");
  setAcl(src + "/folder", ACL_TYPE_DEFAULT, "u::rwx,u:1234:r-x,g::r-x,m::r-x,o::---");
  check(::chmod((src + "/folder").c_str(), 0750) == 0 && ::lchown((src + "/folder").c_str(), 1234, 0) == 0, "dir");
  writeFile(src + "/immutable.txt", "cannot change");
  // entry.is_directory() follows symbolic links, so the is_symlink test keeps links in the loop
  // whatever they point to. Folders are skipped here and handled after the loop.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_directory() || entry.is_symlink()) setTimes(entry.path(), access, modified);
  }
  // The flag is set after the times, because an immutable inode refuses changes to its times.
  setInodeFlags(src + "/immutable.txt", inodeFlags(src + "/immutable.txt") | FS_IMMUTABLE_FL);
  // Folders last, deepest first, since filling them changed their times.
  for (const char* folder : {"/folder/deeper", "/folder", ""}) setTimes(src + folder, access, modified);
  // describe leaves access times out, so the caller checks this value separately on a copy no
  // check has read yet.
  return access;
}

// What the copy promises to keep of one item, read independently of the code under test. Access
// times are left out: reading the trees for the copy and for this check changes them.
std::string describe(const std::string& path) {
  struct stat st;
  check(::lstat(path.c_str(), &st) == 0, "lstat " + path);
  std::ostringstream out;
  out << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid << " size " << st.st_size
      << " mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " links " << st.st_nlink;
  // Links stop after their target: their extended attributes, access lists and flags are never
  // read. acl_get_file would follow the link.
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    out << " -> " << std::string(target, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    return out.str();
  }
  // Content enters as a std::hash of the bytes, so equal strings mean equal content without
  // printing whole files.
  if (S_ISREG(st.st_mode)) out << " content " << std::hash<std::string>{}(readFile(path));
  char names[4096];
  const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  std::map<std::string, std::string> xattrs;
  // llistxattr fills `names` with NUL-terminated names back to back, and each step moves past one
  // name and its NUL. When the call fails, n is -1 and the loop does not run.
  for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
    std::string value(4096, '\0');
    const ssize_t len = ::lgetxattr(path.c_str(), names + i, value.data(), value.size());
    // Filling a std::map sorts the attributes by name, so two items with the same attributes
    // listed in a different order still describe alike. A failed read stores an empty value.
    xattrs[names + i] = value.substr(0, static_cast<size_t>(std::max<ssize_t>(len, 0)));
  }
  for (const auto& [name, value] : xattrs) out << " xattr " << name << "=" << std::hash<std::string>{}(value);
  for (acl_type_t type : {ACL_TYPE_ACCESS, ACL_TYPE_DEFAULT}) {
    // Only folders carry a default list. A read that fails, for example where lists are
    // unsupported, adds nothing rather than failing the description.
    if (type == ACL_TYPE_DEFAULT && !S_ISDIR(st.st_mode)) continue;
    acl_t acl = ::acl_get_file(path.c_str(), type);
    if (!acl) continue;
    char* text = ::acl_to_any_text(acl, nullptr, ',', 0);
    out << " acl " << text;
    ::acl_free(text);
    ::acl_free(acl);
  }
  // Only the immutable and append-only bits are compared, and only for files and folders. Fifos,
  // for instance, get no flags field.
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) out << " flags " << (inodeFlags(path) & (FS_IMMUTABLE_FL | FS_APPEND_FL));
  return out.str();
}

// Copies a tree the way the executor does: folders made, filled, then given their attributes;
// the first name of a hard-linked group copied and the others linked to its copy.
void copyTree(QarvFSObjectInfo* from, QarvFSObjectInfo* to) {
  std::vector<QarvFSObjectRef> children;
  // reportErrors is true, so a folder that cannot be listed throws instead of copying a partial
  // tree.
  from->getDirectoryContent(children, true, nullptr);
  for (QarvFSObjectRef& child : children) {
    // A folder is made, filled recursively and only then given its attributes. Filling it
    // afterwards would move its times again, and an immutable flag set earlier would refuse the
    // new entries.
    if (child->isDirectory()) {
      QarvFSObjectRef made;
      to->createSubFolder(child->getName(), &made, nullptr);
      copyTree(child.get(), made.get());
      child->copyAttributesTo(made.get(), nullptr);
      continue;
    }
    // A virtual object for the copy's name is registered as the child's correspondent and marked
    // as planned but not yet made.
    QarvFSObjectRef planned = to->copyVirtualSubItemWithName(child->getName());
    QarvFSObjectInfoRegisterHardLinkCorrespondance(child.get(), planned.get());
    planned->setHardLinkFlag(QarvHardLinkFlagPlanning);
    QarvFSObjectInfo* target = nullptr;
    // When the registry answers true, `target` is the object to link from, and the child's name
    // becomes a hard link to it. Otherwise the child is copied in full. Either way the planned
    // object is then marked as made.
    if (QarvFSObjectInfoShouldCreateHardLink(child.get(), planned.get(), &target))
      target->hardLinkTo(to, child->getName(), nullptr);
    else
      child->copyTo(to, child->getName(), nullptr, nullptr);
    planned->setHardLinkFlag(QarvHardLinkFlagPlanned);
  }
}

TEST_F(LocalCopyTest, FullFidelityCopyOfATreeAsRoot) {
  if (!isRoot()) GTEST_SKIP() << "owners, devices and the immutable flag need root";
  const std::string src = dir.file("src"), dst = dir.file("dst");
  // buildFixture needs root for lchown and FS_IMMUTABLE_FL, hence the skip above.
  const timespec access = buildFixture(src);
  std::filesystem::create_directory(dst);
  auto from = at("src"), to = at("dst");
  copyTree(from.get(), to.get());
  // The root folder's own attributes come last, after copyTree has finished changing its content
  // and so its times.
  from->copyAttributesTo(to.get(), nullptr);
  struct stat copied;  // before anything reads the copy
  ::lstat((dst + "/regular.txt").c_str(), &copied);
  // The access time must match to the nanosecond.
  EXPECT_EQ(copied.st_atim.tv_sec, access.tv_sec);
  EXPECT_EQ(copied.st_atim.tv_nsec, access.tv_nsec);

  std::vector<std::string> relatives;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src))
    relatives.push_back(std::filesystem::relative(entry.path(), src));
  relatives.push_back(".");
  for (const std::string& relative : relatives) {
    EXPECT_EQ(describe(dst + "/" + relative), describe(src + "/" + relative)) << relative;
  }
  struct stat one, two, three, sparse;
  ::lstat((dst + "/hard1").c_str(), &one);
  ::lstat((dst + "/hard2").c_str(), &two);
  ::lstat((dst + "/folder/hard3").c_str(), &three);
  // All three names must share one inode, including the one in the subfolder.
  EXPECT_TRUE(one.st_ino == two.st_ino && two.st_ino == three.st_ino);
  ::lstat((dst + "/sparse").c_str(), &sparse);
  // st_blocks counts 512-byte units. The 8 MiB source holds 8 KiB of data, so a copy using 4 MiB
  // or more had its holes written out as zeros.
  EXPECT_LT(sparse.st_blocks * 512, sparse.st_size / 2) << "holes were filled";
  EXPECT_TRUE(temporaryLeftovers(dst).empty());

  // A dry run (-n) of rsync with archive mode plus hard links (-H), access lists (-A) and extended
  // attributes (-X). Empty itemized output means rsync sees nothing left to change between the
  // trees.
  const CommandResult rsync =
      runCommand({"/usr/bin/rsync", "-aHAX", "-n", "--itemize-changes", src + "/", dst + "/"});
  EXPECT_EQ(rsync.exitStatus, 0) << rsync.err;
  EXPECT_EQ(rsync.out, "") << "rsync would still change these";

  // Both trees compare equal item by item.
  for (const char* name : {"regular.txt", "link", "dangling", "fifo", "sparse", "folder", "immutable.txt"}) {
    QarvFSObjectRef left = childNamed(from.get(), name), right = childNamed(to.get(), name);
    EXPECT_EQ(left->compareWith(right.get()), QarvCompareEqual) << name;
  }
}

// --- replacing keeps the old item until the new one is complete --------------------------------------

TEST_F(LocalCopyTest, ReplacingSwapsInTheFinishedCopy) {
  std::filesystem::create_directories(dir.file("src"));
  std::filesystem::create_directories(dir.file("dst"));
  writeFile(dir.file("src/item"), "new content");
  writeFile(dir.file("dst/item"), "old content");
  ::link(dir.file("dst/item").c_str(), dir.file("dst/witness").c_str());
  auto source = at("src/item"), destination = at("dst/item");
  source->overwriteTo(destination.get(), nullptr);
  EXPECT_EQ(readFile(dir.file("dst/item")), "new content");
  EXPECT_EQ(readFile(dir.file("dst/witness")), "old content");  // the old file was never written into
  EXPECT_TRUE(temporaryLeftovers(dir.file("dst")).empty());
}

TEST_F(LocalCopyTest, AFullDiskLeavesTheOldFileAndNoTemporary) {
  if (!isRoot()) GTEST_SKIP() << "needs root to mount";
  // The tmpfs holds 1 MiB and the source is 2 MiB. The copy must fail with ENOSPC, while "keep"
  // keeps its content and no temporary item remains.
  StorageTestTmpfs small(dir.file("small"), 1 << 20);
  writeFile(dir.file("small/keep"), "precious");
  writeFile(dir.file("big"), std::string(2 << 20, 'x'));
  auto source = at("big"), folder = at("small");
  auto failure = failureOf([&] { source->copyTo(folder.get(), "keep", nullptr, nullptr); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorTemporaryFileUnavailable);
  EXPECT_EQ(failure->getOSErrorCode(), ENOSPC);
  EXPECT_EQ(readFile(dir.file("small/keep")), "precious");
  EXPECT_TRUE(temporaryLeftovers(dir.file("small")).empty());
}

TEST_F(LocalCopyTest, AStoppedCopyLeavesTheOldFileAndNoTemporary) {
  QarvStorageSettings::shared().copyBufferSize = 64 * 1024;
  // The bytes come from a generator seeded with 7, so every run copies the same 1 MiB.
  std::string content(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  writeFile(dir.file("big"), content);
  std::filesystem::create_directory(dir.file("dst"));
  writeFile(dir.file("dst/big"), "old");
  auto source = at("big"), folder = at("dst");
  // Asks for a stop once 64 KiB have been reported, which is exactly one chunk at the buffer size
  // set above.
  StorageTestStoppingProgress progress(64 * 1024);
  auto failure = failureOf([&] { source->copyTo(folder.get(), "big", nullptr, &progress); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorTemporaryFileUnavailable);
  // 4002 is the OS error the header gives for a stopped copy.
  EXPECT_EQ(failure->getOSErrorCode(), 4002);
  EXPECT_EQ(progress.copied, 64u * 1024);
  EXPECT_EQ(readFile(dir.file("dst/big")), "old");
  EXPECT_TRUE(temporaryLeftovers(dir.file("dst")).empty());

  // A threshold of UINT64_MAX never stops the copy. The second copy must then report every one of
  // the 1048576 bytes once and replace the old file.
  StorageTestStoppingProgress never(UINT64_MAX);
  source->copyTo(folder.get(), "big", nullptr, &never);
  EXPECT_EQ(readFile(dir.file("dst/big")), content);
  EXPECT_EQ(never.copied, content.size());
}

// Rewrites the file at `path` (same size, other bytes, another modification time) while a copy
// of it runs: from its first chunk on, `rewrites` times at most.
class StorageTestRewritingProgress : public QarvCopyProgress {
 public:
  StorageTestRewritingProgress(std::string path, int rewrites) : path_(std::move(path)), left_(rewrites) {}
  // Runs once per chunk reported, until `left_` reaches zero. The first rewrite fills the file
  // with 'B' ('A' + 1) and sets its modification time to 1000001; each later one uses the next
  // letter and second.
  void increaseSizeCopiedBy(std::uint64_t) override {
    if (left_ == 0) return;
    --left_;
    ++written;
    const std::string content = readFile(path_);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    check(fd >= 0, "open " + path_);
    const std::string fresh(content.size(), static_cast<char>('A' + written));
    check(::pwrite(fd, fresh.data(), fresh.size(), 0) == static_cast<ssize_t>(fresh.size()), "pwrite");
    // A writer that keeps the file's dates in step with its content: the time moves by a second.
    const timespec times[2] = {{UTIME_OMIT, UTIME_OMIT}, {1000000 + written, 0}};
    check(::futimens(fd, times) == 0, "futimens");
    ::close(fd);
  }
  void pauseIfNeeded() override {}
  bool isStopRequested() const override { return false; }
  int written = 0;

 private:
  std::string path_;
  int left_;
};

// A file rewritten (same size) while it is copied is copied again; one that changes during both
// copies is reported and the previous copy stays. Never a copy that is half old, half new.
TEST_F(LocalCopyTest, AFileRewrittenWhileItIsCopiedIsCopiedAgainOrReported) {
  QarvStorageSettings::shared().copyBufferSize = 64 * 1024;
  std::filesystem::create_directory(dir.file("dst"));
  auto folder = at("dst");
  for (int rewrites : {1, 100}) {
    writeFile(dir.file("big"), std::string(1 << 20, 'A'));
    // Both times start at 1000000, so the first rewrite moves the modification time by one second.
    setTimes(dir.file("big"), {1000000, 0}, {1000000, 0});
    writeFile(dir.file("dst/big"), "previous copy");
    StorageTestRewritingProgress writer(dir.file("big"), rewrites);
    auto failure = failureOf([&] { at("big")->copyTo(folder.get(), "big", nullptr, &writer); });
    if (rewrites == 1) {
      // The streamed code is evaluated only when the expectation fails, that is, when `failure`
      // holds a value.
      EXPECT_FALSE(failure) << failure->getQarvErrorCode();
      EXPECT_EQ(writer.written, 1);
      EXPECT_EQ(readFile(dir.file("dst/big")), readFile(dir.file("big")));
      // With one rewrite the file changed during the first pass. The second pass then copied the
      // 'B' content as a whole, never a mix of 'A' and 'B' chunks.
      EXPECT_EQ(readFile(dir.file("dst/big")), std::string(1 << 20, 'B'));
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorFileNotCopied);
      // With 100 rewrites, every pass of the 16 chunks (1 MiB / 64 KiB) sees a change. The copy
      // gives up with EBUSY and the previous copy stays.
      EXPECT_EQ(failure->getOSErrorCode(), EBUSY);
      EXPECT_EQ(readFile(dir.file("dst/big")), "previous copy");
    }
    EXPECT_TRUE(temporaryLeftovers(dir.file("dst")).empty());
  }
}

// Looks into `folder` after the first chunk of a copy: whether the final name and a temporary
// name are there, and what the final name holds; asks for a stop then when `stop` is set.
class StorageTestWatchingProgress : public QarvCopyProgress {
 public:
  StorageTestWatchingProgress(std::string folder, std::string name, bool stop)
      : folder_(std::move(folder)), name_(std::move(name)), stop_(stop) {}
  // Only the first chunk is watched. symlink_status does not follow a link, so a link bearing the
  // final name also counts as present.
  void increaseSizeCopiedBy(std::uint64_t) override {
    if (watched) return;
    watched = true;
    const std::string path = folder_ + "/" + name_;
    finalNameThere = std::filesystem::exists(std::filesystem::symlink_status(path));
    if (finalNameThere) finalContent = readFile(path);
    temporaryThere = !temporaryLeftovers(folder_).empty();
  }
  void pauseIfNeeded() override {}
  // The stop is requested only after the first look, so each stopped case has written exactly one
  // chunk before stopping.
  bool isStopRequested() const override { return stop_ && watched; }
  bool watched = false, finalNameThere = false, temporaryThere = false;
  std::string finalContent;

 private:
  std::string folder_, name_;
  bool stop_;
};

// Inside a version in progress a new file is written straight under its name (a stop removes
// it); an existing one is still replaced through a temporary sibling, and kept on a stop.
// Elsewhere even a new file is built under a temporary name.
TEST_F(LocalCopyTest, ANewFileOfAVersionInProgressIsWrittenInPlaceAndAReplacedOneIsNot) {
  QarvStorageSettings::shared().copyBufferSize = 64 * 1024;
  const std::string content(1 << 20, 'n');
  writeFile(dir.file("item"), content);
  // inPlace is true only for a new item inside a version in progress. An existing item, or any
  // item outside a version, goes through a temporary sibling.
  struct Case {
    bool inVersion, existing, stop;
    bool inPlace;  // the copy is seen under its final name while it is written
  } cases[] = {
      {true, false, false, true},  {true, false, true, true},  {true, true, false, false},
      {true, true, true, false},   {false, false, false, false}, {false, false, true, false},
  };
  for (const Case& c : cases) {
    const std::string trace = "inVersion " + std::to_string(c.inVersion) + " existing " +
                              std::to_string(c.existing) + " stop " + std::to_string(c.stop);
    std::filesystem::remove_all(dir.file("version"));
    std::filesystem::create_directories(dir.file("version/sub"));
    if (c.existing) writeFile(dir.file("version/sub/item"), "old");
    auto version = at("version");
    // Only the root object is marked. `sub` is reached by listing, so the mark has to be found
    // through its parent.
    version->setVersionInProgress(c.inVersion);
    // A folder below the marked one, as the comparison hands it to the copy.
    QarvFSObjectRef sub = childNamed(version.get(), "sub");
    StorageTestWatchingProgress watcher(dir.file("version/sub"), "item", c.stop);
    auto failure = failureOf([&] { at("item")->copyTo(sub.get(), "item", nullptr, &watcher); });
    ASSERT_TRUE(watcher.watched) << trace;
    EXPECT_EQ(watcher.temporaryThere, !c.inPlace) << trace;
    // The final name is seen during the copy either because the copy is written there or because
    // the old item is still in place.
    EXPECT_EQ(watcher.finalNameThere, c.inPlace || c.existing) << trace;
    if (c.existing) {
      // While the replacement is written, the old item keeps its content under its name.
      EXPECT_EQ(watcher.finalContent, "old") << trace;
    }
    EXPECT_EQ(bool(failure), c.stop) << trace;
    if (!c.stop) {
      EXPECT_EQ(readFile(dir.file("version/sub/item")), content) << trace;
    } else if (c.existing) {
      EXPECT_EQ(readFile(dir.file("version/sub/item")), "old") << trace;
    } else {
      // A stopped in-place copy must be removed, not left half-written under the final name.
      EXPECT_FALSE(std::filesystem::exists(dir.file("version/sub/item"))) << trace;
    }
    EXPECT_TRUE(temporaryLeftovers(dir.file("version/sub")).empty()) << trace;
  }
}

// A new item is refused its name by the making of the copy itself, in place or by its rename:
// whatever bears the name (a file, a symbolic link, a folder) stays as it was.
TEST_F(LocalCopyTest, ANewItemNeverTakesTheNameOfAnItemThatAppeared) {
  std::filesystem::create_directories(dir.file("from"));
  writeFile(dir.file("from/item"), "new");
  ASSERT_EQ(::symlink("item", dir.file("from/link").c_str()), 0);
  auto from = at("from");
  // 12 cases: two placements (outside or inside a version), a file or a link as source, and
  // nothing, a file or a folder already bearing the name. An empty `appeared` places nothing.
  for (bool inVersion : {false, true})
    for (const char* source : {"item", "link"})
      for (const char* appeared : {"", "file", "folder"}) {
        const std::string trace = std::string(source) + " inVersion " + std::to_string(inVersion) + " appeared " + appeared;
        std::filesystem::remove_all(dir.file("version"));
        std::filesystem::create_directories(dir.file("version/sub"));
        if (std::string(appeared) == "file") writeFile(dir.file("version/sub/name"), "there first");
        if (std::string(appeared) == "folder") std::filesystem::create_directory(dir.file("version/sub/name"));
        auto version = at("version");
        version->setVersionInProgress(inVersion);
        QarvFSObjectRef sub = childNamed(version.get(), "sub");
        auto failure = failureOf([&] { childNamed(from.get(), source)->copyAsNewItemTo(sub.get(), "name", nullptr); });
        if (*appeared) {
          ASSERT_TRUE(failure) << trace;
          EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorFileNotCopied) << trace;
          // Whatever bears the name is refused with EEXIST, whether the copy is made in place or
          // renamed at the end.
          EXPECT_EQ(failure->getOSErrorCode(), EEXIST) << trace;
          if (std::string(appeared) == "file") {
            EXPECT_EQ(readFile(dir.file("version/sub/name")), "there first") << trace;
          } else {
            EXPECT_TRUE(std::filesystem::is_directory(dir.file("version/sub/name"))) << trace;
          }
        } else {
          EXPECT_FALSE(failure) << trace;
          EXPECT_EQ(std::filesystem::is_symlink(dir.file("version/sub/name")), std::string(source) == "link") << trace;
          if (std::string(source) == "item") {
            EXPECT_EQ(readFile(dir.file("version/sub/name")), "new") << trace;
          }
        }
        EXPECT_TRUE(temporaryLeftovers(dir.file("version/sub")).empty()) << trace;
      }
}

// The access lists of a copy are its source's: none where the source has none, even in a folder
// whose default list a new item would inherit, and the source's own in a folder without one.
TEST_F(LocalCopyTest, ACopyCarriesExactlyTheAccessListsOfItsSource) {
  std::filesystem::create_directories(dir.file("src"));
  std::filesystem::create_directories(dir.file("inheriting"));
  std::filesystem::create_directories(dir.file("plain"));
  writeFile(dir.file("src/without"), "no list", 0640);
  writeFile(dir.file("src/with"), "a list", 0640);
  setAcl(dir.file("src/with"), ACL_TYPE_ACCESS, "u::rw-,u:1234:rw-,g::r--,m::rw-,o::---");
  // A new item made in "inheriting" would receive this default list with user 4321. The copy must
  // instead carry exactly its source's list, or none.
  setAcl(dir.file("inheriting"), ACL_TYPE_DEFAULT, "u::rwx,u:4321:r-x,g::r-x,m::r-x,o::---");
  for (const char* folder : {"inheriting", "plain"})
    for (const char* name : {"without", "with"}) {
      at(std::string("src/") + name)->copyAsNewItemTo(at(folder).get(), name, nullptr);
      // describe compares the access list's text, so an inherited list on "without" would show up
      // here.
      EXPECT_EQ(describe(dir.file(folder) + "/" + name), describe(dir.file("src/") + name)) << folder << "/" << name;
    }
}

// Data moves by read and write where the kernel cannot copy between the two files: here from a
// tmpfs to the test folder's file system. Holes stay holes.
TEST_F(LocalCopyTest, ACopyBetweenTwoFileSystemsKeepsEveryByteAndTheHoles) {
  if (!isRoot()) GTEST_SKIP() << "needs root to mount";
  QarvStorageSettings::shared().copyBufferSize = 64 * 1024;
  StorageTestTmpfs other(dir.file("tmpfs"), 16 << 20);
  // 300 * 1024 + 17 = 307217 bytes: four full 64 KiB chunks (262144 bytes) and a last one of
  // 45073, so a short final chunk is exercised.
  std::string content(300 * 1024 + 17, '\0');
  std::mt19937 random(11);
  for (char& c : content) c = static_cast<char>(random());
  writeFile(dir.file("tmpfs/data"), content);
  {
    const int fd = ::open(dir.file("tmpfs/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // 4096 bytes at 4 MiB in a file of 8 MiB, everything else holes.
    ASSERT_EQ(::pwrite(fd, content.data(), 4096, 4 << 20), 4096);
    ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
    ::close(fd);
  }
  std::filesystem::create_directory(dir.file("dst"));
  auto folder = at("dst");
  for (const char* name : {"data", "sparse"}) at(std::string("tmpfs/") + name)->copyTo(folder.get(), name, nullptr, nullptr);
  EXPECT_EQ(readFile(dir.file("dst/data")), content);
  EXPECT_EQ(readFile(dir.file("dst/sparse")), readFile(dir.file("tmpfs/sparse")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("dst/sparse").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8 << 20);
  // Under 1 MiB allocated for an 8 MiB file with 4 KiB of data shows the holes were not filled in.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

// Folders kept open between the actions of a queue never take a copy meant for another place:
// a folder moved or removed through any object is forgotten, and nothing stays open after.
TEST_F(LocalCopyTest, AFolderKeptOpenNeverTakesACopyMeantForAnotherPlace) {
  writeFile(dir.file("item"), "data");
  std::filesystem::create_directories(dir.file("dst/a"));
  // Counts this process's descriptors whose target lies under the test folder.
  auto openFoldersInTest = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      if (!ec && target.rfind(dir.path(), 0) == 0) ++count;
    }
    return count;
  };
  auto source = at("item"), destination = at("dst");
  {
    // Inside the scope, QarvLocalFolderCache may keep folders open between actions.
    const QarvLocalFolderCache::Scope scope;
    QarvFSObjectRef a = childNamed(destination.get(), "a");
    source->copyTo(a.get(), "one", nullptr, nullptr);
    // At least one folder stays open after the copy, so the checks below exercise the cache.
    EXPECT_GT(openFoldersInTest(), 0);

    // A kept folder listed again lists everything again.
    QarvFSObjectRef again = childNamed(destination.get(), "a");
    ASSERT_TRUE(again);

    // Moved away through another object: the name "a" is a new folder now.
    QarvFSObjectRef moved;
    // `a` still names "a" in dst. After "a" is moved through `again` and a new "a" is made, the
    // copy through `a` must land in the new folder, not in the moved one it may have held open.
    again->moveTo(destination.get(), "b", &moved, nullptr);
    destination->createSubFolder("a", nullptr, nullptr);
    source->copyTo(a.get(), "two", nullptr, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir.file("dst/a/two")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("dst/b/two")));

    // Removed through another object and made again.
    source->copyTo(a.get(), "three", nullptr, nullptr);
    // The removal goes through a fresh object, not `a`, so the cache must forget the folder
    // whichever object removes it.
    childNamed(destination.get(), "a")->removeDir(nullptr, true);
    std::filesystem::create_directory(dir.file("dst/a"));
    source->copyTo(a.get(), "four", nullptr, nullptr);
    EXPECT_EQ(readFile(dir.file("dst/a/four")), "data");
  }
  // Once the scope ends, nothing under the test folder stays open.
  EXPECT_EQ(openFoldersInTest(), 0);
}

TEST_F(LocalCopyTest, AFileReplacesAFolderOfTheSameName) {
  writeFile(dir.file("item"), "file");
  std::filesystem::create_directories(dir.file("dst/item/inner"));
  writeFile(dir.file("dst/item/inner/old"), "old");
  auto source = at("item"), folder = at("dst");
  QarvFSObjectRef created;
  // A name held by a non-empty folder is taken by the file, and `created` describes the new file.
  source->copyTo(folder.get(), "item", &created, nullptr);
  EXPECT_EQ(readFile(dir.file("dst/item")), "file");
  EXPECT_FALSE(created->isDirectory());
  EXPECT_TRUE(temporaryLeftovers(dir.file("dst")).empty());
}

TEST_F(LocalCopyTest, LockedItemsAreReplacedAndLockedCopiesComeOutLocked) {
  if (!isRoot()) GTEST_SKIP() << "the immutable flag needs root";
  writeFile(dir.file("source"), "new");
  setInodeFlags(dir.file("source"), inodeFlags(dir.file("source")) | FS_IMMUTABLE_FL);
  std::filesystem::create_directory(dir.file("dst"));
  writeFile(dir.file("dst/source"), "old");
  setInodeFlags(dir.file("dst/source"), inodeFlags(dir.file("dst/source")) | FS_IMMUTABLE_FL);
  auto source = at("source"), folder = at("dst");
  // Both the source and the item it replaces are immutable. The replacement still succeeds, and
  // the copy receives the flag last.
  source->copyTo(folder.get(), "source", nullptr, nullptr);
  EXPECT_EQ(readFile(dir.file("dst/source")), "new");
  EXPECT_TRUE(inodeFlags(dir.file("dst/source")) & FS_IMMUTABLE_FL);
  auto copy = at("dst/source");
  EXPECT_TRUE(copy->isLocked());
  // remove succeeds on the locked copy.
  copy->remove(nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("dst/source")));
}

TEST_F(LocalCopyTest, NothingIsWrittenThroughAFolderReplacedByASymbolicLink) {
  std::filesystem::create_directories(dir.file("dst/sub"));
  std::filesystem::create_directories(dir.file("outside"));
  writeFile(dir.file("item"), "data");
  auto source = at("item"), destination = at("dst");
  // `sub` was listed while it was a folder; it is then replaced by a link pointing outside the
  // tree.
  QarvFSObjectRef sub = childNamed(destination.get(), "sub");
  std::filesystem::remove(dir.file("dst/sub"));
  std::filesystem::create_directory_symlink(dir.file("outside"), dir.file("dst/sub"));
  auto failure = failureOf([&] { source->copyTo(sub.get(), "item", nullptr, nullptr); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorFileNotCopied);
  // The copy fails and "outside" stays empty: the link is not followed to write the item there.
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("outside")));
}

TEST_F(LocalCopyTest, PathsLongerThanOneSystemCallTakesStillWork) {
  // 30 levels of 200-byte names: about 6000 bytes below the test folder.
  const std::string level(200, 'd');
  // The folders are built level by level with mkdirat and openat, because one path through 30
  // levels of 200 bytes (about 6030 bytes with separators) is longer than PATH_MAX.
  int deepest = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(::mkdirat(deepest, level.c_str(), 0755), 0);
    const int next = ::openat(deepest, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(deepest);
    deepest = next;
  }
  writeFile(dir.file("source"), "deep content");
  QarvFSObjectRef folder = at(".");
  for (int i = 0; i < 30; ++i) folder = childNamed(folder.get(), level);
  ASSERT_TRUE(folder && folder->isDirectory());
  at("source")->copyTo(folder.get(), "copied", nullptr, nullptr);
  QarvFSObjectRef copied = childNamed(folder.get(), "copied");
  ASSERT_TRUE(copied);
  // 12 is the length of "deep content".
  EXPECT_EQ(copied->size(), 12u);
  auto* local = static_cast<QarvLocalFSObjectInfo*>(copied.get());
  // The path the object reports is longer than PATH_MAX, yet refreshing, reading and removing
  // still work.
  EXPECT_GT(local->getFileSystemRepresentation()->size(), static_cast<size_t>(PATH_MAX));
  copied->refreshInfo();
  EXPECT_TRUE(copied->exists());
  char content[32] = {};
  // The content is read relative to the deepest folder's descriptor, not through the long path.
  const int fd = ::openat(deepest, "copied", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::read(fd, content, sizeof content), 12);
  EXPECT_STREQ(content, "deep content");
  ::close(fd);
  copied->remove(nullptr);
  // With AT_SYMLINK_NOFOLLOW, a nonzero answer means not even a link remains under the name.
  EXPECT_NE(::faccessat(deepest, "copied", F_OK, AT_SYMLINK_NOFOLLOW), 0);
  ::close(deepest);
}

// --- moving, removing, folders and links ---------------------------------------------------------------

TEST_F(LocalCopyTest, MovingOntoAnExistingNameFailsAndClobbersNothing) {
  std::filesystem::create_directories(dir.file("to"));
  writeFile(dir.file("mover"), "mover");
  writeFile(dir.file("to/taken"), "taken");
  auto mover = at("mover"), folder = at("to");
  QarvFSObjectRef moved;
  // Moving onto a taken name fails with EEXIST, and both items stay as they were.
  auto failure = failureOf([&] { mover->moveTo(folder.get(), "taken", &moved, nullptr); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorItemNotMoved);
  EXPECT_EQ(failure->getOSErrorCode(), EEXIST);
  EXPECT_EQ(readFile(dir.file("to/taken")), "taken");
  EXPECT_EQ(readFile(dir.file("mover")), "mover");

  mover->moveTo(folder.get(), "free", &moved, nullptr);
  EXPECT_EQ(readFile(dir.file("to/free")), "mover");
  // After a successful move, `mover` itself follows the item to its new path.
  EXPECT_EQ(*mover->getFileSystemRepresentation(), dir.file("to/free"));
  EXPECT_TRUE(moved->isEqualTo(mover.get()));
}

TEST_F(LocalCopyTest, RemovalCases) {
  std::filesystem::create_directories(dir.file("synced"));
  writeFile(dir.file("synced/.QvSyncDB"), "db");
  writeFile(dir.file("target"), "kept");
  ::symlink(dir.file("target").c_str(), dir.file("link").c_str());
  auto folder = at(".");
  // A folder holding only ".QvSyncDB" goes away through remove. Removing a link takes the link and
  // leaves its target.
  childNamed(folder.get(), "synced")->remove(nullptr);
  childNamed(folder.get(), "link")->remove(nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("synced")));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("link")));
  EXPECT_EQ(readFile(dir.file("target")), "kept");

  std::filesystem::create_directories(dir.file("full/inner"));
  writeFile(dir.file("full/inner/file"), "x");
  auto failure = failureOf([&] { childNamed(folder.get(), "full")->remove(nullptr); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorItemNotDeleted);
  // A folder with real content is refused with ENOTEMPTY rather than emptied.
  EXPECT_EQ(failure->getOSErrorCode(), ENOTEMPTY);

  if (!isRoot()) return;
  // A locked folder is unlocked for the removal of its content, then locked again.
  std::filesystem::create_directories(dir.file("locked"));
  writeFile(dir.file("locked/one"), "1");
  writeFile(dir.file("locked/two"), "2");
  setInodeFlags(dir.file("locked"), inodeFlags(dir.file("locked")) | FS_IMMUTABLE_FL);
  QarvFSObjectRef locked = childNamed(folder.get(), "locked");
  // Removing an entry of an immutable folder needs the folder unlocked for the call; afterwards
  // the flag is back on the folder.
  childNamed(locked.get(), "one")->remove(nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("locked/one")));
  EXPECT_TRUE(inodeFlags(dir.file("locked")) & FS_IMMUTABLE_FL);
  locked->removeDir(nullptr, true);
  EXPECT_FALSE(std::filesystem::exists(dir.file("locked")));
}

TEST_F(LocalCopyTest, RecursiveRemovalSkipsOrReportsWhatCannotGo) {
  if (!isRoot()) GTEST_SKIP() << "needs root to mount";
  std::filesystem::create_directories(dir.file("tree/a/b"));
  writeFile(dir.file("tree/a/file"), "x");
  writeFile(dir.file("tree/top"), "x");
  StorageTestTmpfs busy(dir.file("tree/a/b/mnt"), 1 << 20);
  auto tree = at("tree");
  // With `false`, what the mounted tmpfs keeps from going is skipped without a failure, while the
  // removable files are still deleted. With `true`, the same tree is reported as
  // QarvErrorItemNotDeleted.
  EXPECT_FALSE(failureOf([&] { tree->removeDir(nullptr, false); }));
  EXPECT_FALSE(std::filesystem::exists(dir.file("tree/a/file")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("tree/top")));
  auto failure = failureOf([&] { tree->removeDir(nullptr, true); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorItemNotDeleted);
}

TEST_F(LocalCopyTest, CreatingFolders) {
  std::filesystem::create_directories(dir.file("base/existing"));
  writeFile(dir.file("base/existing/inside"), "kept");
  writeFile(dir.file("base/file"), "in the way");
  auto base = at("base");
  QarvFSObjectRef made;
  // An existing folder is taken as it is, with its content.
  base->createSubFolder("existing", &made, nullptr);
  EXPECT_TRUE(made->isDirectory() && made->exists());
  EXPECT_EQ(readFile(dir.file("base/existing/inside")), "kept");

  QarvFSObjectRef rebound = base->copyVirtualSubItemWithName("elsewhere");
  QarvFSObjectInfo* same = rebound.get();
  // The object passed in is re-bound rather than replaced: same pointer, now named "file". The
  // file in the way is removed and a folder made.
  base->createSubFolder("file", &rebound, nullptr);
  EXPECT_EQ(rebound.get(), same);
  EXPECT_EQ(rebound->getName(), "file");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("base/file")));

  // A name reaching outside the folder is refused with QarvErrorFolderNotCreated.
  auto failure = failureOf([&] { base->createSubFolder("../escape", nullptr, nullptr); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorFolderNotCreated);
}

TEST_F(LocalCopyTest, HardLinks) {
  std::filesystem::create_directories(dir.file("dst"));
  writeFile(dir.file("file"), "linked");
  ::symlink("file", dir.file("symlink").c_str());
  writeFile(dir.file("dst/replaced"), "old");
  ::link(dir.file("dst/replaced").c_str(), dir.file("dst/witness").c_str());
  auto folder = at("dst"), file = at("file");
  QarvFSObjectRef symlink = childNamed(at(".").get(), "symlink");
  file->hardLinkTo(folder.get(), "link", nullptr);
  // Linking a symbolic link makes a symbolic link copy under the new name.
  symlink->hardLinkTo(folder.get(), "symlink-copy", nullptr);
  // "replaced" takes the original's inode, while its old inode survives under "witness" with its
  // old content.
  file->overwritehardLinkTo(at("dst/replaced").get(), nullptr);
  struct stat original, link, replaced;
  ::stat(dir.file("file").c_str(), &original);
  ::stat(dir.file("dst/link").c_str(), &link);
  ::stat(dir.file("dst/replaced").c_str(), &replaced);
  EXPECT_EQ(link.st_ino, original.st_ino);
  EXPECT_EQ(replaced.st_ino, original.st_ino);
  EXPECT_EQ(readFile(dir.file("dst/witness")), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dst/symlink-copy")));
  // The file now has three names (file, dst/link, dst/replaced).
  EXPECT_TRUE(file->isHardLink());
  EXPECT_TRUE(temporaryLeftovers(dir.file("dst")).empty());

  // Linking onto a name already present fails with EEXIST.
  auto failure = failureOf([&] { file->hardLinkTo(folder.get(), "link", nullptr); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->getQarvErrorCode(), QarvErrorHardLinkFailed);
  EXPECT_EQ(failure->getOSErrorCode(), EEXIST);
}

TEST_F(LocalCopyTest, JoiningAPartWritesItsDataAtItsOffsetAndTheWholeResourceFork) {
  std::filesystem::create_directories(dir.file("joined"));
  writeFile(dir.file("part"), "456789ABC");
  setXattr(dir.file("part"), "user.com.apple.ResourceFork", "RSRC!");
  auto part = at("part"), folder = at("joined");
  // Arguments: offset 6, length 9, resource fork total 5, data total 10. The whole's data is then
  // 6 zero bytes followed by "4567", 6 + 4 = 10 = dataTotal bytes in all, and its resource fork is
  // the part's whole 5-byte value.
  part->appendPartToItemFromFolder(folder.get(), "whole", 6, 9, 5, 10, nullptr);
  EXPECT_EQ(readFile(dir.file("joined/whole")), std::string(6, '\0') + "4567");
  char fork[16];
  const ssize_t n = ::getxattr(dir.file("joined/whole").c_str(), "user.com.apple.ResourceFork", fork, sizeof fork);
  EXPECT_EQ(std::string(fork, static_cast<size_t>(std::max<ssize_t>(n, 0))), "RSRC!");
}

TEST_F(LocalCopyTest, DestinationProbe) {
  QarvStorageSettings& settings = QarvStorageSettings::shared();
  auto folder = at(".");
  // A folder is left under the probe's name beforehand. After the probe nothing bears that name.
  std::filesystem::create_directory(dir.file(".ZelkTestFile"));
  folder->optimizeCopySettings(true);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".ZelkTestFile")));
  EXPECT_GT(settings.copyBufferSize, 0u);
  EXPECT_TRUE(settings.supportsSymlinks);

  settings = QarvStorageSettings();
  // The test folder comes and goes without changing the probed folder's modification time.
  const timespec old[2] = {{1'600'000'000, 5}, {1'600'000'000, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), old, 0), 0);
  folder->optimizeCopySettings(true);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".ZelkTestFile")));
  struct stat probed {};
  ASSERT_EQ(stat(dir.path().c_str(), &probed), 0);
  EXPECT_EQ(probed.st_mtim.tv_sec, old[1].tv_sec);
  EXPECT_EQ(probed.st_mtim.tv_nsec, old[1].tv_nsec);
  // Root keeps ownership here; anybody else cannot give items away, but keeps modes and lists.
  EXPECT_EQ(settings.disableOwnershipDetection, !isRoot());
  EXPECT_FALSE(settings.disablePermissionsDetection);
  EXPECT_TRUE(settings.enableACLSupport);
  EXPECT_FALSE(settings.ownershipWarning);
  if (!isRoot()) return;

  // Root on a destination where owners cannot be given: warned (10203), and everything but the
  // owners is still kept and compared.
  const std::string seen = runAsRootWithoutChown([&] {
    QarvStorageSettings& fresh = QarvStorageSettings::shared() = QarvStorageSettings();
    at(".")->optimizeCopySettings(true);
    std::ostringstream out;
    out << (fresh.ownershipWarning ? fresh.ownershipWarning->getQarvErrorCode() : 0) << " "
        << fresh.disableOwnershipDetection << fresh.disablePermissionsDetection << fresh.enableACLSupport;
    return out.str();
  });
  // Warning 10203; ownership detection off (1), permissions on (0), access lists on (1).
  EXPECT_EQ(seen, "10203 101");
}

}  // namespace
