// Each member of the action family on real folders: what it does, how it fails, and how it
// counts in the statistics.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ActionTestHelpers.h"
#include "QarvObjectActionCopyAttributesLeft.h"
#include "QarvObjectActionCopyAttributesRight.h"
#include "QarvObjectActionCopyLeft.h"
#include "QarvObjectActionCopyRight.h"
#include "QarvObjectActionCopyRightAndRename.h"
#include "QarvObjectActionCopyRightPartAndRename.h"
#include "QarvObjectActionCopyRightSilent.h"
#include "QarvObjectActionCreateDirLeft.h"
#include "QarvObjectActionCreateDirRightAndRename.h"
#include "QarvObjectActionCreateHardLinkRight.h"
#include "QarvObjectActionDeleteDirLeft.h"
#include "QarvObjectActionDeleteDirRight.h"
#include "QarvObjectActionDeleteRightRecursive.h"
#include "QarvObjectActionMoveLeft.h"
#include "QarvObjectActionMoveRight.h"
#include "QarvObjectActionOverwriteHardLinkRight.h"
#include "QarvObjectActionOverwriteLeft.h"
#include "QarvObjectActionOverwriteRight.h"
#include "QarvObjectActionSetDirInfo.h"
#include "QarvPendingDeletionMarks.h"

using action_test::inode;
using action_test::item;
using action_test::present;

namespace {

// Each test gets a fresh temporary folder holding "src" and "dst", its own statistics, and the
// parent objects that child() hands out items from.
class ActionFamily : public ::testing::Test {
 protected:
  // Both folders exist before any test body runs, so item(src()) and item(dst()) describe real
  // folders from the start.
  ActionFamily() {
    std::filesystem::create_directory(src());
    std::filesystem::create_directory(dst());
  }

  // With an empty name this gives the folder itself. Otherwise the name is appended: src("a.txt")
  // is the temporary folder, then "/src/a.txt".
  std::string src(const std::string& name = "") const { return dir_.file("src") + (name.empty() ? "" : "/" + name); }
  std::string dst(const std::string& name = "") const { return dir_.file("dst") + (name.empty() ? "" : "/" + name); }
  // Returns the path it wrote, so a test can write and describe a file in one expression, as in
  // item(file(src("a"), "...")).
  std::string file(const std::string& path, const std::string& content) const {
    writeTextFile(path, content);
    return path;
  }
  // create_directories also makes every missing parent, so folder(dst("tree/a/b")) creates tree,
  // tree/a and tree/a/b in one call.
  std::string folder(const std::string& path) const {
    std::filesystem::create_directories(path);
    return path;
  }
  // The item `name` as a listing of `parent` gives it (an object with its parent).
  QarvFSObjectRef child(const std::string& parent, const std::string& name) {
    // The parent object is kept in parents_ for the fixture's lifetime, so the returned item and
    // the parent it was made from stay alive together.
    parents_.push_back(item(parent));
    QarvFSObjectRef made = parents_.back()->copyVirtualSubItemWithName(name);
    // Reads the item from disk, so a sub-item whose file already exists (as "d" in the attribute
    // test) carries that file's kind and data rather than being only virtual.
    made->refreshInfo();
    return made;
  }

  // Plans, runs and accounts the action as a run would.
  void runCounted(QarvObjectAction& action) {
    // The order matters. Planned accounting fills the "actionsToDo…" and "sizeTo…" figures before
    // anything happens, and finished accounting after run() files the action under a done or an
    // error record, depending on its outcome.
    action_test::accountPlanned(statistics_, action);
    action.run();
    action_test::accountFinished(statistics_, action);
  }
  // at() throws when the key is absent, so asking for a figure the statistics never recorded fails
  // the test.
  std::int64_t stat(const char* key) const { return statistics_.copyPropertyListValue().at(key).integer(); }
  // Reads one counter from a nested record, e.g. count("actionsDoneOnFile", "createdRight").
  std::int64_t count(const char* record, const char* key) const {
    return statistics_.copyPropertyListValue().at(record).dict().at(key).integer();
  }
  // Gives 0 for an action that ended without error, so EXPECT_EQ(errorOf(a), 0) checks success.
  static QarvErrorNumber errorOf(const QarvObjectAction& action) {
    return action.getError() ? action.getError()->getQarvErrorCode() : 0;
  }

  TestTempDir dir_;
  QarvUtilStatistics statistics_;
  std::vector<QarvLocalFSObjectInfo::Ref> parents_;
};

// "hello" is 5 bytes, so the copy size, the planned size and the size read are all 5. A copy to
// the right reads on the left, hence "sizeCopiedLeft", and the one file is counted once as planned
// and once as done.
TEST_F(ActionFamily, CopyRightCopiesIntoTheFolderAndCounts) {
  auto source = item(file(src("a.txt"), "hello"));
  auto destination = item(dst());
  QarvObjectActionCopyRight copy(source.get(), destination.get());
  runCounted(copy);
  EXPECT_EQ(errorOf(copy), 0);
  EXPECT_EQ(readTextFile(dst("a.txt")), "hello");
  EXPECT_EQ(copy.sizeCopied(), 5u);
  EXPECT_EQ(stat("sizeToCopyRight"), 5);
  EXPECT_EQ(stat("sizeCopiedLeft"), 5);
  EXPECT_EQ(count("actionsToDoOnFile", "createdRight"), 1);
  EXPECT_EQ(count("actionsDoneOnFile", "createdRight"), 1);
  EXPECT_TRUE(copy.canHandleStop());
  EXPECT_TRUE(copy.rightObjectShouldBeDeletedDurngMove());
}

// The destination file is written after the action is built but before it runs. The copy must fail
// with EEXIST and leave that file as it was, and the failure is counted with the source's size:
// "new" is 3 bytes.
TEST_F(ActionFamily, CopyRightLeavesAnItemThatAppearedAtItsPlace) {
  auto source = item(file(src("a.txt"), "new"));
  auto destination = item(dst());
  QarvObjectActionCopyRight copy(source.get(), destination.get());
  file(dst("a.txt"), "appeared after planning");
  runCounted(copy);
  EXPECT_EQ(errorOf(copy), QarvErrorFileNotCopied);
  EXPECT_EQ(copy.getError()->getOSErrorCode(), EEXIST);
  EXPECT_EQ(readTextFile(dst("a.txt")), "appeared after planning");
  EXPECT_EQ(count("errorDoneOnFile", "createdRight"), 1);
  EXPECT_EQ(stat("sizeOfErrorsOnRight"), 3);
}

// Three refusals, all run without accounting: a source deleted after planning, a destination
// folder on a read-only file system (EROFS), and no destination object at all.
TEST_F(ActionFamily, CopiesFailOnAVanishedSourceAndAReadOnlyDestination) {
  auto vanished = item(file(src("gone.txt"), "x"));
  ::unlink(src("gone.txt").c_str());
  auto destination = item(dst());
  QarvObjectActionCopyRight fromNothing(vanished.get(), destination.get());
  fromNothing.run();
  EXPECT_EQ(errorOf(fromNothing), QarvErrorTemporaryFileUnavailable);
  EXPECT_FALSE(present(dst("gone.txt")));

  // The read-only mount is made at dst("ro") before the item for that folder is read.
  action_test::TestTmpfs readOnly(dst("ro"));
  readOnly.makeReadOnly();
  auto source = item(file(src("b.txt"), "b"));
  auto roFolder = item(dst("ro"));
  QarvObjectActionCopyRight intoReadOnly(source.get(), roFolder.get());
  intoReadOnly.run();
  EXPECT_EQ(errorOf(intoReadOnly), QarvErrorFileNotCopied);
  EXPECT_EQ(intoReadOnly.getError()->getOSErrorCode(), EROFS);

  // A null destination gives the same error number as a refused copy, with OS status -43, and
  // nothing on disk is touched.
  QarvObjectActionCopyRight noDestination(source.get(), nullptr);
  noDestination.run();
  EXPECT_EQ(errorOf(noDestination), QarvErrorFileNotCopied);
  EXPECT_EQ(noDestination.getError()->getOSErrorCode(), -43);
}

// Covers the copy variants: a renamed copy, a silent copy that is left out of the file counts, and
// a copy from right to left.
TEST_F(ActionFamily, CopyVariantsNameAndCountTheirCopies) {
  auto source = item(file(src("a"), "0123456789"));
  auto back = item(file(dst("b"), "back"));
  auto right = item(dst());
  auto left = item(src());

  // The copy is written as "renamed", not "a", and the new name appears in the action's property
  // list.
  QarvObjectActionCopyRightAndRename renamed(source.get(), right.get(), "renamed");
  runCounted(renamed);
  EXPECT_EQ(readTextFile(dst("renamed")), "0123456789");
  EXPECT_EQ(renamed.copyPropertyListValue().at("destinationName").string(), "renamed");

  QarvObjectActionCopyRightSilent silent(source.get(), right.get());
  ::unlink(dst("a").c_str());
  runCounted(silent);
  EXPECT_EQ(readTextFile(dst("a")), "0123456789");

  // The first argument is the source-side folder to copy into, and the second is the item copied.
  // "back" is 4 bytes, which gives the figures checked below.
  QarvObjectActionCopyLeft copyBack(left.get(), back.get());
  runCounted(copyBack);
  EXPECT_EQ(readTextFile(src("b")), "back");

  // Two copies to the right ran, but only the renamed one is counted.
  EXPECT_EQ(count("actionsDoneOnFile", "createdRight"), 1) << "the silent copy does not count";
  EXPECT_EQ(count("actionsDoneOnFile", "createdLeft"), 1);
  EXPECT_EQ(stat("sizeCopiedRight"), 4) << "a copy back is read on the right";
  EXPECT_EQ(stat("sizeToCopyLeft"), 4);
}

// Ten bytes sent in parts of up to 4 bytes: offsets 0, 4 and 8 with lengths 4, 4 and 2. Each part
// is counted as its own size, while the displayed progress is offset plus length (4, 8, then 10),
// and the joined file counts as a single creation.
TEST_F(ActionFamily, SplitPartsJoinAndCountOnce) {
  const std::string content = "abcdefghij";
  auto right = item(dst());
  for (std::uint64_t offset = 0; offset < content.size(); offset += 4) {
    // Caps the last part at the bytes left: at offset 8 this is min(4, 10 − 8) = 2.
    const std::uint64_t length = std::min<std::uint64_t>(4, content.size() - offset);
    auto piece = item(file(src("part" + std::to_string(offset)), content.substr(offset, length)));
    QarvObjectActionCopyRightPartAndRename part(piece.get(), right.get(), "big.joined", length, offset,
                                                content.size(), 0);
    EXPECT_TRUE(part.isSplitted());
    EXPECT_EQ(part.sizeToCopy(), length);
    runCounted(part);
    EXPECT_EQ(part.displayedSizeCopied(), offset + length);
    EXPECT_EQ(errorOf(part), 0);
  }
  EXPECT_EQ(readTextFile(dst("big.joined")), content);
  EXPECT_EQ(count("actionsToDoOnFile", "createdRight"), 1);
  EXPECT_EQ(count("actionsDoneOnFile", "createdRight"), 1);
}

// An overwrite marks the item it will replace as planned when it is constructed, before running.
// The size deleted is the old item's size ("old", 3 bytes), which is also counted as
// "sizeToDeleteRight".
TEST_F(ActionFamily, OverwritesReplaceTheOldItemOnlyWhenTheCopyIsComplete) {
  auto left = item(file(src("f"), "new content"));
  auto right = item(file(dst("f"), "old"));
  QarvObjectActionOverwriteRight overwrite(left.get(), right.get());
  EXPECT_EQ(right->getHardLinkFlag(), QarvHardLinkFlagPlanning);
  EXPECT_EQ(overwrite.sizeDeleted(), 3u);
  runCounted(overwrite);
  EXPECT_EQ(errorOf(overwrite), 0);
  EXPECT_EQ(readTextFile(dst("f")), "new content");
  EXPECT_EQ(count("actionsDoneOnFile", "updatedRight"), 1);
  EXPECT_EQ(stat("sizeToDeleteRight"), 3);

  auto leftOld = item(file(src("g"), "left old"));
  auto rightNew = item(file(dst("g"), "right new"));
  // In the left overwrite, the left item is the one replaced and marked, and the right item's
  // content is copied over it.
  QarvObjectActionOverwriteLeft back(leftOld.get(), rightNew.get());
  EXPECT_EQ(leftOld->getHardLinkFlag(), QarvHardLinkFlagPlanning);
  runCounted(back);
  EXPECT_EQ(readTextFile(src("g")), "right new");
  EXPECT_EQ(count("actionsDoneOnFile", "updatedLeft"), 1);

  // A vanished source leaves the old destination as it was.
  auto vanished = item(file(src("h"), "x"));
  // The source vanishes after its object is made. The replacement cannot be written, and the old
  // destination content must survive.
  auto kept = item(file(dst("h"), "keep me"));
  ::unlink(src("h").c_str());
  QarvObjectActionOverwriteRight failing(vanished.get(), kept.get());
  failing.run();
  EXPECT_EQ(errorOf(failing), QarvErrorTemporaryFileUnavailable);
  EXPECT_EQ(readTextFile(dst("h")), "keep me");
}

// Attribute copies in both directions, plus the case where a folder's attributes land on a file.
TEST_F(ActionFamily, AttributeCopiesUpdateOrReplaceTheKindOfTheItem) {
  auto left = item(file(src("m"), "m"));
  auto right = item(file(dst("m"), "m"));
  ::chmod(src("m").c_str(), 0640);
  // The object read before the chmod still holds the old mode, so it must be refreshed for the
  // action to copy 0640.
  left->refreshInfo();
  QarvObjectActionCopyAttributesRight update(left.get(), right.get());
  runCounted(update);
  EXPECT_EQ(errorOf(update), 0);
  struct stat st;
  ASSERT_EQ(::stat(dst("m").c_str(), &st), 0);
  // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits, dropping the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(count("actionsDoneOnFile", "updatedRight"), 1);

  // A folder's attributes onto a file: the file makes way for a folder of its name.
  auto leftFolder = item(folder(src("d")));
  file(dst("d"), "in the way");
  // The right item comes from a listing of dst, so its object describes the file now in the way.
  auto rightFile = child(dst(), "d");
  QarvObjectActionCopyAttributesRight replace(leftFolder.get(), rightFile.get());
  // The left item is a folder, so the action is reported and counted as a folder action even
  // though the right item is a file.
  EXPECT_TRUE(replace.isThisActionDoneOnDirectories());
  runCounted(replace);
  EXPECT_EQ(errorOf(replace), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dst("d")));
  EXPECT_EQ(count("actionsDoneOnDirectories", "updatedRight"), 1);

  auto readBack = item(file(src("n"), "n"));
  auto readFrom = item(file(dst("n"), "n"));
  ::chmod(dst("n").c_str(), 0604);
  readFrom->refreshInfo();
  QarvObjectActionCopyAttributesLeft left2(readBack.get(), readFrom.get());
  runCounted(left2);
  ASSERT_EQ(::stat(src("n").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(count("actionsDoneOnFile", "updatedLeft"), 1);
}

// Folder creation copies the source folder's mode, binds the planned object to the new folder,
// replaces a file in the way, keeps a folder in the way and its content, and fails on a read-only
// file system.
TEST_F(ActionFamily, FolderCreationTakesAttributesAndClearsTheWay) {
  auto sourceFolder = item(folder(src("new")));
  ::chmod(src("new").c_str(), 0750);
  sourceFolder->refreshInfo();
  auto parent = item(dst());
  auto toCreate = parent->copyVirtualSubItemWithName("new");
  // The third argument is the object planned for the new folder, and the action reports it as the
  // folder that later actions depend on.
  QarvObjectActionCreateDirRight create(sourceFolder.get(), parent.get(), toCreate.get());
  EXPECT_EQ(create.getDependentFolder(), toCreate.get());
  runCounted(create);
  EXPECT_EQ(errorOf(create), 0);
  struct stat st;
  ASSERT_EQ(::stat(dst("new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_TRUE(toCreate->exists()) << "the planned object is bound to the new folder";
  EXPECT_EQ(count("actionsDoneOnDirectories", "createdRight"), 1);

  // A file in the way is removed; a folder in the way only gets the attributes.
  auto other = item(folder(src("other")));
  file(dst("other"), "file in the way");
  // Passing nullptr for the planned object still creates the folder: it is named after the source
  // folder "other", where a file currently stands.
  QarvObjectActionCreateDirRight overFile(other.get(), parent.get(), nullptr);
  overFile.run();
  EXPECT_EQ(errorOf(overFile), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dst("other")));
  // The folder "new" already exists and now holds a file. Creating it again must keep that file.
  file(dst("new/inside"), "kept");
  QarvObjectActionCreateDirRight again(sourceFolder.get(), parent.get(), nullptr);
  again.run();
  EXPECT_EQ(errorOf(again), 0);
  EXPECT_EQ(readTextFile(dst("new/inside")), "kept");

  QarvObjectActionCreateDirRightAndRename renamed(sourceFolder.get(), parent.get(), nullptr, "renamed");
  renamed.run();
  EXPECT_TRUE(std::filesystem::is_directory(dst("renamed")));
  EXPECT_EQ(renamed.copyPropertyListValue().at("destinationName").string(), "renamed");

  auto rightFolder = item(folder(dst("back")));
  auto leftParent = item(src());
  // The arguments run opposite to the right-side creation: first the source-side parent, then the
  // destination folder to mirror.
  QarvObjectActionCreateDirLeft createLeft(leftParent.get(), rightFolder.get(), nullptr);
  runCounted(createLeft);
  EXPECT_TRUE(std::filesystem::is_directory(src("back")));
  EXPECT_EQ(count("actionsDoneOnDirectories", "createdLeft"), 1);

  action_test::TestTmpfs readOnly(dst("ro"));
  readOnly.makeReadOnly();
  auto roParent = item(dst("ro"));
  QarvObjectActionCreateDirRight refused(sourceFolder.get(), roParent.get(), nullptr);
  refused.run();
  EXPECT_EQ(errorOf(refused), QarvErrorFolderNotCreated);
}

// Deletions mark what they will remove when constructed. A folder deletion removes only an empty
// folder, and cancelling clears the marks.
TEST_F(ActionFamily, DeletionsRemoveOnlyWhatTheyNameAndMarkItWhilePlanned) {
  auto doomed = item(file(dst("old"), "12345"));
  // Constructing a file deletion sets its item's hard-link flag to pending deletion, before
  // anything runs.
  QarvObjectActionDeleteRight deletion(doomed.get());
  EXPECT_EQ(doomed->getHardLinkFlag(), QarvHardLinkFlagPendingDeletion);
  EXPECT_EQ(deletion.weight(), 0u);
  runCounted(deletion);
  EXPECT_EQ(errorOf(deletion), 0);
  EXPECT_FALSE(present(dst("old")));
  EXPECT_EQ(stat("sizeToDeleteRight"), 5);
  EXPECT_EQ(count("actionsDoneOnFile", "deletedRight"), 1);

  auto emptied = item(folder(dst("emptied")));
  auto full = item(folder(dst("full")));
  file(dst("full/keep"), "keep");
  QarvObjectActionDeleteDirRight emptiedGoes(emptied.get());
  // A folder deletion carries weight 1, against 0 for the file deletion above, and registers the
  // folder in the shared pending-deletion marks.
  QarvObjectActionDeleteDirRight fullStays(full.get());
  EXPECT_TRUE(QarvPendingDeletionMarks::shared().isMarked(full.get()));
  EXPECT_EQ(fullStays.weight(), 1u);
  runCounted(emptiedGoes);
  // Run in this order, the empty folder goes while the full one stays. One folder deletion is
  // counted as done and one as an error.
  runCounted(fullStays);
  EXPECT_FALSE(present(dst("emptied")));
  EXPECT_EQ(errorOf(fullStays), QarvErrorItemNotDeleted) << "a folder still holding items is not deleted";
  EXPECT_EQ(readTextFile(dst("full/keep")), "keep");
  EXPECT_EQ(count("actionsDoneOnDirectories", "deletedRight"), 1);
  EXPECT_EQ(count("errorDoneOnDirectories", "deletedRight"), 1);

  // After the failed run, cancelling still removes the folder from the shared marks and resets its
  // flag to none.
  fullStays.cancel();
  EXPECT_FALSE(QarvPendingDeletionMarks::shared().isMarked(full.get()));
  EXPECT_EQ(full->getHardLinkFlag(), QarvHardLinkFlagNone);

  auto leftFile = item(file(src("l"), "l"));
  auto leftFolder = item(folder(src("lf")));
  QarvObjectActionDeleteLeft leftDeletion(leftFile.get());
  QarvObjectActionDeleteDirLeft leftFolderDeletion(leftFolder.get());
  runCounted(leftDeletion);
  runCounted(leftFolderDeletion);
  EXPECT_FALSE(present(src("l")));
  EXPECT_FALSE(present(src("lf")));
  EXPECT_EQ(count("actionsDoneOnFile", "deletedLeft"), 1);
  EXPECT_EQ(count("actionsDoneOnDirectories", "deletedLeft"), 1);

  action_test::TestTmpfs readOnly(dst("ro"));
  // The file is written before the mount is made read-only, so only the deletion is refused.
  file(dst("ro/locked"), "x");
  readOnly.makeReadOnly();
  auto locked = item(dst("ro/locked"));
  QarvObjectActionDeleteRight refused(locked.get());
  refused.run();
  EXPECT_EQ(errorOf(refused), QarvErrorItemNotDeleted);
  EXPECT_TRUE(present(dst("ro/locked")));
}

// The whole tree (nested folders, a file at depth three and one at the top) is removed by a single
// action, counted as one folder deletion.
TEST_F(ActionFamily, RecursiveDeletionRemovesTheTreeInAnIndeterminatePhase) {
  file(folder(dst("tree/a/b")) + "/f", "f");
  file(dst("tree/g"), "g");
  auto tree = item(dst("tree"));
  // Starts from a closed indeterminate phase, so the check afterwards shows the deletion did not
  // leave one open.
  statistics_.stopIndeterminatePhase();
  QarvObjectActionDeleteRightRecursive deletion(tree.get());
  runCounted(deletion);
  EXPECT_EQ(errorOf(deletion), 0);
  EXPECT_FALSE(present(dst("tree")));
  EXPECT_FALSE(statistics_.isIndeterminatePhase()) << "the phase closes with the deletion";
  EXPECT_EQ(count("actionsDoneOnDirectories", "deletedRight"), 1);
}

// A move renames in place and updates the right object. A move onto a name that already exists
// fails and leaves both items.
TEST_F(ActionFamily, MovesNeverReplaceWhatIsAtTheTarget) {
  auto moving = item(file(dst("before"), "moving"));
  auto parent = item(dst());
  // The target is a virtual sub-item: no "after" exists yet, and only its parent and name guide
  // the move.
  auto target = parent->copyVirtualSubItemWithName("after");
  QarvObjectActionMoveRight move(moving.get(), target.get());
  runCounted(move);
  EXPECT_EQ(errorOf(move), 0);
  EXPECT_EQ(readTextFile(dst("after")), "moving");
  EXPECT_FALSE(present(dst("before")));
  // After the run, the action's right object is the moved item, named "after".
  EXPECT_EQ(move.getInfoRight()->getName(), "after");
  EXPECT_EQ(count("actionsDoneOnFile", "updatedLeft"), 0) << "moves do not count";

  auto second = item(file(src("one"), "one"));
  // "two" exists before the move runs, so the move must refuse rather than replace it.
  file(src("two"), "appeared");
  auto leftParent = item(src());
  auto taken = leftParent->copyVirtualSubItemWithName("two");
  QarvObjectActionMoveLeft blocked(second.get(), taken.get());
  blocked.run();
  EXPECT_EQ(errorOf(blocked), QarvErrorItemNotMoved);
  EXPECT_EQ(readTextFile(src("one")), "one");
  EXPECT_EQ(readTextFile(src("two")), "appeared");
}

// A link shares the inode of the file it links to. A name that is already taken is refused, and
// the overwrite form replaces an existing file by a link.
TEST_F(ActionFamily, HardLinksShareTheContent) {
  auto content = item(file(dst("first"), "shared"));
  auto right = item(dst());
  // The link "second" is made in the folder given as the second argument, and points at the
  // content of "first".
  QarvObjectActionCreateHardLinkRight link(content.get(), right.get(), std::string("second"));
  runCounted(link);
  EXPECT_EQ(errorOf(link), 0);
  EXPECT_EQ(inode(dst("second")), inode(dst("first")));
  EXPECT_EQ(count("actionsDoneOnFile", "linkedRight"), 1);

  QarvObjectActionCreateHardLinkRight taken(content.get(), right.get(), std::string("second"));
  taken.run();
  EXPECT_EQ(errorOf(taken), QarvErrorHardLinkFailed) << "an existing name is not replaced";

  auto replaced = item(file(dst("third"), "other"));
  QarvObjectActionOverwriteHardLinkRight relink(content.get(), replaced.get());
  runCounted(relink);
  EXPECT_EQ(errorOf(relink), 0);
  EXPECT_EQ(inode(dst("third")), inode(dst("first")));
  // Each of the two successful link actions counts once, whether it created a name or replaced a
  // file.
  EXPECT_EQ(count("actionsDoneOnFile", "linkedRight"), 2);
}

// A folder's modification date, set to 1000000000 seconds, is changed by adding a file and then
// restored by the action.
TEST_F(ActionFamily, FolderInformationIsPutBackLast) {
  const std::string path = folder(dst("dated"));
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // A times argument with both entries at 1000000000 seconds and 0 ns sets both access and
  // modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  auto left = item(folder(src("dated")));
  // The right object is read before the file below is added, so it still holds the old dates that
  // the action puts back.
  auto right = item(path);
  file(dst("dated/new"), "changes the folder's dates");
  QarvObjectActionSetDirInfo restore(left.get(), right.get());
  // A folder information update has weight 3.
  EXPECT_EQ(restore.weight(), 3u);
  runCounted(restore);
  EXPECT_EQ(errorOf(restore), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(stat("numberOfActions"), 1);
  // The action counts in the total number of actions, but not as a folder update.
  EXPECT_EQ(count("actionsToDoOnDirectories", "updatedRight"), 0) << "folder updates do not count";
}

}  // namespace
