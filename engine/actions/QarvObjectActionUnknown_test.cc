/*
 * Tests the action that stands for an unsettled error or conflict: which tag name each reported
 * error gets, that a fatal error is refused at construction, that planned as it is it only
 * reports, and that a chosen possible action (tag 1, 2...) runs in its place and lends it its
 * type, message and statistics. The expected choice lists show what is offered for each pair:
 * deleting or copying when one side exists, overwrites for two files, and attribute copies for two
 * folders.
 */
#include "QarvObjectActionUnknown.h"

#include <gtest/gtest.h>

#include "ActionTestHelpers.h"

using action_test::item;
using action_test::present;

namespace {

// Reads the type of each entry of the preview's choice list. Entry 0 is the unknown action itself
// (type -1, tag 0), so entry t is the possible action of tag t.
std::vector<int> possibleTypes(const QarvObjectActionUnknown& unknown) {
  std::vector<int> types;
  const PlistDict preview = unknown.copyPreviewPropertyListValue();
  for (const PlistValue& choice : preview.at("OtherPossibleActions").array())
    types.push_back(static_cast<int>(choice.dict().at("type").integer()));
  return types;
}

TEST(ActionUnknown, NamesItsErrorKind) {
  struct Case {
    std::optional<QarvErrorNumber> number;
    const char* tagName;
  };
  // No error and 10300 both give IgnoreError, 13000 and 13001 give IgnoreException, and 12002
  // gives Conflict.
  for (const Case& c : {Case{std::nullopt, "IgnoreError"}, Case{13000, "IgnoreException"},
                        Case{13001, "IgnoreException"}, Case{12002, "Conflict"}, Case{10300, "IgnoreError"}}) {
    std::optional<QarvCopyObjectException> error;
    if (c.number) error = QarvCopyObjectException(*c.number);
    QarvObjectActionUnknown unknown(nullptr, nullptr, error);
    EXPECT_EQ(unknown.getActionAttributedStringFileName(), c.tagName);
  }
}

TEST(ActionUnknown, RefusesToCarryAFatalError) {
  // The constructor throws the fatal error itself rather than keeping it to report.
  EXPECT_THROW(QarvObjectActionUnknown(nullptr, nullptr, QarvCopyObjectException(QarvErrorCannotReadFolder)),
               QarvCopyObjectException);
}

TEST(ActionUnknown, PlannedAsItIsItReportsAndChangesNothing) {
  TestTempDir dir;
  writeTextFile(dir.file("left"), "l");
  auto left = item(dir.file("left"));
  auto right = item(dir.file("right"));
  // Only the left file exists, so tag 1 deletes it and tag 2 copies it to the right.
  QarvObjectActionUnknown unknown(left.get(), nullptr, QarvCopyObjectException(QarvErrorCompareFailed));
  // With no tag chosen, the action reports type -1 and not the type of any of its possible
  // actions.
  EXPECT_EQ(unknown.getTypeId(), -1);
  EXPECT_EQ(possibleTypes(unknown), (std::vector<int>{-1, QarvActionTypeDeleteLeft, QarvActionTypeCopyRight}));
  unknown.run();
  ASSERT_TRUE(unknown.getError());
  EXPECT_EQ(unknown.getError()->getQarvErrorCode(), QarvErrorCompareFailed);
  EXPECT_TRUE(present(dir.file("left")));
  // Even unchosen it names a counter, but it stays out of the statistics.
  EXPECT_EQ(unknown.itemToUpdateForActionCountByKind(), QvActionCounter::CopiesToLeft);
  EXPECT_FALSE(unknown.shouldCountInStats());

  // No error was given, yet run still ends with QarvErrorCompareFailed (12000) because internalRun
  // throws that code when it has nothing to report.
  QarvObjectActionUnknown noError(nullptr, right.get(), std::nullopt);
  noError.run();
  EXPECT_EQ(noError.getError()->getQarvErrorCode(), QarvErrorCompareFailed) << "12000 when it reports nothing";
}

TEST(ActionUnknown, AChosenActionRunsInItsPlace) {
  TestTempDir dir;
  writeTextFile(dir.file("left"), "left");
  auto left = item(dir.file("left"));
  QarvObjectActionUnknown unknown(left.get(), nullptr, QarvCopyObjectException(QarvErrorCompareFailed));
  unknown.copyPreviewPropertyListValue();
  // Tag 1 picks the first possible action, here the deletion of the left file. From then on, the
  // type, the statistics flag and the message come from that action.
  unknown.setSelectedTag(1);
  EXPECT_EQ(unknown.getTypeId(), QarvActionTypeDeleteLeft);
  EXPECT_TRUE(unknown.shouldCountInStats());
  EXPECT_EQ(unknown.copyDisplayedMessage(), "Removing \"%1$@\"");
  unknown.run();
  EXPECT_FALSE(unknown.getError());
  EXPECT_FALSE(present(dir.file("left")));
  EXPECT_EQ(unknown.getActionAttributedStringFileName(), "IgnoreError") << "the tag name does not follow the choice";
}

TEST(ActionUnknown, TheCopyBackGoesIntoTheSourceFolder) {
  TestTempDir dir;
  std::filesystem::create_directories(dir.file("src"));
  std::filesystem::create_directories(dir.file("dst"));
  writeTextFile(dir.file("dst/only-here"), "from the destination");
  auto leftFolder = item(dir.file("src"));
  // A virtual sub-item of the source folder that is missing on disk. Only the right side exists,
  // so tag 1 deletes on the right and tag 2 copies to the left.
  auto missingLeft = leftFolder->copyVirtualSubItemWithName("only-here");
  auto right = item(dir.file("dst/only-here"));
  QarvObjectActionUnknown unknown(missingLeft.get(), right.get(), QarvCopyObjectException(QarvErrorConflictUnresolved));
  EXPECT_EQ(possibleTypes(unknown), (std::vector<int>{-1, QarvActionTypeDeleteRight, QarvActionTypeCopyLeft}));
  // Tag 2 copies the right file back into the source folder under the virtual item's name.
  unknown.setSelectedTag(2);
  unknown.run();
  EXPECT_FALSE(unknown.getError());
  EXPECT_EQ(readTextFile(dir.file("src/only-here")), "from the destination");
}

TEST(ActionUnknown, OffersUpdatesWhenBothSidesExist) {
  TestTempDir dir;
  writeTextFile(dir.file("l"), "left version");
  writeTextFile(dir.file("r"), "right version");
  std::filesystem::create_directories(dir.file("lf"));
  std::filesystem::create_directories(dir.file("rf"));
  auto l = item(dir.file("l"));
  auto r = item(dir.file("r"));
  auto lf = item(dir.file("lf"));
  auto rf = item(dir.file("rf"));
  // Both sides exist, so two files are offered overwrites and two folders attribute copies, left
  // first and then right.
  QarvObjectActionUnknown files(l.get(), r.get(), QarvCopyObjectException(QarvErrorConflictUnresolved));
  QarvObjectActionUnknown folders(lf.get(), rf.get(), QarvCopyObjectException(QarvErrorConflictUnresolved));
  EXPECT_EQ(possibleTypes(files),
            (std::vector<int>{-1, QarvActionTypeOverwriteLeft, QarvActionTypeOverwriteRight}));
  EXPECT_EQ(possibleTypes(folders),
            (std::vector<int>{-1, QarvActionTypeCopyAttributesLeft, QarvActionTypeCopyAttributesRight}));
  EXPECT_EQ(files.itemToUpdateForActionCountByKind(), QvActionCounter::UpdatesOnLeft);

  // Tag 2 is OverwriteRight, which writes the left content over the right file.
  files.setSelectedTag(2);
  files.run();
  EXPECT_EQ(readTextFile(dir.file("r")), "left version");

  // Inside a disabled folder the choice is dropped: only the report stays.
  folders.setSelectedTag(1);
  folders.disable();
  // disable puts the tag back to 0, the planned tag.
  EXPECT_EQ(folders.getSelectedTag(), 0);
}

// A fatal error of the chosen action ends the run instead of being kept as an item error.
TEST(ActionUnknown, AFatalErrorOfTheChosenActionIsThrownOn) {
  // A local item whose remove throws a fatal error, so the deletion chosen by tag 1 fails fatally.
  class FatalDelete : public QarvLocalFSObjectInfo {
   public:
    explicit FatalDelete(const std::string& path) : QarvLocalFSObjectInfo(path) { refreshInfo(); }
    void remove(QarvCopyProgress*) override { throw QarvCopyObjectException(QarvErrorCannotReadFolder); }
  };
  TestTempDir dir;
  writeTextFile(dir.file("l"), "l");
  auto left = QarvFSObjectRef::adopt(new FatalDelete(dir.file("l")));
  QarvObjectActionUnknown unknown(left.get(), nullptr, QarvCopyObjectException(QarvErrorCompareFailed));
  unknown.setSelectedTag(1);
  // run rethrows the chosen action's fatal error instead of keeping it as the unknown action's
  // error.
  EXPECT_THROW(unknown.run(), QarvCopyObjectException);
}

}  // namespace
