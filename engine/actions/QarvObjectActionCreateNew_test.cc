/*
 * Checks that one plain file and three hard-linked files give one copy per group and hard links
 * for the other members. It also checks that running the actions reproduces the link structure in
 * the destination.
 */
#include "QarvObjectActionCreateNew.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ActionTestHelpers.h"
#include "QarvHardLinkRegistry.h"
#include "QarvObjectActionCreateHardLinkRight.h"

using action_test::inode;
using action_test::item;

namespace {

TEST(ActionCreateNew, HardLinkedSourcesStayLinkedInTheCopy) {
  // The hard-link tables are process-wide, so they are cleared before and after the test to keep
  // other tests from affecting it.
  QarvFSObjectInfoClearHardLinkCorrespondance();
  TestTempDir dir;
  std::filesystem::create_directories(dir.file("src"));
  std::filesystem::create_directories(dir.file("dst"));
  writeTextFile(dir.file("src/plain"), "plain");
  writeTextFile(dir.file("src/one"), "linked");
  ASSERT_EQ(::link(dir.file("src/one").c_str(), dir.file("src/two").c_str()), 0);
  ASSERT_EQ(::link(dir.file("src/one").c_str(), dir.file("src/three").c_str()), 0);
  auto destination = item(dir.file("dst"));

  std::vector<std::unique_ptr<QarvObjectAction>> actions;
  for (const char* name : {"plain", "one", "two", "three"}) {
    auto source = item(dir.file(std::string("src/") + name));
    actions.push_back(QarvObjectActionCopyRightCreateNew(source.get(), destination.get()));
  }
  const std::vector<int> types = {actions[0]->getTypeId(), actions[1]->getTypeId(), actions[2]->getTypeId(),
                                  actions[3]->getTypeId()};
  // Both plain and the first member, one, are copied, while two and three become links to the copy
  // of one.
  EXPECT_EQ(types, (std::vector<int>{QarvActionTypeCopyRight, QarvActionTypeCopyRight,
                                     QarvActionTypeCreateHardLinkRight, QarvActionTypeCreateHardLinkRight}));

  for (auto& action : actions) {
    action->run();
    EXPECT_FALSE(action->getError()) << action->getError()->what();
  }
  EXPECT_EQ(readTextFile(dir.file("dst/two")), "linked");
  EXPECT_EQ(inode(dir.file("dst/two")), inode(dir.file("dst/one")));
  EXPECT_EQ(inode(dir.file("dst/three")), inode(dir.file("dst/one")));
  // The copy is a new file in the destination, not a link back to the source file.
  EXPECT_NE(inode(dir.file("dst/one")), inode(dir.file("src/one")));
  QarvFSObjectInfoClearHardLinkCorrespondance();
}

}  // namespace
