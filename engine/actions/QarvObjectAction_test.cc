/*
 * Tests what every action shares, through TestAction and two concrete actions: how real indexes
 * are handed out, what a disabled action does, which errors run keeps and which it throws, which
 * keys the property list holds, and what the preview offers.
 */
#include "QarvObjectAction.h"

#include <gtest/gtest.h>

#include "ActionTestHelpers.h"
#include "QarvObjectActionCreateDirRight.h"
#include "QarvObjectActionDeleteRight.h"

using action_test::item;
using action_test::TestAction;

namespace {

TEST(ObjectAction, RealIndexesAreAssignedOnFirstUseAndNeverShared) {
  TestAction first("first"), second("second");
  // first asks before second, so second gets a + 1. An index stays fixed once taken.
  const std::uint64_t a = first.getRealIndex();
  EXPECT_NE(a, 0u);
  EXPECT_EQ(first.getRealIndex(), a);
  EXPECT_EQ(second.getRealIndex(), a + 1);
}

TEST(ObjectAction, ADisabledActionTouchesNothingAndEndsWith13000) {
  TestTempDir dir;
  writeTextFile(dir.file("kept"), "data");
  auto file = item(dir.file("kept"));
  QarvObjectActionDeleteRight deletion(file.get());
  // kDisabledTag makes run skip the work and record QarvErrorExcludedByFilters with OS code 4002
  // in NSOSStatusErrorDomain.
  deletion.setSelectedTag(QarvObjectAction::kDisabledTag);
  deletion.run();
  EXPECT_TRUE(action_test::present(dir.file("kept")));
  ASSERT_TRUE(deletion.getError());
  EXPECT_EQ(deletion.getError()->getQarvErrorCode(), QarvErrorExcludedByFilters);
  EXPECT_EQ(deletion.getError()->getOSErrorCode(), 4002);
  EXPECT_EQ(deletion.getError()->getErrorDomain(), std::optional<std::string>("NSOSStatusErrorDomain"));

  // The item named in the error is the left one.
  TestAction withLeft("disabled");
  withLeft.setSelectedTag(QarvObjectAction::kDisabledTag);
  withLeft.run();
  // The work is never called.
  EXPECT_EQ(withLeft.runs, 0);
  EXPECT_FALSE(withLeft.getError()->getInfoDict()) << "no left item, no URL";
}

TEST(ObjectAction, RunRecordsItemErrorsAndThrowsFatalOnes) {
  TestAction failing("item error");
  failing.work = [] { throw QarvCopyObjectException(QarvErrorFileNotCopied); };
  // QarvErrorFileNotCopied is an item error: run keeps it on the action and returns normally.
  EXPECT_NO_THROW(failing.run());
  ASSERT_TRUE(failing.getError());
  EXPECT_EQ(failing.getError()->getQarvErrorCode(), QarvErrorFileNotCopied);

  TestAction fatal("fatal");
  fatal.work = [] { throw QarvCopyObjectException(QarvErrorCannotReadFolder); };
  // try/catch rather than EXPECT_THROW, so the code of the thrown error can be checked.
  try {
    fatal.run();
    FAIL() << "a fatal error must end the run";
  } catch (const QarvCopyObjectException& failure) {
    EXPECT_EQ(failure.getQarvErrorCode(), QarvErrorCannotReadFolder);
  }
}

TEST(ObjectAction, PropertyListHoldsOnlyWhatTheItemsGive) {
  TestAction bare("bare");
  // No items are set, so no URL, name or isDir key appears; only the message, the sizes and the
  // type do.
  bare.toCopy = 12;
  bare.copied = 5;
  const PlistDict dict = bare.copyPropertyListValue();
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"displayedMessage", "sizeCopied", "sizeToCopy", "trueSizeCopied", "type"}));
  EXPECT_EQ(dict.at("displayedMessage").string(), "com.quarnel.stovane 2") << "the base message names the type";
  EXPECT_EQ(dict.at("sizeToCopy").integer(), 12);
  EXPECT_EQ(dict.at("trueSizeCopied").integer(), 5);

  TestTempDir dir;
  std::filesystem::create_directory(dir.file("source"));
  auto source = item(dir.file("source"));
  auto parent = item(dir.path());
  auto missing = item(dir.file("gone/deeper"));
  QarvObjectActionCreateDirRight create(source.get(), parent.get(), nullptr);
  const PlistDict folder = create.copyPropertyListValue();
  // Both items are folders, so both isDir flags are true, and the left URL is the file URL of the
  // source path.
  EXPECT_TRUE(folder.at("leftIsDir").boolean());
  EXPECT_TRUE(folder.at("rightIsDir").boolean());
  EXPECT_EQ(folder.at("leftURL").string(), "file://" + dir.file("source"));
  EXPECT_EQ(folder.at("sourceName").string(), "source");
  EXPECT_EQ(folder.at("type").integer(), QarvActionTypeCreateDirRight);

  QarvObjectActionDeleteRight absent(missing.get());
  const PlistDict noURL = absent.copyPropertyListValue();
  // The item does not exist, so its URL is left out, but its name (the last path component) is
  // still given.
  EXPECT_EQ(noURL.count("rightURL"), 0u) << "an item that does not exist has no URL";
  EXPECT_EQ(noURL.at("destinationName").string(), "deeper");
}

TEST(ObjectAction, PreviewOffersTheActionAndDisable) {
  TestAction planned("planned");
  // The preview adds realIndex and a list of choices: the action itself as tag 0, then Disable as
  // tag 1.
  const PlistDict preview = planned.copyPreviewPropertyListValue();
  EXPECT_EQ(static_cast<std::uint64_t>(preview.at("realIndex").integer()), planned.getRealIndex());
  const PlistArray& choices = preview.at("OtherPossibleActions").array();
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].dict().at("tag").integer(), 0);
  // A choice entry carries neither a realIndex nor a nested choice list.
  EXPECT_EQ(choices[0].dict().count("realIndex"), 0u);
  EXPECT_EQ(choices[0].dict().count("OtherPossibleActions"), 0u);
  EXPECT_EQ(choices[0].dict().at("type").integer(), QarvActionTypeCopyRight);
  EXPECT_EQ(choices[1].dict(), (PlistDict{{"AttrStringFileName", "Disable"}, {"tag", 1}}));
}

}  // namespace
